/*
 * Compares two texts byte by byte through a fold that consults no locale.
 */
#include "platform/AsciiCase.h"

namespace platform {
namespace {

int FoldAscii(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 'A' && byte <= 'Z') ? byte + ('a' - 'A') : byte;
}

}  // namespace

int stricmp(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const int ca = FoldAscii(*a);
        const int cb = FoldAscii(*b);
        // Equal zero bytes end both texts, so "ab" against "AB" gives 0.
        if (ca != cb || ca == 0) return ca - cb;
    }
}

}  // namespace platform
