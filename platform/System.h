// What the command asks of the system it runs on, beside files: whether a stream is a terminal,
// how many columns a character takes there, requests to stop (Ctrl-C and the like) and calendar
// time. SystemPosix.cpp on Linux, SystemWindows.cpp on Windows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace platform {

// `stream` (stdout or stderr) is a terminal (a console on Windows).
bool IsTerminal(std::FILE* stream);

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
