// The write-ahead log and the rollback journal of a database, read for the images of pages they
// hold. Both are only ever read; a damaged file gives what can be read of it and a reason.
//
// Write-ahead log (big-endian), a 32-byte header:
//   0  4  magic: 0x377F0682 (checksums over little-endian words) or 0x377F0683 (big-endian)
//   4  4  format version, 3007000
//   8  4  page size
//  12  4  checkpoint sequence number
//  16  8  salt-1, salt-2: copied into every frame written since the log last restarted
//  24  8  checksum of the header's first 24 bytes
// then frames, each a 24-byte header and one page image:
//   0  4  page number
//   4  4  for a commit frame, the database size in pages after the commit; else 0
//   8  8  salt-1, salt-2
//  16  8  checksum: cumulative over the log header, and each frame's first 8 header bytes and
//         page image, in 32-bit words taken pairwise: s1 += w0 + s2, s2 += w1 + s1
// A frame is valid while the salts are the header's and the chain of checksums holds; frames
// after the last valid commit frame were never committed; frames with other salts are left
// from before the log was restarted (stale).
//
// Rollback journal (big-endian), a header padded to one sector:
//   0  8  magic d9 d5 05 f9 20 a1 63 d7
//   8  4  number of page records (0xFFFFFFFF: as many as the file holds)
//  12  4  nonce, the start of every record's checksum
//  16  4  the database's size in pages before the transaction
//  20  4  sector size
//  24  4  page size
// then page records: the page number (4), the page as it stood before the transaction, and a
// checksum (4): the nonce plus every 200th byte of the page, from the end. A journal may hold
// several such segments, each from a sector boundary. At its end it may name a super-journal:
//   page number (4) | name | name length (4) | name checksum (4) | magic (8)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbsalvage_stream.h"

struct LogImage {
    int image = DBSALVAGE_IMAGE_WAL;
    int state = DBSALVAGE_STATE_NONE;
    std::int64_t number = 0;  // frame or record number from 1
    std::int64_t page = 0;
    std::int64_t offset = 0;  // offset of the page image in its file
    int transaction = 0;
    bool commit = false;
    std::int64_t dbSize = 0;
};

struct WalFacts {
    std::string status = "none";  // "valid", or why the header was refused
    std::uint32_t pageSize = 0;
    std::uint32_t checkpoint = 0;
    std::int64_t frames = 0;
    std::int64_t committed = 0;
    std::int64_t uncommitted = 0;
    std::int64_t stale = 0;
    std::int64_t invalid = 0;
    std::int64_t transactions = 0;
};

struct JournalFacts {
    std::string status = "none";
    std::int64_t records = 0;
    std::int64_t stated = 0;
    std::int64_t initialPages = 0;
    std::uint32_t pageSize = 0;
    std::string super;
};

// Reads the log at `path`, whose page images are of a database with pages of `pageSize` bytes,
// appending every whole frame to `images`.
WalFacts ReadWal(const std::string& path, std::uint32_t pageSize, std::vector<LogImage>& images);

// Reads the journal at `path`, appending every record whose checksum holds to `images`.
JournalFacts ReadJournal(const std::string& path, std::uint32_t pageSize,
                         std::vector<LogImage>& images);

// The most pages the live view of a database of `databasePages` pages can have with the log's
// frames and the journal's records `images`: the database's own, and past them the pages the
// images are of, at most one for each image (and the lock-byte page a growing file passes
// over). A page number an image's header claims beyond that, or a journal's claim of the
// database's size before its transaction, gives the view no page the files hold.
std::int64_t LivePageLimit(std::int64_t databasePages, const std::vector<LogImage>& images);

// The log's checksum over `size` bytes (a multiple of 8), continuing from `s`.
void WalChecksum(const unsigned char* bytes, std::size_t size, bool bigEndianWords,
                 std::uint32_t s[2]);
// The part of a journal record's checksum its page image gives: the sum of every 200th byte of
// the page, from the end (the nonce is added to it).
std::uint32_t JournalPageSum(const unsigned char* page, std::uint32_t pageSize);
