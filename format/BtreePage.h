// A b-tree page of a SQLite database, its header read once, as SQLite's btreeInitPage fills a
// MemPage, and then asked: its kind, cell pointers, unallocated gap, freeblock chain and the
// local payload rule of its cells.
//
// b-tree page header, at the page's header offset (big-endian). SQLite reads it at 100 on
// page 1, behind the database header, and at 0 on every other page:
//   0  1  page type: 2 interior index, 5 interior table, 10 leaf index, 13 leaf table
//   1  2  offset of the first freeblock, 0 for none
//   3  2  number of cells
//   5  2  start of the cell content area; 0 stands for 65536
//   7  1  number of fragmented free bytes in the content area
//   8  4  right-most child page (interior pages only)
// The header takes 8 bytes on leaf pages and 12 on interior pages. The cell-pointer array
// follows it, one 2-byte page offset per cell, in key order. The unallocated gap runs from the
// end of that array to the content start; the content area holds the cells and, between them,
// freeblocks and fragments of fewer than 4 bytes.
//
// Freeblock header, at the freeblock's offset within the page (big-endian):
//   0  2  offset of the next freeblock in the chain, 0 for the last
//   2  2  size of this freeblock in bytes, header included
// SQLite keeps the chain in increasing order of offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

#include "format/ByteReader.h"

// One freeblock of a page's chain, as its header stands.
struct Freeblock {
    std::size_t offset = 0;  // of the freeblock within the page
    std::uint16_t next = 0;  // offset of the next freeblock, 0 for the last
    std::uint16_t size = 0;  // as stored, header included

    // The freeblock whose header is at `offset` of `page`; nothing when its 4 bytes do not lie
    // in the page. Inline: the extended recovery asks it at every offset it searches.
    static std::optional<Freeblock> At(const ByteReader& page, std::size_t offset) {
        const std::optional<std::uint16_t> next = page.U16(offset);
        const std::optional<std::uint16_t> size = page.U16(offset + 2);
        if (!next || !size) return std::nullopt;
        return Freeblock{offset, *next, *size};
    }
};

// The freeblocks of a chain, in chain order, as a forward range. The chain is followed only
// forwards: a block whose next offset is not after its own is the last, and so is a block
// whose successor's header would leave the page. It therefore ends on any input, after at most
// one block per byte of the page.
class FreeblockChain {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Freeblock;
        using difference_type = std::ptrdiff_t;
        using pointer = const Freeblock*;
        using reference = const Freeblock&;

        iterator() = default;
        reference operator*() const { return block_; }
        pointer operator->() const { return &block_; }
        iterator& operator++();
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const iterator& other) const {
            return done_ == other.done_ && (done_ || block_.offset == other.block_.offset);
        }
        bool operator!=(const iterator& other) const { return !(*this == other); }

    private:
        friend class FreeblockChain;
        iterator(ByteReader page, std::optional<Freeblock> first);

        ByteReader page_{nullptr, 0};
        Freeblock block_;
        bool done_ = true;
    };

    // The chain of `page` from the freeblock at `first` (0: no chain), read only when it
    // stands at `from` or later.
    FreeblockChain(ByteReader page, std::size_t first, std::size_t from)
        : page_(page), first_(first), from_(from) {}

    iterator begin() const;
    iterator end() const { return iterator(); }

private:
    ByteReader page_;
    std::size_t first_;
    std::size_t from_;
};

// SQLite's rule for the payload bytes a cell keeps in its page (U, the usable size, is the page
// size less the bytes reserved at the end of every page):
//   maxLocal = U - 35 on table leaves, (U - 12) * 64 / 255 - 23 on index pages
//   minLocal = (U - 12) * 32 / 255 - 23
// A payload of P <= maxLocal bytes is kept whole. A larger one keeps K = minLocal + (P -
// minLocal) % (U - 4) bytes when K <= maxLocal, else minLocal, and the page number of its
// first overflow page follows those bytes (4 bytes). Each overflow page holds the next one's
// number (4 bytes, 0 on the last) and U - 4 payload bytes. Table interior cells hold no payload.
class PayloadRule {
public:
    static PayloadRule TableLeaf(std::uint32_t usableSize) {
        const std::int64_t u = usableSize;
        return PayloadRule(u, u - 35, MinLocal(u));
    }
    static PayloadRule Index(std::uint32_t usableSize) {
        const std::int64_t u = usableSize;
        return PayloadRule(u, (u - 12) * 64 / 255 - 23, MinLocal(u));
    }

    std::int64_t maxLocal() const { return maxLocal_; }
    std::int64_t minLocal() const { return minLocal_; }
    // The payload bytes of an overflow page.
    std::int64_t overflowPageBytes() const { return usable_ - 4; }

    // Whether a payload of `payload` bytes continues on overflow pages.
    bool Spills(std::int64_t payload) const { return payload > maxLocal_; }
    // The bytes of a payload of `payload` bytes its cell keeps in the page.
    std::int64_t LocalSize(std::int64_t payload) const;
    // Where the first overflow page's number stands, for a payload of `payload` bytes that
    // begins at page offset `payloadAt`; -1 when the payload does not spill.
    std::int64_t OverflowPointerAt(std::int64_t payloadAt, std::int64_t payload) const {
        return Spills(payload) ? payloadAt + LocalSize(payload) : -1;
    }

private:
    PayloadRule(std::int64_t usable, std::int64_t maxLocal, std::int64_t minLocal)
        : usable_(usable), maxLocal_(maxLocal), minLocal_(minLocal) {}
    static std::int64_t MinLocal(std::int64_t usable) { return (usable - 12) * 32 / 255 - 23; }

    std::int64_t usable_;
    std::int64_t maxLocal_;
    std::int64_t minLocal_;
};

class BtreePage {
public:
    // The page types; Other for a byte that is none of them.
    enum class Kind : std::uint8_t {
        Other = 0,
        IndexInterior = 2,
        TableInterior = 5,
        IndexLeaf = 10,
        TableLeaf = 13,
    };

    // Where SQLite reads the b-tree header of page `pageNo`: behind the database header on
    // page 1, at the start of every other page.
    static constexpr std::size_t HeaderOffsetOf(std::int64_t pageNo) {
        return pageNo == 1 ? 100 : 0;
    }

    // The page of `size` bytes at `page`, its header read at `headerOffset`.
    BtreePage(const unsigned char* page, std::size_t size, std::size_t headerOffset);

    // Whether the 8 bytes every b-tree header begins with lie in the buffer. Every field of a
    // header that does not reads 0; an interior page's right child reads 0 when its 4 bytes do
    // not lie in the buffer (a header cut short at the end of a file).
    bool ok() const { return ok_; }

    const ByteReader& bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    std::size_t headerOffset() const { return headerOffset_; }

    std::uint8_t type() const { return type_; }
    Kind kind() const;
    bool isBtree() const { return kind() != Kind::Other; }
    bool isInterior() const { return type_ == 2 || type_ == 5; }
    bool isLeaf() const { return type_ == 10 || type_ == 13; }
    bool isTable() const { return type_ == 5 || type_ == 13; }
    bool isIndex() const { return type_ == 2 || type_ == 10; }
    // 12 on interior pages, 8 on every other (a leaf, or a byte that is no page type).
    std::size_t headerSize() const { return isInterior() ? 12 : 8; }

    std::uint16_t firstFreeblock() const { return firstFreeblock_; }
    std::uint16_t cellCount() const { return cellCount_; }
    // The content start as stored: 0 on a page whose content area begins at 65536.
    std::uint16_t contentStartField() const { return contentStart_; }
    // The content start, 0 read as 65536.
    std::uint32_t contentStart() const { return contentStart_ == 0 ? 65536u : contentStart_; }
    std::uint8_t fragmentedBytes() const { return fragmented_; }
    // The right-most child of an interior page; 0 on every other page.
    std::uint32_t rightChild() const { return rightChild_; }

    // The page offset of the cell-pointer array, and of its end as the cell count gives it
    // (which may lie past the page on a damaged one).
    std::size_t cellPointersAt() const { return headerOffset_ + headerSize(); }
    std::int64_t cellPointersEnd() const {
        return static_cast<std::int64_t>(cellPointersAt()) + 2 * std::int64_t{cellCount_};
    }
    // The cell pointers that lie in the page: the cell count, or fewer when the array would run
    // past the page's end.
    std::size_t cellPointerCount() const;
    // Cell pointer `i`, for i below cellPointerCount(); 0 otherwise.
    std::uint16_t CellPointer(std::size_t i) const;

    // The unallocated gap: from the end of the cell-pointer array to the content start.
    // `gapStart` may lie past the page, and past `gapEnd`, on a damaged page.
    std::int64_t gapStart() const { return cellPointersEnd(); }
    std::int64_t gapEnd() const { return contentStart(); }

    // The freeblock chain from the header's first freeblock. SQLite keeps freeblocks in the
    // content area, after the cell-pointer array: the chain is read only when its first block
    // stands at `from` or later (by default the end of the array).
    FreeblockChain Freeblocks() const;
    FreeblockChain Freeblocks(std::size_t from) const {
        return FreeblockChain(bytes_, firstFreeblock_, from);
    }

    // The payload rule of this page's cells; nothing on a table interior page or a page of no
    // b-tree type, whose cells hold no payload.
    std::optional<PayloadRule> Payload(std::uint32_t usableSize) const;

private:
    ByteReader bytes_;
    std::size_t headerOffset_;
    bool ok_ = false;
    std::uint8_t type_ = 0;
    std::uint16_t firstFreeblock_ = 0;
    std::uint16_t cellCount_ = 0;
    std::uint16_t contentStart_ = 0;
    std::uint8_t fragmented_ = 0;
    std::uint32_t rightChild_ = 0;
};
