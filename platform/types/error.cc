/*
 * Translates errno values into the platform's status numbers with a single switch that keeps no
 * state. Several errno values can share one status, so the mapping cannot be reversed, and a value
 * without a case becomes GenFailure.
 */
#include "platform/types/error.h"

#include <cerrno>

namespace Platform {

Error FromErrno(int errnoValue) {
    switch (errnoValue) {
        case 0:
            return Error::Success;
        case ENOENT:
            return Error::FileNotFound;
        case ENOTDIR:
            return Error::PathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
            return Error::AccessDenied;
        case EBADF:
            return Error::InvalidHandle;
        case ENOMEM:
            return Error::OutOfMemory;
        case EEXIST:
            return Error::AlreadyExists;
        case EINVAL:
            return Error::InvalidParameter;
        case ENAMETOOLONG:
            return Error::InvalidName;
        case ENOSPC:
        case EDQUOT:
        case EIO:
            return Error::WriteFault;
        case ETIMEDOUT:
            return Error::Timeout;
        // On Linux EOPNOTSUPP has the same number, so it lands here as well.
        case ENOTSUP:
            return Error::NotSupported;
        default:
            return Error::GenFailure;
    }
}

}  // namespace Platform
