/*
 * Turns answer entries into the mode for one request. Lookup gathers the entries that match a path
 * into an AnswersForPath, first from the command line and then from the file, which it parses
 * afresh on each call. AnswersForPath::For then picks the mode once the upload's file name is
 * known or known to be absent. Precedence rests on that order alone: later path modes overwrite
 * earlier ones, and file-name modes are searched from the back.
 */
#include "tools/collection_server/answers.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <sstream>

namespace CollectionServer {

std::optional<Mode> Mode::Parse(const std::string& text) {
    if (text == "hang")
        return Mode{Kind::Hang, 0};
    if (text == "store-hang")
        return Mode{Kind::StoreHang, 0};
    if (text == "reset")
        return Mode{Kind::Reset, 0};
    // The cast is needed because std::isdigit is undefined for negative char values.
    const bool isStatus = text.size() == 3 && std::all_of(text.begin(), text.end(), [](char c) {
                              return std::isdigit(static_cast<unsigned char>(c));
                          });
    if (!isStatus || text[0] == '0')
        return std::nullopt;
    // Three digits without a leading zero leave 100 to 999, so std::stoi can neither throw nor
    // overflow; "099" and "20" were turned away above.
    return Mode{Kind::Status, std::stoi(text)};
}

std::string Mode::Text() const {
    switch (kind) {
        case Kind::Status:
            return std::to_string(status);
        case Kind::Hang:
            return "hang";
        case Kind::StoreHang:
            return "store-hang";
        case Kind::Reset:
            return "reset";
    }
    return {};
}

Mode AnswersForPath::For(const std::optional<std::string>& fileName) const {
    if (fileName) {
        for (auto entry = fileModes.rbegin(); entry != fileModes.rend(); ++entry) {
            if (entry->first == *fileName)
                return entry->second;
        }
    }
    // A default Mode is status 200, the answer for a path without entries.
    return pathMode.value_or(Mode{});
}

namespace {

std::optional<AnswerEntry> ParseLine(const std::string& line) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;)
        words.push_back(word);
    // Fields are split at white space, so a file name that contains a space makes four words or
    // more and the line is refused.
    if (words.size() != 2 && words.size() != 3)
        return std::nullopt;
    const auto mode = Mode::Parse(words.back());
    if (!mode)
        return std::nullopt;
    AnswerEntry entry{words[0], std::nullopt, *mode};
    if (words.size() == 3)
        entry.fileName = words[1];
    return entry;
}

std::vector<AnswerEntry> ReadFile(const std::filesystem::path& path) {
    std::vector<AnswerEntry> entries;
    std::ifstream in(path);
    std::string line;
    // If the file could not be opened, the first getline fails and the result is empty.
    while (std::getline(in, line)) {
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        if (auto entry = ParseLine(line)) {
            entries.push_back(std::move(*entry));
        } else {
            std::cerr << "answers file " << path.string() << ": skipped line: " << line << '\n';
        }
    }
    return entries;
}

void Apply(const AnswerEntry& entry, AnswersForPath& answers) {
    if (entry.fileName) {
        answers.fileModes.emplace_back(*entry.fileName, entry.mode);
    } else {
        answers.pathMode = entry.mode;
    }
}

}  // namespace

AnswersForPath Answers::Lookup(const std::string& path) const {
    AnswersForPath answers;
    // Command-line entries go in first so that the file's entries, applied after them, win.
    for (const auto& entry : commandLine_) {
        if (entry.path == path)
            Apply(entry, answers);
    }
    if (file_) {
        for (const auto& entry : ReadFile(*file_)) {
            if (entry.path == path)
                Apply(entry, answers);
        }
    }
    return answers;
}

}  // namespace CollectionServer
