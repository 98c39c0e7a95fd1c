#include "platform/WidePath.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/File.h"
#include "platform/Utf8.h"

namespace platform {
namespace {

constexpr char32_t kEscapeBase = 0xDC00;  // U+DC80..U+DCFF stand for the bytes 0x80..0xFF

}  // namespace

std::wstring PathBytesToWide(std::string_view bytes) {
    std::wstring wide;
    wide.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t c = 0;
        const std::size_t n = utf8::DecodeOne(bytes, i, false, c);
        if (n == 0) {
            c = kEscapeBase + static_cast<unsigned char>(bytes[i]);
            i += 1;
        } else {
            i += n;
        }
        wide.push_back(static_cast<wchar_t>(c));
    }
    return wide;
}

std::optional<std::string> WideToPathBytes(std::wstring_view wide) {
    static_assert(sizeof(wchar_t) == 4, "wide paths are UTF-32 here");
    std::string bytes;
    bytes.reserve(wide.size());
    for (const wchar_t w : wide) {
        const auto c = static_cast<char32_t>(w);
        if (c == 0 || c > 0x10FFFF) return std::nullopt;
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c < kEscapeBase + 0x80) return std::nullopt;  // not an escaped byte
            bytes.push_back(static_cast<char>(static_cast<unsigned char>(c - kEscapeBase)));
            continue;
        }
        utf8::Append(bytes, c);
    }
    return bytes;
}

std::FILE* wfopen(const std::wstring& path, const char* mode) {
    const std::optional<std::string> bytes = WideToPathBytes(path);
    if (!bytes || bytes->empty()) {
        errno = bytes ? ENOENT : EINVAL;
        return nullptr;
    }
    // A file opened to be read is opened as evidence is (File.h): never blocked by a FIFO, its
    // access time kept where the system allows, a private file reached by its name.
    if (std::strchr(mode, 'r') != nullptr && std::strpbrk(mode, "+wa") == nullptr) {
        File file = File::OpenForReading(*bytes);
        if (!file.ok()) {
            if (errno == 0) errno = EINVAL;
            return nullptr;
        }
        return file.IntoStream();
    }
    return std::fopen(bytes->c_str(), mode);
}

}  // namespace platform
