// norvakctl reg: reads and changes the registry as operators and tests need it: get, set,
// delete, list, export and import.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/registry_export.h"
#include "platform/types/text.h"
#include "tools/norvakctl/commands.h"
#include "tools/norvakctl/reg_data.h"

namespace NorvakCtl {
namespace {

namespace Registry = Platform::Registry;
using Platform::Error;

constexpr std::string_view kUsage =
    "usage: norvakctl reg <verb> [arguments]\n"
    "  set KEY NAME TYPE DATA   set a value, creating the key when missing\n"
    "  get [--type] KEY NAME    print a value's data (--type: its type first)\n"
    "  delete KEY [NAME]        delete a value, or without NAME the key and its subtree\n"
    "  list KEY                 list the subkeys and values of a key\n"
    "  export KEY FILE          write the key and its subtree to FILE (- for standard output)\n"
    "  import FILE              apply a file written by export (- for standard input)\n"
    "KEY is ROOT\\path, ROOT one of HKLM, HKCR, HKCU (or HKEY_LOCAL_MACHINE, ...). The empty\n"
    "NAME is the key's default value. TYPE and DATA:\n"
    "  REG_SZ, REG_EXPAND_SZ  text\n"
    "  REG_MULTI_SZ           texts separated by the two characters \\0\n"
    "  REG_DWORD, REG_QWORD   decimal, negative or 0x-hex\n"
    "  REG_BINARY             hex bytes, such as 01ff or \"01 ff\"\n"
    "Exit status: 0 done, 1 the operation failed (a missing key or value, ...), 2 bad usage.\n";

constexpr int kFailed = 1;
constexpr int kBadUsage = 2;

// Returns the exit code so that a verb can report and leave in one statement. The usage text
// follows the problem here but not in Failed, where the command line itself was in order.
int BadUsage(const std::string& problem) {
    std::cerr << "norvakctl reg: " << problem << "\n" << kUsage;
    return kBadUsage;
}

int Failed(const std::string& problem) {
    std::cerr << "norvakctl reg: " << problem << "\n";
    return kFailed;
}

std::string Describe(Error error) {
    switch (error) {
        case Error::FileNotFound:
            return "not found";
        case Error::AccessDenied:
            return "access denied";
        case Error::InvalidName:
            return "a name holds a control character";
        case Error::WriteFault:
            return "the hive could not be written";
        default:
            return "error " + std::to_string(Platform::ToNumber(error));
    }
}

// A failure's message: what is wrong with the hive when the registry knows it, otherwise the
// subject and what the error means.
std::string Problem(const std::string& subject, Error error) {
    // A problem with the hive replaces the subject and error text altogether, since it explains
    // more than the error code can.
    std::string hiveProblem = Registry::LastHiveProblem();
    if (!hiveProblem.empty())
        return hiveProblem;
    return subject + ": " + Describe(error);
}

// A key argument taken apart. An empty path stands for the root itself.
struct KeyName {
    Registry::Root root = Registry::Root::LocalMachine;
    std::wstring path;
    std::string text;  // as given, for messages
};

// A command line that cannot be carried out as given; RunRegCommand reports it as bad usage.
struct UsageError {
    std::string problem;
};

// Turns a key argument into root and path, or throws UsageError. Text that is not valid UTF-8 ends
// in the same message as an unknown root.
KeyName RequireKey(const std::string& text) {
    const auto wide = Platform::TryUtf8ToWide(text);
    KeyName key;
    if (!wide || !Registry::ParseKeyName(*wide, key.root, key.path))
        throw UsageError{"unknown root in key '" + text + "'"};
    key.text = text;
    return key;
}

std::wstring RequireName(const std::string& text) {
    // The strict conversion matters: a lossy one would replace the bad bytes and so address a
    // different value from the one given.
    auto name = Platform::TryUtf8ToWide(text);
    if (!name)
        throw UsageError{"the value name is not valid UTF-8"};
    return std::move(*name);
}

// The message for a failed value operation: says whether the key or the value is missing.
int ValueFailed(const KeyName& key, const std::string& name, Error error) {
    // Taken before OpenKey runs, because that call may change what LastHiveProblem reports.
    const std::string problem = Problem(key.text, error);
    // FileNotFound alone does not tell which of the two is missing. If the key opens, it must be
    // the value: "value 'Port' of HKLM\App: not found"; otherwise the message is about the key:
    // "HKLM\App: not found".
    if (error == Error::FileNotFound && Registry::OpenKey(key.root, key.path) == Error::Success)
        return Failed("value '" + name + "' of " + key.text + ": not found");
    return Failed(problem);
}

int Set(const std::vector<std::string>& args) {
    // The count is exact, so data with spaces has to arrive as one quoted argument.
    if (args.size() != 4)
        return BadUsage("set takes KEY NAME TYPE DATA");
    const KeyName key = RequireKey(args[0]);
    const std::wstring name = RequireName(args[1]);
    const auto type = ParseTypeName(args[2]);
    if (!type)
        return BadUsage("unknown type '" + args[2] + "'");
    // What counts as valid data depends on the type, so the type is settled first. All arguments
    // are checked before SetValue, which means bad usage changes nothing in the registry.
    auto data = ParseData(*type, args[3]);
    if (!data)
        return BadUsage("'" + args[3] + "' is not valid data for " + args[2]);
    const Error error =
        Registry::SetValue(key.root, key.path, name, Registry::Value{*type, std::move(*data)});
    if (error != Error::Success)
        return Failed(Problem(key.text, error));
    return 0;
}

// Takes its arguments by value because it removes the option from them.
int Get(std::vector<std::string> args) {
    bool withType = false;
    // Accepts --type in any position: KEY --type NAME leaves KEY NAME, and only then is the count
    // checked. withType stays true once the option has been seen.
    std::erase_if(args, [&](const std::string& arg) {
        const bool isOption = arg == "--type";
        withType = withType || isOption;
        return isOption;
    });
    if (args.size() != 2)
        return BadUsage("get takes [--type] KEY NAME");
    const KeyName key = RequireKey(args[0]);
    const std::wstring name = RequireName(args[1]);
    Registry::Value value;
    if (const Error error = Registry::QueryValue(key.root, key.path, name, value);
        error != Error::Success) {
        return ValueFailed(key, args[1], error);
    }
    if (withType)
        std::cout << TypeName(value.type) << ' ';
    std::cout << FormatData(value) << '\n';
    return 0;
}

int Delete(const std::vector<std::string>& args) {
    if (args.size() != 1 && args.size() != 2)
        return BadUsage("delete takes KEY [NAME]");
    const KeyName key = RequireKey(args[0]);
    // The number of arguments decides, not their content: an empty NAME still makes two and
    // deletes the key's default value, while leaving NAME out deletes the key with its subtree.
    if (args.size() == 1) {
        const Error error = Registry::DeleteKey(key.root, key.path);
        if (error == Error::Success)
            return 0;
        // Fetched before the OpenKey below, for the same reason as in ValueFailed.
        const std::string problem = Problem(key.text, error);
        // Access denied for a key that can be opened is reported as an attempt to delete a root.
        if (error == Error::AccessDenied && Registry::OpenKey(key.root, key.path) == Error::Success)
            return Failed(key.text + ": a root key cannot be deleted");
        return Failed(problem);
    }
    const std::wstring name = RequireName(args[1]);
    const Error error = Registry::DeleteValue(key.root, key.path, name);
    return error == Error::Success ? 0 : ValueFailed(key, args[1], error);
}

int List(const std::vector<std::string>& args) {
    if (args.size() != 1)
        return BadUsage("list takes KEY");
    const KeyName key = RequireKey(args[0]);
    std::vector<std::wstring> subkeys;
    std::vector<Registry::NamedValue> values;
    // Both lists are fetched before anything is printed, so a failure leaves standard output
    // empty.
    Error error = Registry::ListSubkeys(key.root, key.path, subkeys);
    if (error == Error::Success)
        error = Registry::ListValues(key.root, key.path, values);
    if (error != Error::Success)
        return Failed(Problem(key.text, error));
    // Prints the registry's own name for the root, so the short and the long spelling of a root
    // give the same heading.
    std::cout << Platform::WideToUtf8Lossy(Registry::RootName(key.root));
    if (!key.path.empty())
        std::cout << '\\' << Platform::WideToUtf8Lossy(key.path);
    std::cout << '\n';
    // The trailing backslash tells subkeys from values, which share the same indentation.
    for (const auto& subkey : subkeys)
        std::cout << "  " << Platform::WideToUtf8Lossy(subkey) << "\\\n";
    for (const auto& value : values) {
        const std::string name =
            value.name.empty() ? "(Default)" : Platform::WideToUtf8Lossy(value.name);
        std::cout << "  " << name << "  " << TypeName(value.value.type) << "  "
                  << FormatData(value.value) << '\n';
    }
    return 0;
}

int Export(const std::vector<std::string>& args) {
    if (args.size() != 2)
        return BadUsage("export takes KEY FILE");
    const KeyName key = RequireKey(args[0]);
    std::string text;
    // The text is complete before the file is opened; a failed export therefore does not truncate
    // a file that already exists.
    if (const Error error = Registry::ExportKey(key.root, key.path, text);
        error != Error::Success) {
        return Failed(Problem(key.text, error));
    }
    if (args[1] == "-") {
        // The flush brings a write error out now, in time for the test that sets the exit code.
        std::cout << text << std::flush;
        return std::cout ? 0 : Failed("could not write to standard output");
    }
    std::ofstream file(args[1], std::ios::binary | std::ios::trunc);
    file << text;
    // Closing writes out what is still buffered, so a full disk shows in the stream's state tested
    // next. Leaving it to the destructor would lose that error.
    file.close();
    return file ? 0 : Failed(args[1] + ": could not be written");
}

int Import(const std::vector<std::string>& args) {
    if (args.size() != 1)
        return BadUsage("import takes FILE");
    std::string text;
    if (args[0] == "-") {
        // The input is read to its end before ImportKeys sees any of it, from standard input as
        // from a file.
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream file(args[0], std::ios::binary);
        if (!file)
            return Failed(args[0] + ": could not be read");
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    std::string problem;
    const Error error = Registry::ImportKeys(text, problem);
    // For invalid data the import's own explanation is preferred, prefixed with the file name;
    // without one, the general message for the error is used.
    if (error == Error::InvalidData && !problem.empty())
        return Failed(args[0] + ": " + problem);
    return error == Error::Success ? 0 : Failed(Problem(args[0], error));
}

}  // namespace

int RunRegCommand(const std::vector<std::string>& args) {
    if (args.empty())
        return BadUsage("a verb is needed");
    const std::string& verb = args[0];
    // Comes before the verbs so that "delete --help" prints the usage and does not take --help for
    // a key. The second form needs exactly two arguments; after a KEY, --help is an ordinary
    // argument.
    if (verb == "--help" || verb == "-h" || verb == "help" ||
        (args.size() == 2 && args[1] == "--help")) {
        std::cout << kUsage;
        return 0;
    }
    // Without the verb, args[0] is the first real argument in each of the functions below.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // Encloses the whole dispatch because RequireKey and RequireName throw from inside the verbs;
    // their UsageError ends as exit code 2 like any other bad usage.
    try {
        if (verb == "set")
            return Set(rest);
        if (verb == "get")
            return Get(rest);
        if (verb == "delete")
            return Delete(rest);
        if (verb == "list")
            return List(rest);
        if (verb == "export")
            return Export(rest);
        if (verb == "import")
            return Import(rest);
    } catch (const UsageError& error) {
        return BadUsage(error.problem);
    }
    return BadUsage("unknown verb '" + verb + "'");
}

}  // namespace NorvakCtl
