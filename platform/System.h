// What the command asks of the system it runs on, beside files: whether a stream is a terminal,
// how many columns a character takes there, requests to stop (Ctrl-C and the like) and calendar
// time. SystemPosix.cpp on Linux, SystemWindows.cpp on Windows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The program's arguments as the library's path bytes: argv as the kernel gives it on Linux; on
// Windows the UTF-16 command line (CommandLineToArgvW), each argument in UTF-8, whatever the
// code page. The strings stay writable, so that a secret among them can be wiped.
class CommandLine {
public:
    CommandLine(int argc, char** argv);
    int count() const { return static_cast<int>(pointers_.size()) - 1; }
    char** values() { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;  // into texts_ (or argv), ending with a null
};

// Standard output and error as the command writes them: bytes as they are (Windows would turn
// each "\n" into "\r\n" in its text mode), and a console shown UTF-8.
void SetUpStandardStreams();

// The value of the environment variable `name`, as bytes on Linux and in UTF-8 on Windows
// (whatever the code page); nothing when it is not set.
std::optional<std::string> EnvironmentVariable(const char* name);
// Takes the variable `name` out of the environment, its bytes wiped where they stood first (a
// secret: neither a program started later nor a look at the process's environment finds it).
void ForgetEnvironmentVariable(const char* name);

// `stream` (stdout or stderr) is a terminal (a console on Windows).
bool IsTerminal(std::FILE* stream);
// How many columns the terminal (console window) `stream` writes to is wide; 0 when it is no
// terminal or does not say.
int TerminalColumns(std::FILE* stream);
// A write to a pipe whose reader has gone fails with EPIPE instead of ending the process (Linux
// sends SIGPIPE; Windows only fails the write).
void FailWritesToClosedPipes();

// Columns a terminal gives the code point: 0 for combining marks, 2 for wide East Asian
// characters, 1 for the rest; -1 for a control character.
int CharacterColumns(char32_t c);

// Calls `onStop` on a thread of its own each time the user asks the process to stop: SIGINT and
// SIGTERM on Linux (blocked in the calling thread and every thread it starts after; call this
// before any other thread starts), Ctrl-C, Ctrl-Break and the console's closing on Windows.
void WatchStopRequests(void (*onStop)());

// The calendar time in UTC of `seconds` since 1970; false when it has none.
bool UtcTime(std::int64_t seconds, std::tm* out);

}  // namespace platform
