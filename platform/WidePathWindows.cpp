// Wide-character paths on Windows, where they are the system's own: std::wstring is UTF-16 and
// the library's path bytes are UTF-8. A name may hold a UTF-16 code unit that pairs with no
// other (NTFS allows it): such a unit is carried as the three bytes UTF-8 would give it as a
// code point (the generalised UTF-8 known as WTF-8), so that every name the file system holds
// survives the round trip.
// clang-format off
#include <windows.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/WidePath.h"
#include "platform/WindowsPath.h"

namespace platform {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one sequence at bytes[i] (surrogates allowed, as WTF-8 does); its length, or 0.
std::size_t DecodeOne(std::string_view bytes, std::size_t i, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const std::size_t left = bytes.size() - i;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (left < 2 || !IsContinuation(at(1))) return 0;
        out = (char32_t{b0} & 0x1F) << 6 | (char32_t{at(1)} & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3 || !IsContinuation(at(1)) || !IsContinuation(at(2))) return 0;
        if (b0 == 0xE0 && at(1) < 0xA0) return 0;  // overlong
        out =
            (char32_t{b0} & 0x0F) << 12 | (char32_t{at(1)} & 0x3F) << 6 | (char32_t{at(2)} & 0x3F);
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4 || !IsContinuation(at(1)) || !IsContinuation(at(2)) || !IsContinuation(at(3)))
            return 0;
        if (b0 == 0xF0 && at(1) < 0x90) return 0;   // overlong
        if (b0 == 0xF4 && at(1) >= 0x90) return 0;  // above U+10FFFF
        out = (char32_t{b0} & 0x07) << 18 | (char32_t{at(1)} & 0x3F) << 12 |
              (char32_t{at(2)} & 0x3F) << 6 | (char32_t{at(3)} & 0x3F);
        return 4;
    }
    return 0;
}

void AppendUtf8(std::string& out, char32_t c) {
    auto put = [&](char32_t v) { out.push_back(static_cast<char>(static_cast<unsigned char>(v))); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::wstring PathBytesToWide(std::string_view bytes) {
    static_assert(sizeof(wchar_t) == 2, "wide paths are UTF-16 here");
    std::wstring wide;
    wide.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t c = 0;
        const std::size_t n = DecodeOne(bytes, i, c);
        if (n == 0) {
            wide.push_back(kReplacement);  // not UTF-8: names no file Windows can hold
            i += 1;
            continue;
        }
        i += n;
        if (c >= 0x10000) {
            c -= 0x10000;
            wide.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
            wide.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
        } else {
            wide.push_back(static_cast<wchar_t>(c));
        }
    }
    return wide;
}

std::optional<std::string> WideToPathBytes(std::wstring_view wide) {
    std::string bytes;
    bytes.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t c = static_cast<char16_t>(wide[i]);
        if (c == 0) return std::nullopt;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
            const char32_t low = static_cast<char16_t>(wide[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        AppendUtf8(bytes, c);  // an unpaired surrogate as its own three bytes
    }
    return bytes;
}

std::wstring SystemPath(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return L"";
    const std::wstring wide = PathBytesToWide(path);
    if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return L"";
    std::vector<wchar_t> full(needed + 1);
    const DWORD length = GetFullPathNameW(wide.c_str(), needed + 1, full.data(), nullptr);
    if (length == 0 || length > needed) return L"";
    const std::wstring absolute(full.data(), length);
    if (absolute.rfind(L"\\\\.\\", 0) == 0) return absolute;  // a device: left as named
    if (absolute.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + absolute.substr(2);
    return L"\\\\?\\" + absolute;
}

void SetErrnoFromLastError() {
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_INVALID_DRIVE:
            errno = ENOENT;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            errno = EACCES;
            break;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            errno = EEXIST;
            break;
        case ERROR_DIRECTORY:
            errno = ENOTDIR;
            break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            errno = ENOSPC;
            break;
        case ERROR_DIR_NOT_EMPTY:
            errno = ENOTEMPTY;
            break;
        case ERROR_FILENAME_EXCED_RANGE:
            errno = ENAMETOOLONG;
            break;
        default:
            errno = EIO;
            break;
    }
}

std::FILE* StreamOfHandle(void* handle, bool writing) {
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle),
                                   _O_BINARY | (writing ? _O_WRONLY : _O_RDONLY));
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, writing ? "wb" : "rb");
    if (stream == nullptr) _close(fd);
    return stream;
}

std::FILE* wfopen(const std::wstring& path, const char* mode) {
    // Read-only opens only: the library reads evidence, never writes it. Other readers and
    // writers are not locked out.
    if (std::strcmp(mode, "rb") != 0 && std::strcmp(mode, "r") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    const std::optional<std::string> bytes = WideToPathBytes(path);
    if (!bytes || bytes->empty()) {
        errno = bytes ? ENOENT : EINVAL;
        return nullptr;
    }
    const std::wstring system = SystemPath(*bytes);
    if (system.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    HANDLE file = CreateFileW(system.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return nullptr;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        errno = EINVAL;
        return nullptr;
    }
    return StreamOfHandle(file, false);
}

}  // namespace platform
