#pragma once

#include <cstdint>

// Names, identifiers and registry locations the service is known by. Operators, the sibling
// programs and the collection server rely on every one of them.
namespace NorvakNetworkTrackingService {

inline constexpr const wchar_t* kServiceName = L"Norvak Analytics Service";
inline constexpr const wchar_t* kAppId = L"{E8492D05-6F1D-4389-944B-CB95FA083F24}";
inline constexpr const wchar_t* kTypeLibraryId = L"{E74B0AD9-33EC-44AF-9D70-C36D4966AE2E}";

// HKEY_CLASSES_ROOT: the application registration lives under AppID\{app id}.
inline constexpr const wchar_t* kAppIdKey = L"AppID";
inline constexpr const wchar_t* kAppIdRegistrationKey =
    L"AppID\\{E8492D05-6F1D-4389-944B-CB95FA083F24}";
inline constexpr const wchar_t* kLocalServiceValue = L"LocalService";

// HKEY_LOCAL_MACHINE keys.
inline constexpr const wchar_t* kServiceConfigKey =
    L"SYSTEM\\CurrentControlSet\\Services\\Norvak Analytics Service\\ServiceCFG";
inline constexpr const wchar_t* kProductKey = L"SOFTWARE\\TesraNetworks";

// The ids of the registry watches of the two live switches (DataCollection, DataUploading).
inline constexpr std::uint32_t kDataCollectionWatchId = 0;
inline constexpr std::uint32_t kDataUploadingWatchId = 1;

}  // namespace NorvakNetworkTrackingService
