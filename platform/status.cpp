/*
 * Gives each Errc the short English words that messages show for it.
 */
#include "platform/status.h"

namespace quillon {

const char *errcName(Errc code) {
    switch (code) {
    case Errc::none:
        return "ok";
    case Errc::notFound:
        return "not found";
    case Errc::accessDenied:
        return "access denied";
    case Errc::sharingViolation:
        return "in use by another process";
    case Errc::alreadyExists:
        return "already exists";
    case Errc::noSpace:
        return "no space left on the disk";
    case Errc::io:
        return "input/output error";
    case Errc::damaged:
        return "damaged archive";
    case Errc::unsupported:
        return "unsupported";
    case Errc::invalidArgument:
        return "invalid argument";
    case Errc::incomplete:
        return "left half-way";
    case Errc::cancelled:
        return "cancelled";
    }
    // An Errc value outside the listed enumerators, which a cast to the uint8_t type allows, falls
    // through the switch to this text.
    return "unknown error";
}

} // namespace quillon
