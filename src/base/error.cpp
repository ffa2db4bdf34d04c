/*
 * Turns Error values into the names users see and errno codes into Error values. errorName's cases
 * come from the same VESK_ERRORS list that defines the enum, so each enumerator has its case.
 * errorFromErrno is a hand-written table that gives Unexpected for any code it does not list.
 */
#include "base/error.h"

#include <cerrno>

namespace vesk {

std::string_view errorName(Error e) {
    switch (e) {
#define VESK_ERROR_NAME(name)                                                                      \
    case Error::name:                                                                              \
        return #name;
        // Expands to one case per listed name, each returning the name's own spelling, so adding a
        // name to VESK_ERRORS needs no change here.
        VESK_ERRORS(VESK_ERROR_NAME)
#undef VESK_ERROR_NAME
    }
    // Every enumerator returns inside the switch, so only a value outside the enumerators, such as
    // a cast integer, gets here.
    return "Unexpected";
}

Error errorFromErrno(int err) {
    switch (err) {
    case ENOENT:
        return Error::FileNotFound;
    case ENOTDIR:
        return Error::NotDir;
    case EISDIR:
        return Error::IsDir;
    // Permission refusals and a read-only file system all map to AccessDenied, so callers cannot
    // tell them apart.
    case EACCES:
    case EPERM:
    case EROFS:
        return Error::AccessDenied;
    case ENAMETOOLONG:
        return Error::NameTooLong;
    case ENOMEM:
        return Error::OutOfMemory;
    // A full disk and an exhausted quota both become NoSpaceLeft.
    case ENOSPC:
    case EDQUOT:
        return Error::NoSpaceLeft;
    case EEXIST:
        return Error::PathAlreadyExists;
    case EFBIG:
        return Error::FileTooBig;
    case EPIPE:
        return Error::BrokenPipe;
    case ECONNRESET:
        return Error::ConnectionResetByPeer;
    case ECONNREFUSED:
        return Error::ConnectionRefused;
    case ETIMEDOUT:
        return Error::ConnectionTimedOut;
    case EAGAIN:
        return Error::WouldBlock;
    case ENETUNREACH:
        return Error::NetworkUnreachable;
    case ENETDOWN:
        return Error::NetworkDown;
    case EHOSTUNREACH:
        return Error::HostUnreachable;
    case EIO:
        return Error::ReadFailed;
    default:
        return Error::Unexpected;
    }
}

} // namespace vesk
