#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

// Every registry setting the service and its uploader read, as norvakctl config and status tell
// it: where it lives, the type it is read as, and what the service makes of whatever is stored
// there, defaults, corrections and special values included (the defaults and corrections are
// those of settings/setting_definitions.h, which the service's readers use). The catalog itself
// is constant data; reading a setting queries the registry once. Safe from any thread.
namespace Settings {

// What the service makes of one setting as it is stored now.
struct SettingReading {
    enum class Origin {
        Stored,    // the stored value is used
        Absent,    // no value: the default is used
        Unusable,  // a value of the wrong type or size, or out of range: its replacement is used
    };
    Origin origin = Origin::Absent;
    // What the service's reader gives: a number in decimal, a text as stored (unexpanded).
    std::string value;
    // What that value means to the service; empty when it speaks for itself.
    std::string meaning;
    // Unusable: why the stored value is not taken.
    std::string problem;
    // A stored value the service takes as it is, with an effect an operator rarely means
    // (an empty upload URL, a row cap of 0).
    bool caution = false;
};

struct Setting {
    Platform::Registry::Root root;
    std::wstring_view key;
    std::wstring_view name;
    // REG_DWORD, REG_QWORD or REG_SZ; text settings take REG_EXPAND_SZ as well.
    Platform::Registry::ValueType type;
    // The reading of a stored value, or of none.
    std::function<SettingReading(const std::optional<Platform::Registry::Value>&)> interpret;
};

// Every setting, grouped by key in the order the service reads them.
const std::vector<Setting>& SettingsCatalog();

// The keys whose value names all belong to the service: a name there that no setting reads is
// unknown. The sibling service's key and the product key hold other programs' values too.
const std::vector<std::wstring_view>& ServiceOwnedKeys();

// Every setting of the catalog with its reading, in catalog order, read now. One setting's
// value can decide whether another is read at all (UTCTimeFirstUpload = -1 stops the service
// reading DataCollection); the readings say so. A value the hive cannot give is Unusable.
std::vector<std::pair<const Setting*, SettingReading>> ReadSettings();

// "HKLM\SOFTWARE\TesraNetworks".
std::string KeyName(Platform::Registry::Root root, std::wstring_view key);

}  // namespace Settings
