// The rollback journal: segments, each a header padded to one sector and the page records that
// follow it, and at the end perhaps the name of a super-journal.
//
// Journal header, at the start of every segment, on a sector boundary (big-endian):
//   0  8  magic d9 d5 05 f9 20 a1 63 d7
//   8  4  number of page records (0xFFFFFFFF: as many as the file holds)
//  12  4  nonce, the start of every record's checksum
//  16  4  the database's size in pages before the transaction
//  20  4  sector size
//  24  4  page size
// Page record, N the page size (big-endian):
//   0    4  page number
//   4    N  the page as it stood before the transaction
//   4+N  4  checksum: the nonce plus every 200th byte of the page, from the end
// Super-journal name, at the end of the journal:
//   page number (4) | name | name length (4) | name checksum (4) | magic (8)
// The engine writes each header after the first with its magic and record count zeroed and
// fills them in when it syncs the journal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format/ByteReader.h"

struct JournalHeader {
    static constexpr std::size_t kSize = 28;
    static constexpr unsigned char kMagic[8] = {0xD9, 0xD5, 0x05, 0xF9, 0x20, 0xA1, 0x63, 0xD7};
    static constexpr std::uint32_t kAllRecords = 0xFFFFFFFFu;  // the record count of "all"

    bool ok = false;         // all 28 bytes were there
    bool magic = false;      // the first 8 bytes are kMagic
    bool zeroMagic = false;  // the first 8 bytes are zeros (a header not yet synced)
    std::uint32_t recordCount = 0;
    std::uint32_t nonce = 0;
    std::uint32_t initialPages = 0;
    std::uint32_t sectorSize = 0;
    std::uint32_t pageSize = 0;

    static bool HasMagic(const unsigned char* bytes, std::size_t size) {
        return bytes != nullptr && size >= sizeof kMagic &&
               std::memcmp(bytes, kMagic, sizeof kMagic) == 0;
    }

    static JournalHeader Read(const unsigned char* bytes, std::size_t size) {
        JournalHeader h;
        ByteReader::Cursor at = ByteReader(bytes, size).At(0);
        const unsigned char* magic = at.Bytes(sizeof kMagic);
        h.recordCount = at.U32();
        h.nonce = at.U32();
        h.initialPages = at.U32();
        h.sectorSize = at.U32();
        h.pageSize = at.U32();
        h.ok = at.ok();
        if (magic != nullptr) {
            static constexpr unsigned char kZeros[sizeof kMagic] = {};
            h.magic = std::memcmp(magic, kMagic, sizeof kMagic) == 0;
            h.zeroMagic = std::memcmp(magic, kZeros, sizeof kZeros) == 0;
        }
        return h;
    }
};

struct JournalRecord {
    // The bytes of one record of a journal of pages of `pageSize` bytes.
    static constexpr std::int64_t SizeFor(std::uint32_t pageSize) {
        return 8 + std::int64_t{pageSize};
    }
    static constexpr std::size_t kImageAt = 4;  // the page image's offset in its record

    bool ok = false;  // the record's bytes were all there
    std::uint32_t pageNo = 0;
    std::uint32_t checksum = 0;

    // The record in the `size` bytes at `bytes`, of a journal of pages of `pageSize` bytes.
    static JournalRecord Read(const unsigned char* bytes, std::size_t size,
                              std::uint32_t pageSize) {
        JournalRecord r;
        ByteReader::Cursor at = ByteReader(bytes, size).At(0);
        r.pageNo = at.U32();
        at.Skip(pageSize);
        r.checksum = at.U32();
        r.ok = at.ok();
        return r;
    }
};

// The part of a journal record's checksum its page image gives: the sum of every 200th byte of
// the page, from the end (the nonce is added to it).
inline std::uint32_t JournalPageSum(const unsigned char* page, std::uint32_t pageSize) {
    std::uint32_t sum = 0;
    for (std::int64_t i = std::int64_t{pageSize} - 200; i > 0; i -= 200) {
        sum += page[static_cast<std::size_t>(i)];
    }
    return sum;
}

// The last 16 bytes of a journal that names a super-journal (big-endian):
//   0  4  length of the name
//   4  4  checksum of the name
//   8  8  the journal magic
struct SuperJournalTrailer {
    static constexpr std::size_t kSize = 16;

    bool magic = false;
    std::uint32_t nameLength = 0;
    std::uint32_t nameChecksum = 0;

    static SuperJournalTrailer Read(const unsigned char* bytes, std::size_t size) {
        SuperJournalTrailer t;
        ByteReader::Cursor at = ByteReader(bytes, size).At(0);
        t.nameLength = at.U32();
        t.nameChecksum = at.U32();
        const unsigned char* magic = at.Bytes(sizeof JournalHeader::kMagic);
        t.magic = magic != nullptr && JournalHeader::HasMagic(magic, sizeof JournalHeader::kMagic);
        return t;
    }
};
