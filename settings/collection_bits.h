#pragma once

#include <cstdint>

// The bits of DataCollection and what each turns on. Intelligence events are collected whatever
// the switch says; their bit only decides whether they are kept for upload.
namespace Settings {

inline constexpr std::uint32_t kCollectUserInteractions = 2;
inline constexpr std::uint32_t kCollectAppDomainStatistics = 4;
inline constexpr std::uint32_t kKeepIntelligenceForUpload = 8;

struct CollectionBit {
    std::uint32_t bit;
    const char* meaning;      // as norvakctl config tells it
    const char* statusLabel;  // as norvakctl status tells it
};

inline constexpr CollectionBit kCollectionBits[] = {
    {kCollectUserInteractions, "user interactions", "user interactions"},
    {kCollectAppDomainStatistics, "app/domain statistics", "app-domain statistics"},
    {kKeepIntelligenceForUpload, "intelligence events kept for upload",
     "intelligence events kept for upload"},
};

inline constexpr std::uint32_t kKnownCollectionBits =
    kCollectUserInteractions | kCollectAppDomainStatistics | kKeepIntelligenceForUpload;

}  // namespace Settings
