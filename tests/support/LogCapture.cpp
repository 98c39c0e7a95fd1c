/*
 * Queues root-category log lines in memory, where Lines and Messages drain the same queue, so a
 * line taken through one is gone for the other.
 */
#include "tests/support/LogCapture.h"

#include <log4cpp/Category.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/StringQueueAppender.hh>

LogCapture::LogCapture(log4cpp::Priority::Value priority)
    : appender_(new log4cpp::StringQueueAppender("capture")),
      savedPriority_(log4cpp::Category::getRoot().getPriority()) {
    auto* layout = new log4cpp::PatternLayout();
    layout->setConversionPattern("%p|%m");
    appender_->setLayout(layout);
    log4cpp::Category& root = log4cpp::Category::getRoot();
    root.addAppender(appender_);
    root.setPriority(priority);
}

LogCapture::~LogCapture() {
    log4cpp::Category& root = log4cpp::Category::getRoot();
    // This also deletes the appender, which the root took over in addAppender, so no delete
    // follows.
    root.removeAppender(appender_);
    root.setPriority(savedPriority_);
}

std::vector<std::string> LogCapture::Lines() {
    std::vector<std::string> lines;
    while (appender_->queueSize() > 0) lines.push_back(appender_->popMessage());
    return lines;
}

std::vector<std::string> LogCapture::Messages() {
    std::vector<std::string> messages;
    // Cuts at the first bar only, so "INFO|a|b" gives "a|b" and bars within the message survive.
    for (const std::string& line : Lines()) messages.push_back(line.substr(line.find('|') + 1));
    return messages;
}
