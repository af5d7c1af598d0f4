/*
 * Turns the command line into Options by reading it as pairs of option and value. Each value is
 * checked or converted as it is met, and the first bad one ends parsing with a UsageError, so a
 * caller gets complete options or none.
 */
#include "tools/collection_server/options.h"

#include <charconv>

namespace CollectionServer {

const char* const kUsage =
    "usage: norvak-collection-server [--port N] [--host NAME] [--ca-out FILE]\n"
    "           [--certificate good|wrong-host|expired|untrusted] [--store DIR] [--record DIR]\n"
    "           [--answer PATH=MODE]... [--answers FILE]\n";

namespace {

std::uint16_t ParsePort(const std::string& text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is not a digit, so the end check refuses "80x";
    // empty text, a sign or an overflow fails too. 65535 passes and 65536 does not, while 0 is
    // accepted and asks for any free port.
    if (error != std::errc() || end != text.data() + text.size() || value > 65535)
        throw UsageError("bad port: " + text);
    return static_cast<std::uint16_t>(value);
}

CertificateKind ParseCertificate(const std::string& text) {
    if (text == "good")
        return CertificateKind::Good;
    if (text == "wrong-host")
        return CertificateKind::WrongHost;
    if (text == "expired")
        return CertificateKind::Expired;
    if (text == "untrusted")
        return CertificateKind::Untrusted;
    throw UsageError("bad certificate kind: " + text);
}

// PATH=MODE; the mode never holds '=', so the last one splits.
AnswerEntry ParseAnswer(const std::string& text) {
    const auto split = text.rfind('=');
    // A split at 0 would mean an empty path. For "/a=b=MODE" the path is "/a=b".
    if (split == std::string::npos || split == 0)
        throw UsageError("bad answer (PATH=MODE): " + text);
    const auto mode = Mode::Parse(text.substr(split + 1));
    if (!mode)
        throw UsageError("bad answer mode: " + text);
    return {text.substr(0, split), std::nullopt, *mode};
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        // Each option needs a value, so a name in last place is an error; the "--" prefix only
        // chooses the message.
        if (i + 1 == arguments.size())
            throw UsageError(name.rfind("--", 0) == 0 ? "missing value of " + name
                                                      : "unexpected argument: " + name);
        // Moves i onto the value, and the loop's own step then reaches the next name. A repeated
        // option replaces the earlier value, except --answer, which adds an entry.
        const std::string& value = arguments[++i];
        if (name == "--port") {
            options.port = ParsePort(value);
        } else if (name == "--host") {
            if (!IsCertificateHost(value))
                throw UsageError("bad host name: " + value);
            options.host = value;
        } else if (name == "--ca-out") {
            options.caOut = value;
        } else if (name == "--certificate") {
            options.certificate = ParseCertificate(value);
        } else if (name == "--store") {
            options.storeDirectory = value;
        } else if (name == "--record") {
            options.recordDirectory = value;
        } else if (name == "--answer") {
            options.answers.push_back(ParseAnswer(value));
        } else if (name == "--answers") {
            options.answersFile = value;
        } else {
            throw UsageError("unknown option: " + name);
        }
    }
    return options;
}

}  // namespace CollectionServer
