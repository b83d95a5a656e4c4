// Facts about the running process: where its executable lies, what its environment holds and where
// its standard streams lead.
#pragma once

#include "platform/file_system.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::platform {

// The absolute path of the running executable, symbolic links resolved; empty if the system
// cannot tell.
Path executablePath();

// The value of an environment variable, empty when it is not set.
std::optional<std::string> environmentVariable(const std::string &name);

// Sets an environment variable of this process (and so of the libraries it has loaded).
void setEnvironmentVariable(const std::string &name, const std::string &value);

// The separator between the directories of a search-path variable (":" or ";").
char searchPathSeparator();

// The program's arguments in UTF-8, the program name first. Windows hands main its arguments in
// the ANSI code page; they are read again from the wide command line (a lone surrogate there
// becomes the three bytes of its code point, which are no UTF-8). POSIX: argv as it is.
std::vector<std::string> commandLineArguments(int argc, char **argv);

// Makes standard output and standard error carry bytes exactly as written (Windows: no carriage
// return before each line feed). POSIX streams already do.
void useBinaryStandardStreams();

// Gives a standard descriptor the program was started without (`quillon list A >&-`) a stand-in
// that neither gives nor takes bytes (POSIX: the root folder as standard input, also when opened
// again as /dev/stdin; /dev/null opened for reading as the others), so that no file the program
// opens comes to stand in its place and receive what is written there; reads and writes fail as
// they did. Windows: nothing to do.
void keepStandardDescriptorsTaken();

// From now on a write to a pipe whose reader has gone fails (EPIPE) instead of ending the program
// (POSIX's SIGPIPE), for a command that must live to say what became of an archive; programs it
// starts get the usual behaviour. Windows: nothing to do.
void surviveClosedPipes();

// From now on a write past the process's file size limit (POSIX: `ulimit -f`) fails ("File too
// large") instead of ending the program by SIGXFSZ: a file of its own, standard output redirected
// to a file; programs it starts get the usual behaviour. Windows has no such limit.
void surviveFileSizeLimit();

enum class StandardStream { input, output, error };

// True when the stream leads to a terminal (not a file or a pipe).
bool isTerminal(StandardStream stream);
// Writes UTF-8 text to standard output or standard error (not input): to a file or a pipe as the
// bytes it is; to a Windows console as UTF-16 (WriteConsoleW), which the console shows whatever its
// code page, where the bytes would be read in that code page.
void writeStandardText(StandardStream stream, std::string_view text);
// Hands what standard output holds to the system (the order of what both streams show on one
// terminal depends on it).
void flushStandardOutput();
// Flushes standard output; where something written to it did not all reach it (a full disk,
// /dev/full, a closed descriptor), the system's reason for the first such failure.
std::optional<std::string> standardOutputFailure();

// Runs a command line through the system's shell (POSIX: sh; Windows: cmd, given the UTF-8
// text as UTF-16, so that names outside the ANSI code page reach the command) with this process's
// standard streams, and waits for it; returns the status as std::system does. While it runs, the
// terminal's Ctrl-C and Ctrl-\ are the command's alone (Windows: Ctrl-C and Ctrl-Break). Under
// an InterruptCatcher, a signal that quillon records meanwhile is passed on to the command's shell
// (POSIX), and the wait goes on until the command has ended: pendingInterruption() then tells.
int runShellCommand(const std::string &command);

// The start of a runShellCommand line that runs command (and the words put after it) in place of
// the shell, where that changes nothing else (POSIX: "exec " before a command without control
// operators, subshells or a variable assignment in front), so that a signal passed on to the shell
// reaches the command itself. Windows: command.
std::string inPlaceOfTheShell(const std::string &command);

// The text as one word of a runShellCommand line, whatever it holds (POSIX: in single quotes, each
// "'" written '\''; Windows: in double quotes, which no file name holds).
std::string shellQuoted(std::string_view text);

// The editor to run when the user names none: vi on POSIX systems, Notepad on Windows.
std::string defaultEditor();

// How a command run through runShellCommand ended, from the status it returned, for a message:
// "exit status 1", "exit status 127, the command was not found", "killed by signal 9".
std::string describeCommandStatus(int status);

} // namespace quillon::platform
