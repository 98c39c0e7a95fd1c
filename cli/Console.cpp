#include "cli/Console.h"

#include <cstdio>

#include "cli/Text.h"
#include "platform/System.h"

namespace cli {

void Console::EraseLine() {
    if (!shown_) return;
    std::fputs("\r\x1b[K", stderr);
    shown_ = false;
}

void Console::Message(const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    EraseLine();
    // A path or a name from the evidence may hold anything; the terminal gets it escaped.
    std::size_t columns = 0;
    const std::string shown = ForTerminal(ToUtf8(text, TextEncoding::Utf8), 100000, &columns);
    std::fprintf(stderr, "dbsalvage: %s\n", shown.c_str());
    std::fflush(stderr);
}

void Console::Progress(const std::string& text, bool now) {
    if (!progress_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto time = std::chrono::steady_clock::now();
    if (!now && shown_ && time - lastDrawn_ < std::chrono::milliseconds(100)) return;
    lastDrawn_ = time;
    // One column short of the terminal's width: a line as wide as the terminal would wrap on
    // some, and a wrapped line is not redrawn in place.
    const int terminal = platform::TerminalColumns(stderr);
    const std::size_t width = terminal > 1 ? static_cast<std::size_t>(terminal) : 81;
    std::size_t columns = 0;
    const std::string line = ForTerminal(ToUtf8(text, TextEncoding::Utf8), width - 1, &columns);
    std::fprintf(stderr, "\r\x1b[K%s", line.c_str());
    std::fflush(stderr);
    shown_ = true;
}

void Console::ClearProgress() {
    const std::lock_guard<std::mutex> lock(mutex_);
    EraseLine();
    std::fflush(stderr);
}

}  // namespace cli
