/*
 * Formats in two passes over the same arguments: FormatStringV has vscprintf count the characters,
 * then vsprintf_s fill a string sized from that count.
 */
#include "platform/Format.h"

#include <cstdio>

namespace platform {

int vscprintf(const char* format, va_list args) {
    // vsnprintf uses up the list it reads, and FormatStringV needs `args` for a second pass.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    return length;
}

int vsprintf_s(char* buffer, std::size_t size, const char* format, va_list args) {
    if (buffer == nullptr || size == 0) return -1;
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(buffer, size, format, copy);
    va_end(copy);
    // vsnprintf answers the full length even when it cuts: 5 characters in 5 bytes leave no room
    // for the zero, so -1.
    if (length < 0 || static_cast<std::size_t>(length) >= size) {
        buffer[0] = '\0';
        return -1;
    }
    return length;
}

std::string FormatStringV(const char* format, va_list args) {
    std::string text;
    const int length = vscprintf(format, args);
    if (length > 0) {
        // One byte more for the terminating zero: "abc" measures 3, is formatted into 4, then cut
        // back to 3.
        text.resize(static_cast<std::size_t>(length) + 1);
        const int written = vsprintf_s(text.data(), text.size(), format, args);
        text.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    }
    return text;
}

std::string FormatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatStringV(format, args);
    va_end(args);
    return text;
}

}  // namespace platform
