/*
 * Judges whether a run of bytes is random, from how evenly its byte values are spread, or holds
 * CREATE statements, by a plain substring search.
 */
#include "recovery/extended/PageContent.h"

#include <array>
#include <cmath>
#include <string>
#include <string_view>

double ByteEntropy(const unsigned char* p, std::size_t n) {
    if (n == 0) return 0;
    std::array<std::size_t, 256> counts{};
    for (std::size_t i = 0; i < n; ++i) ++counts[p[i]];
    double entropy = 0;
    const double total = static_cast<double>(n);
    for (const std::size_t count : counts) {
        // A value that never occurs must be skipped: 0 times log2(0) is NaN and would spoil the
        // sum. Two values in equal shares give 1 bit, all 256 in equal shares give 8.
        if (count == 0) continue;
        const double share = static_cast<double>(count) / total;
        entropy -= share * std::log2(share);
    }
    return entropy;
}

bool HoldsSchemaSql(const unsigned char* p, std::size_t n, int encoding) {
    // SQLite keeps the statement's first keywords as "CREATE TABLE", "CREATE INDEX", "CREATE
    // UNIQUE INDEX", "CREATE VIEW", "CREATE TRIGGER", "CREATE VIRTUAL TABLE" (or TEMP ...).
    static const char* const kKinds[] = {"TABLE ",   "INDEX ",   "UNIQUE ", "VIEW ",
                                         "TRIGGER ", "VIRTUAL ", "TEMP "};
    const std::string_view bytes(reinterpret_cast<const char*>(p), n);
    for (const char* kind : kKinds) {
        const std::string ascii = std::string("CREATE ") + kind;
        std::string word;
        for (const char c : ascii) {
            // An ASCII letter in UTF-16 carries a zero byte, before it in big-endian (00 43 for
            // C), after it in little-endian (43 00).
            if (encoding == 3) word.push_back('\0');
            word.push_back(c);
            if (encoding == 2) word.push_back('\0');
        }
        if (bytes.find(word) != std::string_view::npos) return true;
    }
    return false;
}

bool LooksLikeNoise(const unsigned char* p, std::size_t n, int encoding) {
    return ByteEntropy(p, n) >= kRandomEntropy || HoldsSchemaSql(p, n, encoding);
}
