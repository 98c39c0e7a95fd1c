// Wide-character paths on a byte-path system.
//
// Database paths travel through the library as std::wstring (UTF-32 on Linux), while the kernel
// names files by bytes. Every byte path must survive the round trip, including names that are
// not valid UTF-8, so the conversion follows the surrogate-escape scheme: a byte that does not
// decode as part of a valid UTF-8 sequence becomes U+DC80..U+DCFF on the way in, and such a code
// point becomes its byte again on the way out. Hosts convert argv with PathBytesToWide so that
// their wide paths name the same files.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Bytes as the OS gives them -> wide path. Never fails.
std::wstring PathBytesToWide(std::string_view bytes);

// Wide path -> bytes for the OS. Empty when the text names no path: it holds a NUL, a surrogate
// outside U+DC80..U+DCFF, or a value above U+10FFFF.
std::optional<std::string> WideToPathBytes(std::wstring_view wide);

// Opens a file named by a wide path, as the Windows runtime's _wfopen does; `mode` is an fopen
// mode such as "rb". A mode that only reads opens the file through File::OpenForReading, so
// that what is not a regular file is refused. Null when the path cannot be converted or the file
// does not open.
std::FILE* wfopen(const std::wstring& path, const char* mode);

}  // namespace platform
