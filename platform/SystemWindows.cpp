// What the command asks of the system, through the Windows console API.
// clang-format off
#include <windows.h>
// clang-format on

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>

#include "platform/Crypto.h"
#include "platform/System.h"
#include "platform/WidePath.h"

namespace platform {
namespace {

void (*stopHandler)() = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // Windows runs this on a thread of its own, as the POSIX side does.
            if (stopHandler != nullptr) stopHandler();
            return TRUE;
        default:
            return FALSE;
    }
}

bool Within(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

}  // namespace

CommandLine::CommandLine(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        texts_.assign(argv, argv + argc);
    } else {
        for (int i = 0; i < count; ++i) texts_.push_back(WideToPathBytes(wide[i]).value_or(""));
        LocalFree(wide);
    }
    for (std::string& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
}

std::optional<std::string> EnvironmentVariable(const char* name) {
    const std::wstring wideName = PathBytesToWide(name);
    const wchar_t* value = _wgetenv(wideName.c_str());
    if (value == nullptr) return std::nullopt;
    return WideToPathBytes(value).value_or("");
}

void ForgetEnvironmentVariable(const char* name) {
    const std::wstring wideName = PathBytesToWide(name);
    // The C runtime's copy (what _wgetenv answers) and its narrow twin, then the process's own.
    if (wchar_t* value = _wgetenv(wideName.c_str())) {
        WipeBytes(value, std::wcslen(value) * sizeof(wchar_t));
    }
    if (char* value = std::getenv(name)) WipeBytes(value, std::strlen(value));
    _wputenv_s(wideName.c_str(), L"");
    SetEnvironmentVariableW(wideName.c_str(), nullptr);
}

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

void SetUpStandardStreams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
    // The progress line is redrawn with the terminal sequences a console understands once asked
    // to (Windows 10 and later).
    for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE console = GetStdHandle(which);
        DWORD mode = 0;
        if (GetConsoleMode(console, &mode)) {
            SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        }
    }
}

// A console counts as a terminal when it takes terminal sequences; an older one gets what a
// file gets (no progress line, jsonl by default).
bool IsTerminal(std::FILE* stream) {
    const DWORD which = stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0 &&
           (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int TerminalColumns(std::FILE* stream) {
    const DWORD which = stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!IsTerminal(stream) || GetConsoleScreenBufferInfo(GetStdHandle(which), &info) == 0) {
        return 0;
    }
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void FailWritesToClosedPipes() {}

// Windows has no wcwidth: the character types it keeps (GetStringTypeW) tell combining marks and
// full-width, ideographic and kana characters; Hangul and the planes beyond the first by range.
int CharacterColumns(char32_t c) {
    if (c < 0x20 || Within(c, 0x7F, 0x9F)) return -1;
    if (c < 0x300) return 1;
    if (Within(c, 0x1100, 0x115F) || Within(c, 0xAC00, 0xD7A3) || Within(c, 0x1F300, 0x1F64F) ||
        Within(c, 0x1F900, 0x1F9FF) || Within(c, 0x20000, 0x3FFFD)) {
        return 2;
    }
    if (c >= 0x10000) return 1;
    const wchar_t unit = static_cast<wchar_t>(c);
    WORD type = 0;
    if (!GetStringTypeW(CT_CTYPE3, &unit, 1, &type)) return 1;
    if ((type & C3_NONSPACING) != 0) return 0;
    if ((type & (C3_FULLWIDTH | C3_IDEOGRAPH | C3_HIRAGANA | C3_KATAKANA)) != 0 &&
        (type & C3_HALFWIDTH) == 0) {
        return 2;
    }
    return 1;
}

void WatchStopRequests(void (*onStop)()) {
    stopHandler = onStop;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool UtcTime(std::int64_t seconds, std::tm* out) {
    const __time64_t time = seconds;
    return _gmtime64_s(out, &time) == 0;
}

}  // namespace platform
