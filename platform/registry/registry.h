#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sync/event.h"
#include "platform/types/error.h"

// The machine-wide registry: a typed, hierarchical store shared by every process, one hive file
// per root under <root>/var/lib/norvak/registry/. Key and value names match without regard to
// case and keep the case they were created with. Values are kept as their raw bytes (text as
// UTF-16LE), so the readers' type rules hold exactly.
//
// Every operation stands alone: it reads the hive from disk (readers never lock and always see
// a whole file) or, for a change, takes the hive's lock, re-reads, changes, and replaces the
// file atomically. All functions may be called from any thread and any process at once.
namespace Platform::Registry {

// CurrentUser is the hive of the calling user (its Software\Classes key holds the per-user
// class registrations).
enum class Root : std::uint8_t { LocalMachine, ClassesRoot, CurrentUser };

enum class ValueType : std::uint32_t {
    None = 0,
    String = 1,        // REG_SZ
    ExpandString = 2,  // REG_EXPAND_SZ
    Binary = 3,        // REG_BINARY
    DWord = 4,         // REG_DWORD (little-endian)
    MultiString = 7,   // REG_MULTI_SZ
    QWord = 11,        // REG_QWORD (little-endian)
};

struct Value {
    ValueType type = ValueType::None;
    std::vector<std::uint8_t> data;
    bool operator==(const Value&) const = default;
};

struct NamedValue {
    std::wstring name;
    Value value;
};

// Key paths are relative to their root, with backslash separators ("SOFTWARE\TesraNetworks");
// empty pieces are ignored. The empty path names the root itself, which always exists. Key and
// value names cannot hold control characters (InvalidName). File-system failures come back as
// their status numbers (AccessDenied for a hive the caller may not change, and so on).

// Success when the key exists, FileNotFound otherwise.
Error OpenKey(Root root, std::wstring_view path);

// Creates the key and every missing parent; Success also when it existed already.
Error CreateKey(Root root, std::wstring_view path);

// FileNotFound when the key or the value is missing. The empty name is the key's default value.
Error QueryValue(Root root, std::wstring_view path, std::wstring_view name, Value& out);

// Sets the value, creating the key path when missing.
Error SetValue(Root root, std::wstring_view path, std::wstring_view name, const Value& value);

// FileNotFound when the key or the value is missing.
Error DeleteValue(Root root, std::wstring_view path, std::wstring_view name);

// Deletes the key with its whole subtree; FileNotFound when missing. The root cannot be deleted
// (AccessDenied).
Error DeleteKey(Root root, std::wstring_view path);

// Values of the key in creation order; FileNotFound when the key is missing.
Error ListValues(Root root, std::wstring_view path, std::vector<NamedValue>& out);

// Names of the direct subkeys in creation order; FileNotFound when the key is missing.
Error ListSubkeys(Root root, std::wstring_view path, std::vector<std::wstring>& out);

// A one-shot change notification with the semantics of RegNotifyChangeKeyValue: once armed, the
// event given to Arm is set at the first change of the watched key (or of its whole subtree):
// a value set (also with identical data), a value deleted, a subkey created or deleted, the key
// itself deleted; changes by any process count. After it fires, the caller re-arms it to see the
// next change. Thread-agnostic: a process-wide watcher thread, started on first use, sets the
// event, whichever thread armed it. One object is armed and disarmed by one thread at a time.
// A child made by fork() that has not exec'd cannot arm notifications (it has no watcher).
class ChangeNotification {
  public:
    ChangeNotification();
    ~ChangeNotification();  // disarms
    ChangeNotification(const ChangeNotification&) = delete;
    ChangeNotification& operator=(const ChangeNotification&) = delete;

    // Arms a watch of the key; a missing key fails with FileNotFound. Re-arming replaces the
    // previous watch. The event is only set, never reset, and must outlive the arming (or the
    // next Disarm).
    Error Arm(Root root, std::wstring_view path, bool watchSubtree, Event& signal);
    void Disarm();

  private:
    struct Watch;
    std::shared_ptr<Watch> watch_;
};

// The calling thread's last failure at a hive, in words for an operator: which root's hive file
// and what is wrong with it ("HKEY_LOCAL_MACHINE hive /.../HKEY_LOCAL_MACHINE.reg is a
// directory", "... is larger than 16 MB ...", "... could not be written (the disk is full)").
// Every operation above, ExportKey, ImportKeys and ChangeNotification::Arm set it when they fail
// at the hive's files and clear it otherwise, so it is empty after a failure that is not about
// the hive (a missing key or value, a bad name). A damaged hive is no failure: it is restored
// from its good copy or reads as empty, and says so on standard error and in the event log.
std::string LastHiveProblem();

// Root names as operators write them: HKLM / HKEY_LOCAL_MACHINE, HKCR / HKEY_CLASSES_ROOT,
// HKCU / HKEY_CURRENT_USER. Splits "HKLM\SOFTWARE\X" into root and
// path; false for an unknown root.
bool ParseKeyName(std::wstring_view fullName, Root& root, std::wstring& path);
std::wstring_view RootName(Root root);  // long form, "HKEY_LOCAL_MACHINE"

}  // namespace Platform::Registry
