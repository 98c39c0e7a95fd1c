#include "platform/WidePath.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/File.h"

namespace platform {
namespace {

constexpr char32_t kEscapeBase = 0xDC00;  // U+DC80..U+DCFF stand for the bytes 0x80..0xFF

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one well-formed UTF-8 sequence at bytes[i]; returns its length, or 0 when the bytes
// there are not one (overlong forms, encoded surrogates and values above U+10FFFF included).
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
        if (b0 == 0xE0 && at(1) < 0xA0) return 0;   // overlong
        if (b0 == 0xED && at(1) >= 0xA0) return 0;  // U+D800..U+DFFF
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
    std::wstring wide;
    wide.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t c = 0;
        const std::size_t n = DecodeOne(bytes, i, c);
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
        AppendUtf8(bytes, c);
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
