#include "settings/setting_reader.h"

#include "settings/upload_transfer_settings.h"
#include "utils/registry.h"

namespace Settings {
namespace {

constexpr auto kRoot = Utils::RegistryRoot::LocalMachine;

}  // namespace

std::wstring UrlSetting::DefaultUrl() const {
    return std::wstring(L"https://") + kDefaultUploadServer + defaultPath;
}

std::int32_t ReadStored(const DwordSetting& setting) {
    return Utils::ReadRegistryDWORD(kRoot, setting.key, setting.name, setting.defaultValue);
}

std::int32_t Read(const DwordSetting& setting) {
    return setting.Corrected(ReadStored(setting));
}

std::int64_t Read(const QwordSetting& setting) {
    return Utils::ReadRegistryQWORD(kRoot, setting.key, setting.name, setting.defaultValue);
}

std::wstring Read(const TextSetting& setting) {
    return Utils::ReadRegistryString(kRoot, setting.key, setting.name, setting.defaultText);
}

std::wstring Read(const UrlSetting& setting) {
    return Utils::ReadRegistryString(kRoot, kServiceConfigKey, setting.name, setting.DefaultUrl());
}

}  // namespace Settings
