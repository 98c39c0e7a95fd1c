// The database header: the first 100 bytes of a SQLite 3 database file, and of its page 1.
//
// Database header (big-endian):
//   0 16  "SQLite format 3" and a zero byte
//  16  2  page size in bytes; 1 stands for 65536
//  18  1  file format write version: 1 rollback journal, 2 write-ahead log
//  19  1  file format read version, as the write version
//  20  1  bytes reserved at the end of every page
//  21  1  maximum embedded payload fraction, 64
//  22  1  minimum embedded payload fraction, 32
//  23  1  leaf payload fraction, 32
//  24  4  file change counter
//  28  4  database size in pages, valid when offset 92 equals the change counter
//  32  4  page number of the first freelist trunk page, 0 when the freelist is empty
//  36  4  total number of freelist pages
//  40  4  schema cookie
//  44  4  schema format number
//  48  4  default page cache size
//  52  4  largest root b-tree page when the database auto-vacuums, else 0
//  56  4  text encoding: 1 UTF-8, 2 UTF-16le, 3 UTF-16be
//  60  4  user version
//  64  4  incremental vacuum: non-zero when on
//  68  4  application id
//  72 20  reserved for expansion, zeros
//  92  4  the change counter value the size at offset 28 is valid for
//  96  4  version number of the library that last wrote the file
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "format/ByteReader.h"

// SQLite's page sizes: the powers of two from 512 to 65536.
constexpr std::uint32_t kMinPageSize = 512;
constexpr std::uint32_t kMaxPageSize = 65536;
constexpr bool IsPageSize(std::uint32_t size) {
    return size >= kMinPageSize && size <= kMaxPageSize && (size & (size - 1)) == 0;
}

struct DatabaseHeader {
    static constexpr std::size_t kSize = 100;
    // "SQLite format 3" and its zero byte.
    static constexpr unsigned char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                                 'o', 'r', 'm', 'a', 't', ' ', '3', 0};

    bool ok = false;     // all 100 bytes were there; the fields past a shorter buffer read 0
    bool magic = false;  // the first 16 bytes are kMagic
    std::uint16_t pageSizeField = 0;
    std::uint8_t writeVersion = 0;
    std::uint8_t readVersion = 0;
    std::uint8_t reservedBytes = 0;
    std::uint8_t maxPayloadFraction = 0;
    std::uint8_t minPayloadFraction = 0;
    std::uint8_t leafPayloadFraction = 0;
    std::uint32_t changeCounter = 0;
    std::uint32_t pageCount = 0;
    std::uint32_t firstTrunk = 0;
    std::uint32_t freelistPages = 0;
    std::uint32_t schemaCookie = 0;
    std::uint32_t schemaFormat = 0;
    std::uint32_t cacheSize = 0;
    std::uint32_t largestRoot = 0;
    std::uint32_t textEncoding = 0;
    std::uint32_t userVersion = 0;
    std::uint32_t incrementalVacuum = 0;
    std::uint32_t applicationId = 0;
    std::uint32_t versionValidFor = 0;
    std::uint32_t sqliteVersion = 0;

    // The page size the header gives, its 1 read as 65536; not checked to be a page size.
    std::uint32_t pageSize() const { return pageSizeField == 1 ? 65536u : pageSizeField; }
    // Whether the page count at offset 28 is to be believed (as SQLite decides it).
    bool pageCountValid() const { return pageCount != 0 && versionValidFor == changeCounter; }
    // Whether the database keeps pointer-map pages (auto or incremental vacuum).
    bool autoVacuum() const { return largestRoot != 0; }

    static bool HasMagic(const unsigned char* bytes, std::size_t size) {
        return bytes != nullptr && size >= sizeof kMagic &&
               std::memcmp(bytes, kMagic, sizeof kMagic) == 0;
    }

    // The header in the `size` bytes at `bytes` (the file's first bytes, or page 1).
    static DatabaseHeader Read(const unsigned char* bytes, std::size_t size) {
        DatabaseHeader h;
        const ByteReader reader(bytes, size);
        h.magic = HasMagic(bytes, size);
        ByteReader::Cursor at = reader.At(sizeof kMagic);
        h.pageSizeField = at.U16();
        h.writeVersion = at.U8();
        h.readVersion = at.U8();
        h.reservedBytes = at.U8();
        h.maxPayloadFraction = at.U8();
        h.minPayloadFraction = at.U8();
        h.leafPayloadFraction = at.U8();
        for (std::uint32_t* field :
             {&h.changeCounter, &h.pageCount, &h.firstTrunk, &h.freelistPages, &h.schemaCookie,
              &h.schemaFormat, &h.cacheSize, &h.largestRoot, &h.textEncoding, &h.userVersion,
              &h.incrementalVacuum, &h.applicationId}) {
            *field = at.U32();
        }
        at.Skip(20);  // reserved for expansion
        h.versionValidFor = at.U32();
        h.sqliteVersion = at.U32();
        h.ok = at.ok();
        return h;
    }
};
