// What the command asks of the system, through POSIX calls (Linux).
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <thread>

#include "platform/Crypto.h"
#include "platform/System.h"

namespace platform {
namespace {

// Most functions here are thin wrappers that keep no state between calls. Stop requests take two
// steps: WatchStopRequests blocks this set, then its detached thread waits on the same set, so the
// two must match.
sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

// Points into argv itself and leaves texts_ empty, so wiping through values() reaches the original
// bytes. With argc 3 there are four pointers, and count() drops the final null.
CommandLine::CommandLine(int argc, char** argv) : pointers_(argv, argv + argc) {
    pointers_.push_back(nullptr);
}

void SetUpStandardStreams() {}

std::optional<std::string> EnvironmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void ForgetEnvironmentVariable(const char* name) {
    // Wiped first, because unsetenv only unlinks the entry and leaves its bytes in memory.
    if (char* value = std::getenv(name)) WipeBytes(value, std::strlen(value));
    ::unsetenv(name);
}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

int TerminalColumns(std::FILE* stream) {
    winsize size{};
    if (!IsTerminal(stream) || ::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

void FailWritesToClosedPipes() { ::signal(SIGPIPE, SIG_IGN); }

// The answer depends on the LC_CTYPE locale in force.
int CharacterColumns(char32_t c) { return ::wcwidth(static_cast<wchar_t>(c)); }

void WatchStopRequests(void (*onStop)()) {
    const sigset_t signals = StopSignals();
    // Blocked before the thread starts, which inherits the mask; an unblocked SIGINT would end the
    // process instead of waiting for sigwait.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([onStop] {
        const sigset_t waited = StopSignals();
        for (;;) {
            int signal = 0;
            if (sigwait(&waited, &signal) == 0) onStop();
        }
    }).detach();
}

bool UtcTime(std::int64_t seconds, std::tm* out) {
    const auto time = static_cast<std::time_t>(seconds);
    return ::gmtime_r(&time, out) != nullptr;
}

}  // namespace platform
