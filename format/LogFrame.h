// The write-ahead log: a header, then frames, each a page image the log holds for the database.
//
// Write-ahead log header, the log's first 32 bytes (big-endian):
//   0  4  magic: 0x377F0682 (checksums over little-endian words) or 0x377F0683 (big-endian)
//   4  4  format version, 3007000
//   8  4  page size
//  12  4  checkpoint sequence number
//  16  8  salt-1, salt-2: copied into every frame written since the log last restarted
//  24  8  checksum of the header's first 24 bytes
// Frame header, the first 24 bytes of every frame, which its page image follows (big-endian):
//   0  4  page number
//   4  4  for a commit frame, the database size in pages after the commit; else 0
//   8  8  salt-1, salt-2
//  16  8  checksum: cumulative over the log header, and each frame's first 8 header bytes and
//         page image, in 32-bit words taken pairwise: s1 += w0 + s2, s2 += w1 + s1
// A frame is valid while its salts are the header's and the chain of checksums holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "format/ByteReader.h"

struct WalHeader {
    static constexpr std::size_t kSize = 32;
    static constexpr std::uint32_t kMagic = 0x377F0682;  // the low bit chooses the word order
    static constexpr std::uint32_t kVersion = 3007000;
    static constexpr std::size_t kChecksummed = 24;  // the bytes the header's checksum covers

    bool ok = false;  // all 32 bytes were there
    std::uint32_t magic = 0;
    std::uint32_t version = 0;
    std::uint32_t pageSize = 0;
    std::uint32_t checkpoint = 0;
    std::uint32_t salt1 = 0;
    std::uint32_t salt2 = 0;
    std::uint32_t checksum1 = 0;
    std::uint32_t checksum2 = 0;

    bool hasMagic() const { return (magic & ~1u) == kMagic; }
    // Whether the checksums are over big-endian words (magic 0x377F0683).
    bool bigEndianWords() const { return (magic & 1u) != 0; }

    static WalHeader Read(const unsigned char* bytes, std::size_t size) {
        WalHeader h;
        ByteReader::Cursor at = ByteReader(bytes, size).At(0);
        for (std::uint32_t* field : {&h.magic, &h.version, &h.pageSize, &h.checkpoint, &h.salt1,
                                     &h.salt2, &h.checksum1, &h.checksum2}) {
            *field = at.U32();
        }
        h.ok = at.ok();
        return h;
    }
};

struct WalFrameHeader {
    static constexpr std::size_t kSize = 24;
    static constexpr std::size_t kChecksummed = 8;  // the header bytes the frame's checksum covers
    static constexpr std::size_t kChecksumAt = 16;  // where the frame's checksum stands

    bool ok = false;  // all 24 bytes were there
    std::uint32_t pageNo = 0;
    std::uint32_t dbSize = 0;  // pages after the commit, on a commit frame; else 0
    std::uint32_t salt1 = 0;
    std::uint32_t salt2 = 0;
    std::uint32_t checksum1 = 0;
    std::uint32_t checksum2 = 0;

    bool commit() const { return dbSize != 0; }
    // Whether the frame was written since the log last restarted with `header`'s salts.
    bool SaltsOf(const WalHeader& header) const {
        return salt1 == header.salt1 && salt2 == header.salt2;
    }

    static WalFrameHeader Read(const unsigned char* bytes, std::size_t size) {
        WalFrameHeader h;
        ByteReader::Cursor at = ByteReader(bytes, size).At(0);
        for (std::uint32_t* field :
             {&h.pageNo, &h.dbSize, &h.salt1, &h.salt2, &h.checksum1, &h.checksum2}) {
            *field = at.U32();
        }
        h.ok = at.ok();
        return h;
    }
};

// The file offset of frame `n` (from 1) of a log whose pages are `pageSize` bytes.
inline std::int64_t WalFrameOffset(std::int64_t n, std::uint32_t pageSize) {
    return static_cast<std::int64_t>(WalHeader::kSize) +
           (n - 1) * (static_cast<std::int64_t>(WalFrameHeader::kSize) + pageSize);
}

// The log's checksum over `size` bytes (a multiple of 8), continuing from `s`.
void WalChecksum(const unsigned char* bytes, std::size_t size, bool bigEndianWords,
                 std::uint32_t s[2]);
