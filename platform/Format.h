// Measured printf-style formatting, as the Windows runtime's _vscprintf and vsprintf_s: the
// length is measured first, then the text is formatted into a buffer of exactly that size.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace platform {

// Number of characters `format` produces with `args`, the terminating zero not counted;
// negative for an invalid format. `args` is left usable.
int vscprintf(const char* format, va_list args);

// Formats into `buffer` of `size` bytes (terminating zero included). Answers the number of
// characters written, or -1 when they do not fit (the buffer then holds the empty text).
int vsprintf_s(char* buffer, std::size_t size, const char* format, va_list args);

// Measures, then formats into a string of exactly that length. Empty for an invalid format.
std::string FormatStringV(const char* format, va_list args);
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform
