#pragma once

#include <cstdint>
#include <limits>
#include <string>

// The shapes of the registry settings: where each is stored, its default and the correction the
// readers apply (settings/setting_reader.h). The settings themselves are defined in
// service_settings.h, upload_transfer_settings.h and product_settings.h, the one place each
// setting's value name and default is written; settings/settings_catalog.h explains them to
// operators.
namespace Settings {

// A REG_DWORD setting. A missing value, or one of another type or size, takes the default; so does
// a stored number below the minimum (no minimum: every number is taken).
struct DwordSetting {
    static constexpr std::int32_t kNoMinimum = std::numeric_limits<std::int32_t>::min();
    const wchar_t* key;
    const wchar_t* name;
    std::int32_t defaultValue;
    std::int32_t minimum = kNoMinimum;

    constexpr std::int32_t Corrected(std::int32_t stored) const {
        return stored < minimum ? defaultValue : stored;
    }
};

// A REG_QWORD setting; a missing value, or one of another type or size, takes the default.
struct QwordSetting {
    const wchar_t* key;
    const wchar_t* name;
    std::int64_t defaultValue;
};

// A REG_SZ (or REG_EXPAND_SZ) setting; a missing or unreadable value takes the default text.
struct TextSetting {
    const wchar_t* key;
    const wchar_t* name;
    const wchar_t* defaultText;
};

// An upload URL of the service's key; its default is the path on kDefaultUploadServer.
struct UrlSetting {
    const wchar_t* name;
    const wchar_t* defaultPath;

    std::wstring DefaultUrl() const;
};

}  // namespace Settings
