#include "platform/Log.h"

#include <cstdarg>
#include <log4cpp/Category.hh>
#include <string>

#include "platform/FaultGuard.h"
#include "platform/Format.h"

namespace {

// "写日志崩溃!" ("writing the log crashed!") in the GBK code page: the line that replaces one
// whose write failed.
constexpr char kLogWriteFailed[] = "\xD0\xB4\xC8\xD5\xD6\xBE\xB1\xC0\xC0\xA3\x21";

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Builds the text for the level and hands it to log4cpp as a finished message: log4cpp's
// (const char*, ...) overloads would read a '%' in it as a directive.
void WriteLevel(int level, const char* function, const char* source, int line, const char* text) {
    log4cpp::Category& root = log4cpp::Category::getRoot();
    if (text == nullptr || *text == '\0' || level > root.getPriority()) return;

    switch (level) {
        case kLogDebug:
            root.debug(std::string(text));
            break;
        case kLogInfo:
            root.info(std::string(text));
            break;
        case kLogWarn:
            root.warn(platform::FormatString("(%s)%s", OrEmpty(function), text));
            break;
        case kLogError:
            root.error(platform::FormatString("(%s:%s, %d)%s", OrEmpty(source), OrEmpty(function),
                                              line, text));
            break;
        default:
            break;
    }
}

void WriteGuarded(int level, const char* function, const char* source, int line, const char* text) {
    const bool written =
        platform::RunGuarded([&] { WriteLevel(level, function, source, line, text); });
    if (!written) WriteLevel(kLogError, function, source, line, kLogWriteFailed);
}

}  // namespace

void WriteLog(int level, const char* function, const char* source, int line, const char* format,
              ...) {
    log4cpp::Category& root = log4cpp::Category::getRoot();
    if (format == nullptr || *format == '\0') return;
    if (level > root.getPriority()) return;

    va_list args;
    va_start(args, format);
    const std::string text = platform::FormatStringV(format, args);
    va_end(args);
    if (!text.empty()) WriteGuarded(level, function, source, line, text.c_str());
}
