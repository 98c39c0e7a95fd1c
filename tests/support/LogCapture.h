// Captures the lines the library writes to log4cpp's root category while the object lives:
// an appender with a pattern layout is attached to the root, whose priority is set for the
// capture and restored afterwards.
#pragma once

#include <log4cpp/Priority.hh>
#include <string>
#include <vector>

namespace log4cpp {
class StringQueueAppender;
}

class LogCapture {
public:
    explicit LogCapture(log4cpp::Priority::Value priority = log4cpp::Priority::INFO);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Lines written since the last call, each as "PRIORITY|message".
    std::vector<std::string> Lines();
    // Lines written since the last call, message text only.
    std::vector<std::string> Messages();

private:
    log4cpp::StringQueueAppender* appender_;  // owned by the root category while attached
    log4cpp::Priority::Value savedPriority_;
};
