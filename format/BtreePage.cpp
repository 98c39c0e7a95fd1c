/*
 * Decodes a b-tree page header once and answers later questions from the stored fields, treating
 * each offset and count as possibly damaged. Cell pointers are cut to the page and the freeblock
 * chain only moves forwards. Pages, chains and iterators refer to the caller's buffer without
 * copying it, so that buffer must outlive them.
 */
#include "format/BtreePage.h"

#include <algorithm>

FreeblockChain::iterator::iterator(ByteReader page, std::optional<Freeblock> first)
    : page_(page), block_(first.value_or(Freeblock{})), done_(!first) {}

// With blocks at 200 and 300 whose next fields are 300 and 250, the walk ends after 300, because
// 250 would go back.
FreeblockChain::iterator& FreeblockChain::iterator::operator++() {
    if (done_) return *this;
    // Only forwards: a next offset at or before this block's (0 among them) ends the chain.
    const std::optional<Freeblock> next =
        block_.next > block_.offset ? Freeblock::At(page_, block_.next) : std::nullopt;
    if (next) {
        block_ = *next;
    } else {
        block_ = Freeblock{};
        done_ = true;
    }
    return *this;
}

FreeblockChain::iterator FreeblockChain::begin() const {
    // A first block inside the cell-pointer array would have pointers read as its header, so such
    // a chain counts as empty.
    if (first_ == 0 || first_ < from_) return end();
    return iterator(page_, Freeblock::At(page_, first_));
}

std::int64_t PayloadRule::LocalSize(std::int64_t payload) const {
    if (payload <= maxLocal_) return payload;
    // A usable size SQLite never has (below 5 bytes) must not divide by zero.
    const std::int64_t step = std::max<std::int64_t>(usable_ - 4, 1);
    // With 4096 usable bytes on a table leaf, 5000 bytes keep 489 + 4511 % 4092 = 908, and the
    // other 4092 fill one overflow page. For 4500 the sum is 4500, above the maximum of 4061, so
    // 489 stay.
    const std::int64_t surplus = minLocal_ + (payload - minLocal_) % step;
    return surplus <= maxLocal_ ? surplus : minLocal_;
}

BtreePage::BtreePage(const unsigned char* page, std::size_t size, std::size_t headerOffset)
    : bytes_(page, size), headerOffset_(headerOffset) {
    ByteReader::Cursor at = bytes_.At(headerOffset);
    type_ = at.U8();
    firstFreeblock_ = at.U16();
    cellCount_ = at.U16();
    contentStart_ = at.U16();
    fragmented_ = at.U8();
    // Taken before the right child is read, so a page cut within those 4 bytes still counts as ok.
    ok_ = at.ok();
    if (!ok_) {
        // A header cut short reads as no page: every field 0.
        type_ = 0;
        firstFreeblock_ = cellCount_ = contentStart_ = 0;
        fragmented_ = 0;
        return;
    }
    if (isInterior()) rightChild_ = at.U32();
}

BtreePage::Kind BtreePage::kind() const {
    switch (type_) {
        case 2:
        case 5:
        case 10:
        case 13:
            return static_cast<Kind>(type_);
        default:
            return Kind::Other;
    }
}

std::size_t BtreePage::cellPointerCount() const {
    const std::size_t at = cellPointersAt();
    // Without this test the unsigned subtraction below would wrap to a huge count.
    if (at > size()) return 0;
    return std::min<std::size_t>(cellCount_, (size() - at) / 2);
}

std::uint16_t BtreePage::CellPointer(std::size_t i) const {
    if (i >= cellPointerCount()) return 0;
    return bytes_.At(cellPointersAt() + 2 * i).U16();
}

FreeblockChain BtreePage::Freeblocks() const {
    // An array end past the page is cut to the page size, where no freeblock header fits, so the
    // chain comes out empty.
    const std::int64_t end = std::max<std::int64_t>(gapStart(), 0);
    return Freeblocks(
        static_cast<std::size_t>(std::min<std::int64_t>(end, static_cast<std::int64_t>(size()))));
}

std::optional<PayloadRule> BtreePage::Payload(std::uint32_t usableSize) const {
    switch (kind()) {
        case Kind::TableLeaf:
            return PayloadRule::TableLeaf(usableSize);
        case Kind::IndexLeaf:
        case Kind::IndexInterior:
            return PayloadRule::Index(usableSize);
        case Kind::TableInterior:
        case Kind::Other:
            break;
    }
    return std::nullopt;
}
