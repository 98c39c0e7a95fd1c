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

#include "platform/File.h"
#include "platform/Utf8.h"
#include "platform/WidePath.h"
#include "platform/WindowsPath.h"

namespace platform {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

}  // namespace

std::wstring PathBytesToWide(std::string_view bytes) {
    static_assert(sizeof(wchar_t) == 2, "wide paths are UTF-16 here");
    std::wstring wide;
    wide.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t c = 0;
        const std::size_t n = utf8::DecodeOne(bytes, i, true, c);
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
        utf8::Append(bytes, c);  // an unpaired surrogate as its own three bytes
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
    // Read-only opens only: the library reads evidence, never writes it.
    if (std::strcmp(mode, "rb") != 0 && std::strcmp(mode, "r") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    const std::optional<std::string> bytes = WideToPathBytes(path);
    if (!bytes || bytes->empty()) {
        errno = bytes ? ENOENT : EINVAL;
        return nullptr;
    }
    File file = File::OpenForReading(*bytes);
    return file.ok() ? file.IntoStream() : nullptr;
}

}  // namespace platform
