#pragma once

#include <cstdint>

#include "platform/types/time.h"

namespace TestSupport {

// Calendar fields for time tests, written as plain numbers.
inline Platform::SystemTime SystemTimeOf(int year, int month, int day, int hour = 0, int minute = 0,
                                         int second = 0, int milliseconds = 0, int dayOfWeek = 0) {
    Platform::SystemTime t;
    t.year = static_cast<std::uint16_t>(year);
    t.month = static_cast<std::uint16_t>(month);
    // Taken as given and not worked out from the date, so it is 0 when left out.
    t.dayOfWeek = static_cast<std::uint16_t>(dayOfWeek);
    t.day = static_cast<std::uint16_t>(day);
    t.hour = static_cast<std::uint16_t>(hour);
    t.minute = static_cast<std::uint16_t>(minute);
    t.second = static_cast<std::uint16_t>(second);
    t.milliseconds = static_cast<std::uint16_t>(milliseconds);
    return t;
}

// Seconds since 1970 by the clock the code reads (CurrentFileTime), for tests that bracket a
// stamp: time() reads the kernel's coarse clock, which can still show the second before.
inline std::int64_t UnixSecondsNow() {
    return Platform::ToUnixSeconds(Platform::CurrentFileTime());
}

}  // namespace TestSupport
