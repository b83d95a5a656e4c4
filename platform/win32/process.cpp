#include "platform/process.h"

#include "platform/code_page.h"
#include "platform/standard_output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

namespace quillon::platform {

Path executablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return Path(buffer);
        }
        if (buffer.size() >= 32768) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::string> environmentVariable(const std::string &name) {
    const std::wstring wideName = Path(utf8ToUtf16(name)).wstring();
    const DWORD needed = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (needed == 0) {
        return std::nullopt;
    }
    std::wstring value(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), needed);
    if (length >= needed) {
        return std::nullopt;
    }
    value.resize(length);
    return utf16ToUtf8(std::u16string(value.begin(), value.end()));
}

char searchPathSeparator() {
    return ';';
}

// A command line may carry a lone surrogate, which no UTF-8 text holds: it is given as the three
// bytes its code point would take, which no reader of UTF-8 takes for a character, so that the
// argument is refused as it is on other systems (a replacement character would pass for a name).
static std::string argumentBytes(std::wstring_view argument) {
    std::string bytes;
    std::size_t run = 0;
    const auto flush = [&](std::size_t end) {
        bytes += utf16ToUtf8(std::u16string(argument.begin() + static_cast<std::ptrdiff_t>(run),
                                            argument.begin() + static_cast<std::ptrdiff_t>(end)));
    };
    for (std::size_t at = 0; at < argument.size(); ++at) {
        const unsigned unit = argument[at];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && at + 1 < argument.size() && argument[at + 1] >= 0xDC00 && argument[at + 1] <= 0xDFFF) {
            ++at; // a pair
            continue;
        }
        if (!high && !low)
            continue;
        flush(at);
        bytes += static_cast<char>(0xE0 | (unit >> 12));
        bytes += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (unit & 0x3F));
        run = at + 1;
    }
    flush(argument.size());
    return bytes;
}

std::vector<std::string> commandLineArguments(int argc, char **argv) {
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return {argv, argv + argc};
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(argumentBytes(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

void useBinaryStandardStreams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

void keepStandardDescriptorsTaken() {}

void surviveClosedPipes() {}

void surviveFileSizeLimit() {}

} // namespace quillon::platform

namespace quillon::platform {

bool isTerminal(StandardStream stream) {
    switch (stream) {
    case StandardStream::input:
        return _isatty(_fileno(stdin)) != 0;
    case StandardStream::output:
        return _isatty(_fileno(stdout)) != 0;
    case StandardStream::error:
        return _isatty(_fileno(stderr)) != 0;
    }
    return false;
}

void setEnvironmentVariable(const std::string &name, const std::string &value) {
    const std::wstring wideName = Path(utf8ToUtf16(name)).wstring();
    const std::wstring wideValue = Path(utf8ToUtf16(value)).wstring();
    // Both the process environment and the C run-time's copy, which getenv reads.
    SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str());
    _wputenv_s(wideName.c_str(), wideValue.c_str());
}

void clearStandardOutputError() {
    errno = 0;
    _doserrno = 0;
}

// The C run time reads a pipe whose reader is gone (ERROR_NO_DATA; Wine says the pipe is not
// connected) as EINVAL.
int lastStandardOutputError() {
    const unsigned long systemError = _doserrno;
    return systemError == ERROR_NO_DATA || systemError == ERROR_PIPE_NOT_CONNECTED ||
                   systemError == ERROR_BROKEN_PIPE
               ? EPIPE
               : errno;
}

void writeStandardText(StandardStream stream, std::string_view text) {
    FILE *file = stream == StandardStream::error ? stderr : stdout;
    const HANDLE handle =
        GetStdHandle(stream == StandardStream::error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
        clearStandardOutputError();
        if (std::fwrite(text.data(), 1, text.size(), file) != text.size() && file == stdout) {
            noteStandardOutputFailure(lastStandardOutputError());
        }
        return;
    }
    std::fflush(file); // what went through the C library first
    const std::u16string wide = utf8ToUtf16(text);
    const auto *next = reinterpret_cast<const wchar_t *>(wide.data());
    std::size_t left = wide.size();
    constexpr std::size_t kPiece = 8192;
    while (left > 0) {
        std::size_t piece = std::min(left, kPiece);
        if (piece < left && next[piece - 1] >= 0xD800 && next[piece - 1] <= 0xDBFF) {
            --piece; // a surrogate pair goes whole
        }
        DWORD written = 0;
        if (!WriteConsoleW(handle, next, static_cast<DWORD>(piece), &written, nullptr) || written == 0) {
            return;
        }
        next += written;
        left -= written;
    }
}

namespace {

// The console's Ctrl-C and Ctrl-Break while a command runs in the foreground (an editor) are the
// command's, as on POSIX: this process takes them as handled, neither recording them nor ending on
// them. The command gets them from the console all the same. A closing console still counts.
BOOL WINAPI leaveToTheCommand(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

} // namespace

// cmd /c takes the first and the last quote of the line away when the line holds more than two
// (a quoted editor and its quoted file): the whole line is quoted once more for it to take.
int runShellCommand(const std::string &command) {
    SetConsoleCtrlHandler(leaveToTheCommand, TRUE);
    const int status = _wsystem(Path(utf8ToUtf16("\"" + command + "\"")).wstring().c_str());
    SetConsoleCtrlHandler(leaveToTheCommand, FALSE);
    return status;
}

std::string inPlaceOfTheShell(const std::string &command) {
    return command;
}

std::string shellQuoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

std::string defaultEditor() {
    return "notepad";
}

std::string describeCommandStatus(int status) {
    return "exit status " + std::to_string(status); // the command's own exit code
}

} // namespace quillon::platform
