#include "parser/PositionMarks.h"

#include <algorithm>

#include "format/Varint.h"
#include "parser/PagePaser.h"

namespace {

constexpr std::size_t kBlock = 64;

// 64 bytes of 0 or 1 as one word, byte j as bit j: eight bytes at a time are gathered into the
// top byte of a product (no two partial products meet, as every byte is 0 or 1).
std::uint64_t Pack(const unsigned char* bits) {
    std::uint64_t word = 0;
    for (std::size_t k = 0; k < 8; ++k) {
        std::uint64_t eight = 0;
        for (std::size_t j = 0; j < 8; ++j) eight |= std::uint64_t{bits[8 * k + j]} << (8 * j);
        word |= ((eight * 0x0102040810204080u) >> 56) << (8 * k);
    }
    return word;
}

// The class bits (low, high) of a serial type as the generic decoder reads it: NULL for NULL,
// the constants 0 and 1 and the reserved types; none (false) for a blob or text whose size
// does not fit, which the search then tests closely.
bool ClassOfSerialType(std::uint64_t serialType, unsigned char& low, unsigned char& high) {
    const FieldCandidate candidate = CPagePaser::ClassifySerialType(serialType);
    if (candidate.size < 0) return false;
    low = candidate.type == ValueType::Int || candidate.type == ValueType::Text ? 1 : 0;
    high = candidate.type == ValueType::Blob || candidate.type == ValueType::Text ? 1 : 0;
    return true;
}

// Classes position `p`, one of whose first four bytes is from 0x80, as the search's test reads
// it: a complete cell's start (ReadCellStart), then the first serial type when it stands well
// inside the page.
// Clears `always` when no cell qualifies, so that the position is left untested; keeps it when
// the serial type is not read.
void ClassifyLongVarints(const unsigned char* page, std::int64_t pageSize, std::int64_t p,
                         unsigned char& always, unsigned char& qualifies, unsigned char& low,
                         unsigned char& high) {
    const CellStart cell = ReadCellStart(page, pageSize, p);
    if (!cell.qualifies) {
        always = 0;
        return;
    }
    const std::int64_t typesAt = cell.typesAt(p);
    if (typesAt + 10 > pageSize) return;
    const unsigned char* end = page + pageSize;
    const Varint serialType = GetVarint(page + typesAt, end);
    if (serialType.width == 0 || !ClassOfSerialType(serialType.value, low, high)) return;
    always = 0;
    qualifies = 1;
}

}  // namespace

CellStart ReadCellStart(const unsigned char* page, std::int64_t pageSize, std::int64_t p) {
    const unsigned char* end = page + pageSize;
    const Varint payloadLength = GetVarint(page + p, end);
    const Varint rowid = GetVarint(page + p + payloadLength.width, end);
    const Varint headerLength = GetVarint(page + p + payloadLength.width + rowid.width, end);
    const auto size = static_cast<std::uint64_t>(pageSize);
    CellStart cell;
    cell.qualifies = payloadLength.width != 0 && rowid.width != 0 && headerLength.width != 0 &&
                     payloadLength.value >= 8 && payloadLength.value < size && rowid.value >= 1 &&
                     rowid.value <= 100000 && headerLength.value >= 1 && headerLength.value <= size;
    cell.payloadLengthWidth = payloadLength.width;
    cell.rowidWidth = rowid.width;
    cell.headerLengthWidth = headerLength.width;
    return cell;
}

// A position p is classed from its first four bytes b0..b3, in the terms of the search's test
// (CPagePaser::TestPosition, SurelyRejected):
//   always     b0 = b1 = 0 (a freeblock header or zeros);
//   long       a byte of the four from 0x80: a varint longer than a byte, classed by
//              ClassifyLongVarints;
//   qualifies  one-byte payload length b0 >= 8, rowid b1 >= 1 and header length b2 >= 1;
//   class      of the first serial type b3: NULL (0, 8 to 11), integer (1 to 7), blob (even
//              from 12), text (odd from 13).
// Written without branches, so that the compiler can work on many positions at once.
void ClassifyPositions(const unsigned char* page, std::int64_t pageSize, std::int64_t offset,
                       std::int64_t region, PositionClasses& classes) {
    const std::int64_t count = std::max<std::int64_t>(region - 10, 0);
    classes.count = static_cast<std::size_t>(count);
    const std::size_t blocks = (classes.count + kBlock - 1) / kBlock;
    classes.words.assign(blocks * PositionClasses::kWordsPerBlock, 0);
    // A serial type is read only well inside the page.
    const std::int64_t last = std::clamp<std::int64_t>(pageSize - 13 - offset, 0, count);
    const unsigned char* at = page + offset;
    for (std::size_t block = 0; block < blocks; ++block) {
        unsigned char always[kBlock] = {};
        unsigned char longVarints[kBlock] = {};
        unsigned char qualifies[kBlock] = {};
        unsigned char low[kBlock] = {};
        unsigned char high[kBlock] = {};
        const auto base = static_cast<std::int64_t>(block * kBlock);
        const std::int64_t classed = std::clamp<std::int64_t>(last - base, 0, kBlock);
        const std::int64_t visited = std::min<std::int64_t>(count - base, kBlock);
        const unsigned char* from = at + base;
        for (std::int64_t j = 0; j < classed; ++j) {
            const unsigned b0 = from[j];
            const unsigned b1 = from[j + 1];
            const unsigned b2 = from[j + 2];
            const unsigned b3 = from[j + 3];
            const unsigned zeroPair = (b0 | b1) == 0 ? 1u : 0u;
            const unsigned longVarint = ((b0 | b1 | b2 | b3) >> 7) & (zeroPair ^ 1u);
            const unsigned isInt = b3 - 1u <= 6u ? 1u : 0u;
            const unsigned blobOrText = b3 >= 12 ? 1u : 0u;
            always[j] = static_cast<unsigned char>(zeroPair | longVarint);
            longVarints[j] = static_cast<unsigned char>(longVarint);
            qualifies[j] = static_cast<unsigned char>((b0 >= 8 ? 1u : 0u) & (b1 != 0 ? 1u : 0u) &
                                                      (b2 != 0 ? 1u : 0u));
            low[j] = static_cast<unsigned char>(isInt | (blobOrText & b3));
            high[j] = static_cast<unsigned char>(blobOrText);
        }
        for (std::int64_t j = 0; j < classed; ++j) {
            if (longVarints[j] == 0) continue;
            qualifies[j] = 0;
            ClassifyLongVarints(page, pageSize, offset + base + j, always[j], qualifies[j], low[j],
                                high[j]);
        }
        for (std::int64_t j = classed; j < visited; ++j) always[j] = 1;
        std::uint64_t* words = classes.words.data() + block * PositionClasses::kWordsPerBlock;
        words[0] = Pack(always);
        words[1] = Pack(qualifies);
        words[2] = Pack(low);
        words[3] = Pack(high);
    }
}

// SurelyRejected lets a one-byte first serial type through when it is NULL (always, unless
// every decode is rejected) or of the class the first column admits; a NULL first column
// admits every class.
void MarkPositions(const PositionClasses& classes, ValueType firstCode, bool rejectAll,
                   std::vector<std::uint64_t>& marks) {
    const std::uint64_t all = ~std::uint64_t{0};
    const std::uint64_t anyOk = !rejectAll && firstCode == ValueType::Null ? all : 0;
    const std::uint64_t nullOk = rejectAll ? 0 : all;
    const std::uint64_t intOk = !rejectAll && firstCode == ValueType::Int ? all : 0;
    const std::uint64_t blobOk = !rejectAll && firstCode == ValueType::Blob ? all : 0;
    const std::uint64_t textOk = !rejectAll && firstCode == ValueType::Text ? all : 0;
    const std::size_t blocks = classes.words.size() / PositionClasses::kWordsPerBlock;
    marks.resize(blocks);
    for (std::size_t block = 0; block < blocks; ++block) {
        const std::uint64_t* words = classes.words.data() + block * PositionClasses::kWordsPerBlock;
        const std::uint64_t low = words[2];
        const std::uint64_t high = words[3];
        const std::uint64_t admitted = anyOk | (nullOk & ~high & ~low) | (intOk & ~high & low) |
                                       (blobOk & high & ~low) | (textOk & high & low);
        marks[block] = words[0] | (words[1] & admitted);
    }
}

std::size_t NextMarkedPosition(const std::vector<std::uint64_t>& marks, std::size_t from,
                               std::size_t count) {
    std::size_t block = from / kBlock;
    if (from >= count || block >= marks.size()) return count;
    std::uint64_t bits = marks[block] & (~std::uint64_t{0} << (from % kBlock));
    while (bits == 0) {
        if (++block >= marks.size()) return count;
        bits = marks[block];
    }
#if defined(__GNUC__)
    const auto bit = static_cast<std::size_t>(__builtin_ctzll(bits));
#else
    std::size_t bit = 0;
    while ((bits & 1u) == 0) bits >>= 1, ++bit;
#endif
    return std::min(block * kBlock + bit, count);
}
