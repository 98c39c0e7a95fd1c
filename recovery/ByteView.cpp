/*
 * Breaks a database page image into labelled byte ranges, either for the whole page or for the one
 * cell or freeblock at an offset. PageParts chooses a reading from the page's role and its own
 * header, then sorts what the helpers appended; CellParts follows a single cell field by field, in
 * reading order. Both work on images that may be damaged, so lengths are clipped to the page and a
 * failed read ends the walk but keeps the parts already found. Nothing is kept between calls, and
 * the parts hold offsets rather than pointers into the image.
 */
#include "recovery/ByteView.h"

#include <algorithm>

#include "format/BtreeCell.h"
#include "format/BtreePage.h"
#include "format/DatabaseHeader.h"
#include "format/FreelistTrunk.h"
#include "format/SerialType.h"

namespace {

// The b-tree header's fields (format/BtreePage.h has their table) at `header`.
void HeaderParts(const BtreePage& page, std::vector<BytePart>& parts) {
    // Offsets count from the start of the page, not of the header: with the header at 100, as on
    // page 1, the cell count is at 103 and the right child at 108.
    const auto at = static_cast<std::int64_t>(page.headerOffset());
    parts.push_back({DBSALVAGE_PART_PAGE_TYPE, -1, at, 1, page.type()});
    parts.push_back({DBSALVAGE_PART_FIRST_FREEBLOCK, -1, at + 1, 2, page.firstFreeblock()});
    parts.push_back({DBSALVAGE_PART_CELL_COUNT, -1, at + 3, 2, page.cellCount()});
    parts.push_back({DBSALVAGE_PART_CONTENT_START, -1, at + 5, 2, page.contentStart()});
    parts.push_back({DBSALVAGE_PART_FRAGMENTED, -1, at + 7, 1, page.fragmentedBytes()});
    // Only interior pages have a right child; on a leaf the cell pointers begin at these bytes. A
    // page that ends before the field gives no part.
    if (page.isInterior() && page.bytes().Contains(page.headerOffset() + 8, 4)) {
        parts.push_back({DBSALVAGE_PART_RIGHT_CHILD, -1, at + 8, 4, page.rightChild()});
    }
}

void BtreeParts(const BtreePage& page, std::vector<BytePart>& parts) {
    HeaderParts(page, parts);
    const auto pointers = static_cast<std::int64_t>(page.cellPointersAt());
    for (std::size_t i = 0; i < page.cellPointerCount(); ++i) {
        parts.push_back({DBSALVAGE_PART_CELL_POINTER, static_cast<int>(i),
                         pointers + 2 * static_cast<std::int64_t>(i), 2, page.CellPointer(i)});
    }
    const auto size = static_cast<std::int64_t>(page.size());
    // The gap's end is clipped to the page, and a page whose pointers meet or pass its content
    // gets no gap part.
    const std::int64_t gapEnd = std::min<std::int64_t>(page.gapEnd(), size);
    if (page.gapStart() < gapEnd) {
        parts.push_back({DBSALVAGE_PART_GAP, -1, page.gapStart(), gapEnd - page.gapStart(), 0});
    }
    const std::int64_t arrayEnd = std::min(page.cellPointersEnd(), size);
    for (const Freeblock& block : page.Freeblocks(static_cast<std::size_t>(arrayEnd))) {
        const auto at = static_cast<std::int64_t>(block.offset);
        parts.push_back({DBSALVAGE_PART_FREEBLOCK_NEXT, -1, at, 2, block.next});
        parts.push_back({DBSALVAGE_PART_FREEBLOCK_SIZE, -1, at + 2, 2, block.size});
        // The size field may run past the page, so the end is clipped. A block at 4000 of size 200
        // on a 4096-byte page ends at 4096 and gives 92 bytes from 4004; a block of size 4 is all
        // header and gives no bytes part.
        const std::int64_t end = std::min<std::int64_t>(at + block.size, size);
        if (end > at + 4)
            parts.push_back({DBSALVAGE_PART_FREEBLOCK_BYTES, -1, at + 4, end - at - 4, 0});
    }
}

void TrunkParts(const unsigned char* bytes, std::size_t size, std::vector<BytePart>& parts) {
    if (size < FreelistTrunk::kLeavesAt) return;
    const FreelistTrunk trunk(bytes, size);
    parts.push_back({DBSALVAGE_PART_NEXT_TRUNK, -1, 0, 4, trunk.next()});
    // The part shows the count field as stored, while the loop below goes by leafCount().
    parts.push_back({DBSALVAGE_PART_LEAF_COUNT, -1, 4, 4, trunk.leafCountField()});
    for (std::uint32_t i = 0; i < trunk.leafCount(); ++i) {
        parts.push_back({DBSALVAGE_PART_LEAF_PAGE, static_cast<int>(i),
                         static_cast<std::int64_t>(FreelistTrunk::kLeavesAt) + 4 * std::int64_t{i},
                         4, trunk.Leaf(i)});
    }
}

// Reads a varint at the cursor as part `kind`; false when it leaves the page.
bool VarintPart(ByteReader::Cursor& at, int kind, int index, std::vector<BytePart>& parts,
                std::uint64_t* value = nullptr) {
    // The varint's length is how far the cursor moved: bytes 81 00 (hex) at offset 100 give a part
    // of length 2 and number 128. On failure no part is added and `value` is left alone. The
    // number is stored signed, so a negative rowid shows as negative.
    const auto from = static_cast<std::int64_t>(at.offset());
    const std::uint64_t v = at.VarintValue();
    if (!at) return false;
    parts.push_back({kind, index, from, static_cast<std::int64_t>(at.offset()) - from,
                     static_cast<std::int64_t>(v)});
    if (value != nullptr) *value = v;
    return true;
}

// The record whose header begins at page offset `at` and whose local part ends at `localEnd`.
void RecordParts(const ByteReader& bytes, std::int64_t at, std::int64_t localEnd,
                 std::vector<BytePart>& parts) {
    // A reader cut at `localEnd` keeps the header's varints from running on into the bytes after
    // the record's local part.
    const ByteReader local(bytes.data(), static_cast<std::size_t>(localEnd));
    ByteReader::Cursor header = local.At(static_cast<std::size_t>(at));
    std::uint64_t headerLength = 0;
    if (!VarintPart(header, DBSALVAGE_PART_HEADER_LENGTH, -1, parts, &headerLength)) return;
    // The header length counts its own varint, so the values begin that many bytes after `at`. The
    // cap keeps a wild length from overflowing the sum.
    const std::int64_t headerEnd =
        at + static_cast<std::int64_t>(std::min<std::uint64_t>(headerLength, 65536));
    std::vector<std::uint64_t> types;
    while (static_cast<std::int64_t>(header.offset()) < std::min(headerEnd, localEnd)) {
        std::uint64_t type = 0;
        if (!VarintPart(header, DBSALVAGE_PART_SERIAL_TYPE, static_cast<int>(types.size()), parts,
                        &type)) {
            return;
        }
        types.push_back(type);
    }
    // For a header at 200 of length 3 with types 1 and 23, the values start at 203: one byte
    // there, then a five-byte text at 204. If the local part ended at 206, the text's part would
    // be cut to two bytes.
    std::int64_t value = headerEnd;
    for (std::size_t i = 0; i < types.size() && value < localEnd; ++i) {
        const std::int64_t length = std::min(SerialTypeSize(types[i]), localEnd - value);
        // The part's number is the serial type, not the decoded value, so a reader of the part can
        // tell how to interpret its bytes.
        parts.push_back({DBSALVAGE_PART_VALUE, static_cast<int>(i), value, length,
                         static_cast<std::int64_t>(types[i])});
        value += length;
    }
}

}  // namespace

std::vector<BytePart> PageParts(const unsigned char* bytes, std::size_t size, std::int64_t pageNo,
                                PageRole role) {
    std::vector<BytePart> parts;
    if (pageNo == 1 && size >= DatabaseHeader::kSize) {
        parts.push_back({DBSALVAGE_PART_DATABASE_HEADER, -1, 0,
                         static_cast<std::int64_t>(DatabaseHeader::kSize), 0});
    }
    // The role has to decide this before any header is looked at: a trunk has no page type byte,
    // and its first byte belongs to the next trunk's number.
    if (role == PageRole::FreelistTrunk) {
        TrunkParts(bytes, size, parts);
    } else {
        const BtreePage page(bytes, size, BtreePage::HeaderOffsetOf(pageNo));
        // A valid b-tree header wins over the overflow role. Pages of other roles, freed ones
        // included, also come this way and are explained if their old header still reads.
        if (page.ok() && page.isBtree()) {
            BtreeParts(page, parts);
        } else if (role == PageRole::Overflow && size >= 4) {
            parts.push_back({DBSALVAGE_PART_NEXT_OVERFLOW, -1, 0, 4,
                             ByteReader(bytes, size).U32(0).value_or(0)});
        }
    }
    // Parts are not appended strictly in page order, since the gap comes before the freeblocks.
    // The stable sort keeps parts at the same offset as they were added, so on page 1 the database
    // header stays ahead of anything else at 0.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const BytePart& a, const BytePart& b) { return a.at < b.at; });
    return parts;
}

std::vector<BytePart> CellParts(const unsigned char* bytes, std::size_t size, std::int64_t pageNo,
                                std::int64_t offset, std::uint32_t usableSize) {
    std::vector<BytePart> parts;
    const auto pageSize = static_cast<std::int64_t>(size);
    if (offset < 0 || offset >= pageSize) return parts;
    const BtreePage page(bytes, size, BtreePage::HeaderOffsetOf(pageNo));
    const bool btree = page.ok() && page.isBtree();
    if (btree) {
        const std::int64_t arrayEnd = std::min(page.cellPointersEnd(), pageSize);
        // Only an offset equal to a freeblock's start counts as that block; one inside a block is
        // read as a cell, which lets a deleted cell's remains be explained.
        for (const Freeblock& block : page.Freeblocks(static_cast<std::size_t>(arrayEnd))) {
            if (static_cast<std::int64_t>(block.offset) != offset) continue;
            parts.push_back({DBSALVAGE_PART_FREEBLOCK_NEXT, -1, offset, 2, block.next});
            parts.push_back({DBSALVAGE_PART_FREEBLOCK_SIZE, -1, offset + 2, 2, block.size});
            const std::int64_t end = std::min<std::int64_t>(offset + block.size, pageSize);
            if (end > offset + 4) {
                parts.push_back(
                    {DBSALVAGE_PART_FREEBLOCK_BYTES, -1, offset + 4, end - offset - 4, 0});
            }
            return parts;
        }
    }
    // A cell of the page's kind; on a page of no b-tree type (a freed page), a table leaf's.
    const std::uint8_t type = btree ? page.type() : 13;
    // Types 2 and 5 are interior index and table pages, 13 a table leaf; an index leaf, 10, sets
    // neither flag.
    const bool interior = type == 2 || type == 5;
    const bool table = type == 5 || type == 13;
    const ByteReader reader(bytes, size);
    ByteReader::Cursor at = reader.At(static_cast<std::size_t>(offset));
    if (interior) {
        const std::uint32_t child = at.U32();
        if (!at) return parts;
        parts.push_back({DBSALVAGE_PART_LEFT_CHILD, -1, offset, 4, child});
    }
    std::uint64_t payload = 0;
    // An interior table cell is just a child and a rowid, so the payload length is skipped for
    // type 5 and the walk ends after the rowid. Index cells have a payload but no rowid.
    if (type != 5 && !VarintPart(at, DBSALVAGE_PART_PAYLOAD_LENGTH, -1, parts, &payload)) {
        return parts;
    }
    if (table && !VarintPart(at, DBSALVAGE_PART_ROWID, -1, parts)) return parts;
    if (type == 5) return parts;
    const PayloadRule rule =
        table ? PayloadRule::TableLeaf(usableSize) : PayloadRule::Index(usableSize);
    // A damaged varint can hold up to 2^64 - 1, which would turn negative as a signed length, so
    // it is capped before the cast. The payload length part already added keeps the number as
    // read.
    const auto length = static_cast<std::int64_t>(
        std::min<std::uint64_t>(payload, static_cast<std::uint64_t>(BtreeCell::kMostPayload)));
    const auto payloadAt = static_cast<std::int64_t>(at.offset());
    // A payload too long for the page is kept only in part, and the record is walked no further
    // than that. With 4096 usable bytes, a table leaf's payload of 5000 keeps 908 bytes in the
    // page.
    const std::int64_t localEnd = std::min(payloadAt + rule.LocalSize(length), pageSize);
    RecordParts(reader, payloadAt, localEnd, parts);
    const std::int64_t pointer = rule.OverflowPointerAt(payloadAt, length);
    // A negative offset means the payload has no overflow. A pointer that would not lie wholly in
    // the page is left out.
    if (pointer >= 0 && reader.Contains(static_cast<std::size_t>(pointer), 4)) {
        parts.push_back({DBSALVAGE_PART_OVERFLOW_PAGE, -1, pointer, 4,
                         reader.U32(static_cast<std::size_t>(pointer)).value_or(0)});
    }
    return parts;
}
