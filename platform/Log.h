// The library's one logging entry point. Lines go to log4cpp's root category, which the host
// configures; the library never does.
#pragma once

// Levels on log4cpp's priority scale (smaller is more severe). Every call site of the library
// logs at kLogInfo; any level not listed here writes nothing.
constexpr int kLogDebug = 700;
constexpr int kLogInfo = 600;
constexpr int kLogWarn = 400;
constexpr int kLogError = 300;

// Writes one line when `level` passes the root category's threshold. The threshold is tested
// before `format` is expanded, so a suppressed line costs no formatting. Warning lines are
// prefixed "(function)", error lines "(source:function, line)". A fault while writing is
// replaced by one fixed error line; nothing reaches the caller.
void WriteLog(int level, const char* function, const char* source, int line, const char* format,
              ...) __attribute__((format(printf, 5, 6)));
