#pragma once

#include <cstdint>

namespace Platform {

// Status numbers of the platform layer. They keep the values the service's callers test and
// report (registry readers return them, the service exit code carries them), so every facility
// maps its operating-system errors onto this one set.
enum class Error : std::uint32_t {
    Success = 0,
    InvalidFunction = 1,
    FileNotFound = 2,
    PathNotFound = 3,
    AccessDenied = 5,
    InvalidHandle = 6,
    InvalidData = 13,
    OutOfMemory = 14,
    WriteFault = 29,
    NotSupported = 50,
    FileExists = 80,
    InvalidParameter = 87,
    BufferOverflow = 111,
    DiskFull = 112,
    InsufficientBuffer = 122,
    InvalidName = 123,
    AlreadyExists = 183,
    MoreData = 234,
    NoMoreItems = 259,
    KeyDeleted = 1018,
    ServiceRequestTimeout = 1053,
    FailedServiceControllerConnect = 1063,
    ServiceAlreadyRunning = 1056,
    ServiceDoesNotExist = 1060,
    ServiceCannotAcceptControl = 1061,
    ServiceNotActive = 1062,
    ServiceMarkedForDelete = 1072,
    ServiceExists = 1073,
    NotFound = 1168,
    InvalidServiceName = 1213,
    Timeout = 1460,
    WmiInstanceNotFound = 4201,
    BadFormat = 11,
    GenFailure = 31,
};

constexpr std::uint32_t ToNumber(Error error) {
    return static_cast<std::uint32_t>(error);
}

// Maps an errno value onto the nearest status number; the one place where operating-system
// errors become ours.
Error FromErrno(int errnoValue);

}  // namespace Platform
