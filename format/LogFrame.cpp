/*
 * Folds word pairs into the caller's two running sums, so successive calls continue one chain.
 */
#include "format/LogFrame.h"

void WalChecksum(const unsigned char* bytes, std::size_t size, bool bigEndianWords,
                 std::uint32_t s[2]) {
    ByteReader::Cursor at = ByteReader(bytes, size).At(0);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint32_t w0 = bigEndianWords ? at.U32() : at.U32Little();
        const std::uint32_t w1 = bigEndianWords ? at.U32() : at.U32Little();
        s[0] += w0 + s[1];
        // Needs the s[0] just updated: from zeros, words 1 and 2 give 1, then 3.
        s[1] += w1 + s[0];
    }
}
