// The write-ahead log and the rollback journal of a database, read for the images of pages they
// hold. Both are only ever read; a damaged file gives what can be read of it and a reason.
//
// The log's header and frames are read as format/LogFrame.h describes them, the journal's
// headers, records and super-journal name as format/JournalRecord.h does. A frame is valid while
// its salts are the header's and the chain of checksums holds; frames after the last valid
// commit frame were never committed; frames with other salts are left from before the log was
// restarted (stale). A journal may hold several segments, each from a sector boundary.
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
