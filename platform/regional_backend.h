// What each operating system's regional settings supply to platform/regional.cpp.
#pragma once

#include "platform/regional.h"

namespace quillon::platform {

// The user's date and time separators as the system gives them now ("/" and ":" where it gives
// none). Read once per process, under a lock.
DateTimeSeparators systemRegionalSeparators();

} // namespace quillon::platform
