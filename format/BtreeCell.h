// The fixed part of a cell of a b-tree page: its child, its payload length and rowid, and where
// its payload, local part and first overflow page number stand.
//
// Cells (varints unless a size is given):
//   table leaf      payload length P | rowid | payload | [first overflow page, 4]
//   table interior  left child page, 4 | rowid
//   index leaf      payload length P | payload | [first overflow page, 4]
//   index interior  left child page, 4 | payload length P | payload | [first overflow page, 4]
// The payload keeps its first bytes in the page by the page's payload rule (PayloadRule in
// format/BtreePage.h); the rest continues on overflow pages.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "format/BtreePage.h"

struct BtreeCell {
    // Payload lengths above this (more than SQLite's largest record, 10^9 bytes) are
    // misreadings; the local part of one is reckoned as for this length.
    static constexpr std::int64_t kMostPayload = std::int64_t{1} << 30;

    std::size_t offset = 0;       // of the cell within the page
    std::uint32_t leftChild = 0;  // interior pages; 0 on leaves
    std::uint64_t payload = 0;    // payload length as stored; 0 on table interior pages
    std::uint64_t rowid = 0;      // table pages; 0 on index pages
    std::size_t payloadAt = 0;    // page offset of the payload's first byte
    std::int64_t local = 0;       // payload bytes kept in the page
    // Where the first overflow page's number stands, -1 when the payload does not spill; the
    // number itself, 0 when it does not spill or its 4 bytes leave the page.
    std::int64_t overflowPointerAt = -1;
    std::uint32_t firstOverflow = 0;

    // The cell at page offset `offset` of `page`, whose pages have `usableSize` usable bytes;
    // nothing when its child number or its varints do not lie in the page.
    static std::optional<BtreeCell> Read(const BtreePage& page, std::size_t offset,
                                         std::uint32_t usableSize) {
        BtreeCell cell;
        cell.offset = offset;
        ByteReader::Cursor at = page.bytes().At(offset);
        if (page.isInterior()) cell.leftChild = at.U32();
        if (page.type() != 5) cell.payload = at.VarintValue();
        if (page.isTable()) cell.rowid = at.VarintValue();
        if (!at) return std::nullopt;
        cell.payloadAt = at.offset();
        const std::optional<PayloadRule> rule = page.Payload(usableSize);
        if (!rule) return cell;
        const auto payload = static_cast<std::int64_t>(
            std::min<std::uint64_t>(cell.payload, static_cast<std::uint64_t>(kMostPayload)));
        cell.local = rule->LocalSize(payload);
        cell.overflowPointerAt =
            rule->OverflowPointerAt(static_cast<std::int64_t>(cell.payloadAt), payload);
        if (cell.overflowPointerAt >= 0) {
            cell.firstOverflow =
                page.bytes().At(static_cast<std::size_t>(cell.overflowPointerAt)).U32();
        }
        return cell;
    }
};
