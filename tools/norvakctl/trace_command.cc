// norvakctl trace: starts, stops and lists trace sessions, emits events for any provider (the
// test source of the programs that feed the service), and prints the events of a log file.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/trace/consumer.h"
#include "platform/trace/provider.h"
#include "platform/trace/session.h"
#include "platform/types/text.h"
#include "tools/norvakctl/commands.h"
#include "tools/norvakctl/trace_problems.h"
#include "tools/norvakctl/trace_values.h"

namespace NorvakCtl {
namespace {

using Platform::Trace::InType;

// The TYPE names here repeat kTypeNames in trace_values.cc and the options repeat the if-chains of
// Start, Emit and Dump. Nothing ties the text to them, so a new type or option has to be added in
// both places.
constexpr std::string_view kUsage =
    "usage: norvakctl trace <command> [arguments]\n"
    "  start NAME --file PATH --provider GUID[:LEVEL]... [--max-size MB] [--circular]\n"
    "      start a session writing PATH; LEVEL 0 or absent takes every level\n"
    "  stop NAME\n"
    "  list\n"
    "  emit --provider GUID [--name EVENT] [--level N] [--opcode N] [--time TIME] [--manifest]\n"
    "       FIELD...\n"
    "      write one event into every session that enables the provider; FIELD is\n"
    "      NAME:TYPE=VALUE with TYPE one of unicode ansi countedstring int8 uint8 int16 uint16\n"
    "      int32 uint32 int64 uint64 hexint32 hexint64 float double bool binary guid filetime\n"
    "      systemtime. Integers are decimal or 0x-hexadecimal (hexint: always hexadecimal),\n"
    "      bool is true/false/1/0, binary is hexadecimal digits (\"00ff\"), guid is braced or\n"
    "      not, and filetime/systemtime and --time are 'YYYY-MM-DD HH:MM:SS[.fffffff]' in UTC.\n"
    "      --manifest writes the event as one that does not describe itself.\n"
    "  dump PATH [--follow] [--json]\n"
    "      print the events of a log file, the header event first, one per line: UTC time,\n"
    "      provider, event name, level, opcode and each property as name=value; --follow\n"
    "      keeps printing new events until interrupted; --json prints JSON objects.\n";

// How often dump --follow looks for new events.
constexpr auto kFollowInterval = std::chrono::milliseconds(250);

// Code 2 stands for a command line that was not understood, while 1, from Failure, stands for a
// request that was understood but not fully carried out, so a script can tell the two apart.
int Usage() {
    std::cerr << kUsage;
    return 2;
}

// Returns the exit code as well as printing, so that a command can end with return Failure(...).
// Emit also calls it in a loop and drops the result, to print several problems in one run.
int Failure(const std::string& message) {
    std::cerr << "norvakctl trace: " << message << '\n';
    return 1;
}

std::string Narrow(std::wstring_view text) {
    return Platform::WideToUtf8Lossy(text);
}

std::wstring Wide(std::string_view text) {
    return Platform::Utf8ToWideLossy(text);
}

// Accepts decimal digits alone, because std::stoull by itself would also take leading blanks and a
// sign, and would turn "-1" into a huge value. The maximum must fit T, since the cast would
// otherwise cut the number: "256" with a maximum of 255 gives nothing instead of becoming 0 in a
// byte.
template <typename T>
std::optional<T> ParseUnsigned(std::string_view text, unsigned long long maximum) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const unsigned long long value = std::stoull(std::string(text));
    if (value > maximum)
        return std::nullopt;
    return static_cast<T>(value);
}

// "GUID[:LEVEL]".
std::optional<Platform::Trace::EnabledProvider> ParseProvider(std::string_view text) {
    Platform::Trace::EnabledProvider provider;
    // A GUID holds no colon, so the last one can only introduce a level. Text ending in a colon
    // has an empty level, which ParseUnsigned refuses, so it is an error and not "every level".
    const auto colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        const auto level = ParseUnsigned<std::uint8_t>(text.substr(colon + 1), 255);
        if (!level)
            return std::nullopt;
        provider.level = *level;
        text = text.substr(0, colon);
    }
    const auto guid = ParseGuidText(text);
    if (!guid)
        return std::nullopt;
    provider.providerId = *guid;
    return provider;
}

// The value after an option at args[i], advancing i; nothing when it is missing.
std::optional<std::string_view> OptionValue(const std::vector<std::string>& args, std::size_t& i) {
    // The next argument is taken whatever it looks like, even when it starts with a dash. The view
    // points into args, so it must not outlive that vector.
    if (i + 1 >= args.size())
        return std::nullopt;
    return args[++i];
}

// Checks the whole command line and the log file's directory before it starts anything, so a
// typing mistake leaves no session behind. From StartSession on, a failure has to undo what was
// done.
int Start(const std::vector<std::string>& args) {
    if (args.empty() || args[0].starts_with("-"))
        return Usage();
    const std::wstring name = Wide(args[0]);
    Platform::Trace::SessionSettings settings;
    settings.circular = false;
    std::vector<Platform::Trace::EnabledProvider> providers;
    std::optional<std::string> file;
    // An option whose value is missing makes OptionValue return nothing, which turns its condition
    // false. The argument then falls through the remaining branches to the final else and ends in
    // Usage. Emit relies on the same pattern, so the catch-all branch must stay behind the named
    // options.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        std::optional<std::string_view> value;
        if (arg == "--circular") {
            settings.circular = true;
        } else if (arg == "--file" && (value = OptionValue(args, i))) {
            file = std::string(*value);
        } else if (arg == "--provider" && (value = OptionValue(args, i))) {
            const auto provider = ParseProvider(*value);
            if (!provider)
                return Usage();
            providers.push_back(*provider);
        } else if (arg == "--max-size" && (value = OptionValue(args, i))) {
            const auto megabytes = ParseUnsigned<std::uint32_t>(*value, 0xFFFFFFFF);
            if (!megabytes || *megabytes == 0)
                return Usage();
            settings.maximumFileSizeMb = *megabytes;
        } else {
            return Usage();
        }
    }
    if (!file || file->empty())
        return Usage();
    // Writers in other processes open the file by this path, so it must not be relative.
    std::error_code error;
    const auto path = std::filesystem::absolute(*file, error);
    if (error)
        return Failure("bad log-file path '" + *file + "'");
    // Checked before StartSession so that the operator reads which directory is at fault instead
    // of a bare status number. The check needs the absolute path, because a plain file name has an
    // empty parent directory.
    if (const auto problem = LogFileCreationProblem(path))
        return Failure(*problem);
    settings.logFilePath = Wide(path.string());
    settings.sessionGuid = Platform::Guid::NewRandom();

    Platform::Trace::SessionHandle handle = 0;
    const auto status = Platform::Trace::StartSession(name, settings, handle);
    if (status == Platform::Error::AlreadyExists)
        return Failure("a session named '" + args[0] + "' already runs");
    if (status != Platform::Error::Success) {
        return Failure("cannot start session '" + args[0] + "' (status " +
                       std::to_string(Platform::ToNumber(status)) + ")");
    }
    for (const auto& provider : providers) {
        const auto enabled = Platform::Trace::EnableProvider(handle, provider);
        if (enabled != Platform::Error::Success) {
            // A session with only some of its providers enabled would quietly record less than was
            // asked for. It is stopped again, which also frees the name for another try.
            Platform::Trace::StopSession(name);
            return Failure("cannot enable provider " + Narrow(provider.providerId.ToString()) +
                           " (status " + std::to_string(Platform::ToNumber(enabled)) + ")");
        }
    }
    return 0;
}

// Works by name, since the handle that StartSession gave belonged to an earlier run of the tool.
int Stop(const std::vector<std::string>& args) {
    if (args.size() != 1 || args[0].starts_with("-"))
        return Usage();
    const auto status = Platform::Trace::StopSession(Wide(args[0]));
    if (status != Platform::Error::Success) {
        return Failure("cannot stop session '" + args[0] + "' (status " +
                       std::to_string(Platform::ToNumber(status)) + ")");
    }
    return 0;
}

int List(const std::vector<std::string>& args) {
    if (!args.empty())
        return Usage();
    for (const auto& session : Platform::Trace::ListSessions()) {
        std::cout << Narrow(session.name) << "  file=" << Narrow(session.settings.logFilePath)
                  << "  max-size=" << session.settings.maximumFileSizeMb << "MB"
                  << (session.settings.circular ? "  circular" : "");
        const auto reader = Platform::Trace::LogFileReader::Open(session.settings.logFilePath);
        // The count of lost events comes from the log file and not from the session, so it needs a
        // file that opens. When it does not, or holds no count, the line goes without "lost=" and
        // the session is still listed.
        const auto lost = reader ? reader->EventsLost() : std::nullopt;
        if (lost)
            std::cout << "  lost=" << *lost;
        std::cout << "  providers=";
        // Empty before the first provider and a comma after it, so the list has no comma at either
        // end.
        const char* separator = "";
        for (const auto& provider : session.providers) {
            std::cout << separator << Narrow(provider.providerId.ToString()) << ':'
                      << static_cast<unsigned>(provider.level);
            separator = ",";
        }
        std::cout << '\n';
    }
    // Sessions this user cannot read would otherwise just be missing from the list.
    if (const auto problem = SessionsReadProblem())
        return Failure(*problem);
    return 0;
}

// Builds one event from options and fields in any mixture; fields are added in the order they are
// typed. Exit code 0 means that nothing was found to have kept the event from a session, not that
// some session took it: with no session enabling the provider the command succeeds as well.
int Emit(const std::vector<std::string>& args) {
    std::optional<Platform::Guid> providerId;
    Platform::Trace::EventDescriptor descriptor;
    Platform::Trace::EventFields fields;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        std::optional<std::string_view> value;
        if (arg == "--manifest") {
            descriptor.decodingSource = Platform::Trace::DecodingSource::XmlFile;
        } else if (arg == "--provider" && (value = OptionValue(args, i))) {
            providerId = ParseGuidText(*value);
            if (!providerId)
                return Usage();
        } else if (arg == "--name" && (value = OptionValue(args, i))) {
            descriptor.name = std::string(*value);
        } else if (arg == "--level" && (value = OptionValue(args, i))) {
            const auto level = ParseUnsigned<std::uint8_t>(*value, 255);
            if (!level)
                return Usage();
            descriptor.level = *level;
        } else if (arg == "--opcode" && (value = OptionValue(args, i))) {
            const auto opcode = ParseUnsigned<std::uint8_t>(*value, 255);
            if (!opcode)
                return Usage();
            descriptor.opcode = *opcode;
        } else if (arg == "--time" && (value = OptionValue(args, i))) {
            descriptor.timestamp = ParseUtcTime(*value);
            if (!descriptor.timestamp)
                return Usage();
        } else if (arg.starts_with("-")) {
            return Usage();
        } else if (const auto error = AddField(fields, arg)) {
            std::cerr << "norvakctl trace emit: " << *error << '\n';
            return Usage();
        }
    }
    if (!providerId)
        return Usage();
    // The facility writes where it can and counts a session it cannot see or open as none:
    // whatever kept the event from a session is reported after the write.
    const auto status = Platform::Trace::WriteEvent(*providerId, "", descriptor, fields);
    if (status != Platform::Error::Success) {
        return Failure("cannot write the event (status " +
                       std::to_string(Platform::ToNumber(status)) + ")");
    }
    // This check comes before UnwritableLogFiles because that one goes by ListSessions, from which
    // unreadable sessions are absent. Its empty answer would mean little while some sessions
    // cannot be seen.
    if (const auto problem = SessionsReadProblem())
        return Failure(*problem + "; the event may have missed its sessions");
    const auto unwritable = UnwritableLogFiles(*providerId, descriptor.level, descriptor.keyword);
    // Prints each session that missed the event. The returned codes are dropped here, and the line
    // below makes a single exit code from whether there were any.
    for (const std::string& problem : unwritable)
        Failure(problem);
    return unwritable.empty() ? 0 : 1;
}

// The provider alone is not enough to go by: an event of the same provider with another opcode
// counts as an ordinary event, which Dump prints on every pass and uses to advance its mark.
bool IsHeaderEvent(const Platform::Trace::EventRecord& record) {
    return record.providerId == Platform::Trace::kEventTraceGuid && record.opcode == 0;
}

// The switch has no default, so a value outside the four falls through to the return below and is
// shown as its number. The value comes from a file and need not be one of the enumerators.
std::string DecodingSourceName(Platform::Trace::DecodingSource source) {
    switch (source) {
        case Platform::Trace::DecodingSource::XmlFile:
            return "manifest";
        case Platform::Trace::DecodingSource::Wbem:
            return "mof";
        case Platform::Trace::DecodingSource::Wpp:
            return "wpp";
        case Platform::Trace::DecodingSource::TraceLogging:
            return "tracelogging";
    }
    return std::to_string(static_cast<unsigned>(source));
}

// Writes one line per event. The casts to unsigned matter because a stream prints a byte-sized
// integer as a character, so level 65 would come out as "A". The source is shown only when it
// differs from TraceLogging, the usual case for events that describe themselves.
void PrintText(const Platform::Trace::EventRecord& record) {
    std::cout << FormatUtcTime(record.timestamp) << ' ' << Narrow(record.providerId.ToString())
              << ' ' << (record.eventName.empty() ? "-" : Narrow(Wide(record.eventName)))
              << " level=" << static_cast<unsigned>(record.level)
              << " opcode=" << static_cast<unsigned>(record.opcode);
    if (record.decodingSource != Platform::Trace::DecodingSource::TraceLogging)
        std::cout << " source=" << DecodingSourceName(record.decodingSource);
    // Descriptions and data are two parallel vectors that need not be equally long. The loop stops
    // at the shorter one, so a property without data is left out and no index runs past either
    // end.
    for (std::size_t i = 0; i < record.properties.size() && i < record.propertyData.size(); ++i) {
        std::cout << ' ' << Narrow(record.properties[i].name) << '='
                  << FormatValue(record.properties[i].inType, record.propertyData[i]);
    }
    std::cout << '\n';
}

void PrintJson(const Platform::Trace::EventRecord& record) {
    nlohmann::json properties = nlohmann::json::array();
    for (std::size_t i = 0; i < record.properties.size() && i < record.propertyData.size(); ++i) {
        // Each inner pair starts with a string, which makes the library build an object from the
        // list and not an array of arrays.
        properties.push_back({
            {"name", Narrow(record.properties[i].name)},
            {"type", InTypeName(record.properties[i].inType)},
            {"value", JsonValue(record.properties[i].inType, record.propertyData[i])},
        });
    }
    const nlohmann::json event = {
        {"time", FormatUtcTime(record.timestamp)},
        {"timestamp", record.timestamp.ticks},
        {"provider", Narrow(record.providerId.ToString())},
        {"providerName", record.providerName},
        {"event", record.eventName},
        {"level", record.level},
        {"opcode", record.opcode},
        {"keyword", record.keyword},
        {"decodingSource", DecodingSourceName(record.decodingSource)},
        {"properties", properties},
    };
    // An indent of -1 keeps the object on one line, so that a reader can take the output line by
    // line. With the replace handler, bytes that are not valid UTF-8 become a replacement
    // character; the default handler would throw in the middle of the dump. The keys come out in
    // alphabetical order, not in the order written above, because nlohmann::json keeps them
    // sorted.
    std::cout << event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

int Dump(const std::vector<std::string>& args) {
    std::optional<std::string> file;
    bool follow = false;
    bool json = false;
    for (const std::string_view arg : args) {
        if (arg == "--follow" || arg == "-f") {
            follow = true;
        } else if (arg == "--json") {
            json = true;
        } else if (!arg.starts_with("-") && !file) {
            file = std::string(arg);
        } else {
            return Usage();
        }
    }
    if (!file)
        return Usage();
    const auto reader = Platform::Trace::LogFileReader::Open(Wide(*file));
    if (!reader)
        return Failure("cannot open log file '" + *file + "': " + LogFileOpenProblem(*file));

    const auto print = [json](const Platform::Trace::EventRecord& record) {
        json ? PrintJson(record) : PrintText(record);
    };
    if (!follow) {
        // The whole file in timestamp order, the header event first.
        const auto status = reader->Process(Platform::FileTime{}, print);
        std::cout.flush();
        return status == Platform::Error::Success
                   ? 0
                   : Failure("reading '" + *file + "' failed (status " +
                             std::to_string(Platform::ToNumber(status)) + ")");
    }
    // The header event (a pass from the end of time delivers it first), then each pass what is
    // not printed yet, by record sequence: an event stamped before the newest one printed (a
    // writer whose clock was set back) is printed too.
    reader->Process(Platform::FileTime{UINT64_MAX},
                    [&](const Platform::Trace::EventRecord& record) {
                        if (IsHeaderEvent(record))
                            print(record);
                    });
    Platform::Trace::ReadPosition printed;
    for (;;) {
        reader->Process(
            printed,
            [&](const Platform::Trace::LogFileReader::PassOutline& outline) {
                // A file started anew: everything in it is new.
                if (printed.Instance() != outline.sessionInstance)
                    printed.Reset(outline.sessionInstance);
            },
            [&](const Platform::Trace::EventRecord& record) {
                print(record);
                printed.Take(record.sequence);
                return true;
            });
        std::cout.flush();
        std::this_thread::sleep_for(kFollowInterval);
    }
}

}  // namespace

// Picks the command by the first argument and hands on the rest, so each command sees its own
// arguments from index 0. Asking for help is a success and prints to stdout, whereas the same text
// from Usage goes to stderr.
int RunTraceCommand(const std::vector<std::string>& args) {
    if (args.empty())
        return Usage();
    const std::string_view command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return 0;
    }
    if (command == "start")
        return Start(rest);
    if (command == "stop")
        return Stop(rest);
    if (command == "list")
        return List(rest);
    if (command == "emit")
        return Emit(rest);
    if (command == "dump")
        return Dump(rest);
    return Usage();
}

}  // namespace NorvakCtl
