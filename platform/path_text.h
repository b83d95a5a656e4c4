// File names as UTF-16 text, the form in which they cross the plug-in boundary. On Windows that is
// the system's own form. On POSIX a name is bytes, usually but not always UTF-8: a byte that is not
// part of valid UTF-8 travels as the lone surrogate U+DC80 + its value (U+DC80..U+DCFF) and comes
// back as that byte, so that every name survives the round trip.
#pragma once

#include "platform/file_system.h"
#include "platform/status.h"

#include <string>
#include <string_view>

namespace quillon::platform {

std::u16string pathToUtf16(const Path &path);
// Fails (invalidArgument) on POSIX for a lone surrogate outside U+DC80..U+DCFF, which stands for no
// byte: such a text names no file.
Result<Path> pathFromUtf16(std::u16string_view text);

// A path as commandLineArguments gives it (platform/process.h). Fails (invalidArgument, the message
// naming the path) on Windows for a lone surrogate, which comes as the three bytes of its code point
// and which the paths of this program cannot carry.
Result<Path> pathFromArgument(const std::string &argument);

} // namespace quillon::platform
