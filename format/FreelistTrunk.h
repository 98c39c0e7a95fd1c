// A trunk page of the freelist, the chain of pages a database no longer uses.
//
// Freelist trunk page (big-endian, 4 bytes each):
//   0  4  page number of the next trunk page, 0 for the last
//   4  4  number L of leaf page numbers on this trunk
//   8  4L the leaf page numbers
// A leaf page holds nothing the freelist needs: its bytes are what the page held before it was
// freed (SQLite does not clear it unless secure_delete is on).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "format/ByteReader.h"

class FreelistTrunk {
public:
    static constexpr std::size_t kLeavesAt = 8;

    // The trunk whose bytes are the `size` at `page`: a whole page, or as many of its first
    // bytes as a reader needs (the next trunk and the count are in the first 8).
    FreelistTrunk(const unsigned char* page, std::size_t size) : bytes_(page, size) {
        ByteReader::Cursor at = bytes_.At(0);
        next_ = at.U32();
        leafCountField_ = at.U32();
    }

    std::uint32_t next() const { return next_; }
    // The leaf count as stored; a damaged trunk may claim more than it holds.
    std::uint32_t leafCountField() const { return leafCountField_; }
    // How many leaf numbers the bytes hold after the count.
    std::uint32_t leafRoom() const {
        if (bytes_.size() < kLeavesAt) return 0;
        return static_cast<std::uint32_t>(
            std::min<std::size_t>((bytes_.size() - kLeavesAt) / 4, UINT32_MAX));
    }
    // The leaf numbers there are: the stored count, no more than the bytes hold.
    std::uint32_t leafCount() const { return std::min(leafCountField_, leafRoom()); }
    // Leaf number `i`, for i below leafCount(); 0 otherwise.
    std::uint32_t Leaf(std::size_t i) const {
        return i < leafCount() ? bytes_.At(kLeavesAt + 4 * i).U32() : 0;
    }

private:
    ByteReader bytes_;
    std::uint32_t next_ = 0;
    std::uint32_t leafCountField_ = 0;
};
