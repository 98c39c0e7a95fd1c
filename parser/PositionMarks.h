// Which positions of a searched region the generic record search (CPagePaser::
// ParserUnallocatedSpace) must test, in two steps:
//
//   PositionClasses  what the bytes at each position say whatever the table: two zero bytes or
//                    a varint longer than a byte among the first four (always tested), a
//                    complete cell's one-byte payload length, rowid and header length that
//                    qualify, and the value class of the one-byte first serial type after them;
//   MarkPositions    the positions one table must test: those always tested, and the qualifying
//                    ones whose first serial type the table's first column admits.
//
// The first step reads every byte of the region and is the same for every table, so the search
// of a page that several tables search (a freelist page) can keep it; the second is a few word
// operations per 64 positions. Bits are kept least significant first: position k of the region
// is bit k % 64 of word k / 64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "parser/FieldCandidate.h"

// The start of a complete cell as the search reads it at position p: payload length, rowid and
// header length varints, qualifying when 8 <= payload length < pageSize, 1 <= rowid <= 100000
// and 1 <= header length <= pageSize.
struct CellStart {
    bool qualifies = false;
    int payloadLengthWidth = 0;
    int rowidWidth = 0;
    int headerLengthWidth = 0;
    // Where the first serial type stands.
    std::int64_t typesAt(std::int64_t p) const {
        return p + payloadLengthWidth + rowidWidth + headerLengthWidth;
    }
};
CellStart ReadCellStart(const unsigned char* page, std::int64_t pageSize, std::int64_t p);

struct PositionClasses {
    // Per 64 positions, four words: always tested, qualifying cell, and the two bits of the
    // first serial type's class (0 NULL, 1 integer, 2 blob, 3 text).
    static constexpr std::size_t kWordsPerBlock = 4;
    std::vector<std::uint64_t> words;
    std::size_t count = 0;  // positions of the region the search visits

    std::size_t Bytes() const { return words.size() * sizeof(std::uint64_t); }
};

// Fills `classes` for the `region` bytes from `offset` of a page of `pageSize` bytes. The search
// visits the region's first region - 10 positions; a serial type is classed only well inside the
// page (13 bytes before its end), and every position past that is always tested.
void ClassifyPositions(const unsigned char* page, std::int64_t pageSize, std::int64_t offset,
                       std::int64_t region, PositionClasses& classes);

// The positions a table whose first column admits `firstCode` (ColumnCode(0)) must test, one bit
// each, into `marks`. `rejectAll`: the table has fewer than two typed columns, so no cell is
// decoded and only the positions always tested are marked.
void MarkPositions(const PositionClasses& classes, ValueType firstCode, bool rejectAll,
                   std::vector<std::uint64_t>& marks);

// The first marked position at or after `from`, or `count` when none is left.
std::size_t NextMarkedPosition(const std::vector<std::uint64_t>& marks, std::size_t from,
                               std::size_t count);
