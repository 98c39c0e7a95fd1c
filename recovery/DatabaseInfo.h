// Facts of a database file read from its 100-byte header, its freelist chain and the files that
// stand beside it. Only reads: the files beside the database are looked at with stat, never
// opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dbsalvage_stream.h"

// Database header, at the start of the file (big-endian):
//   0 16  "SQLite format 3" and a zero byte
//  16  2  page size in bytes; 1 stands for 65536
//  18  1  file format write version: 1 rollback journal, 2 write-ahead log
//  19  1  file format read version, as the write version
//  20  1  bytes reserved at the end of every page
//  24  4  file change counter
//  28  4  database size in pages, valid when offset 92 equals the change counter
//  32  4  page number of the first freelist trunk page, 0 when the freelist is empty
//  36  4  total number of freelist pages
//  44  4  schema format number
//  52  4  page number of the largest root b-tree page in auto-vacuum modes, else 0
//  56  4  text encoding: 1 UTF-8, 2 UTF-16le, 3 UTF-16be
//  60  4  user version
//  64  4  non-zero for incremental vacuum mode
//  68  4  application id
//  92  4  the change counter value the size at offset 28 is valid for
//  96  4  version number of the library that last wrote the file
constexpr std::size_t kDatabaseHeaderSize = 100;

// Whether the first bytes of a file are the SQLite 3 magic: "SQLite format 3" and a zero byte.
bool HasSqliteMagic(const unsigned char* bytes, std::size_t size);

// The facts of the database at `pathBytes` whose first kDatabaseHeaderSize bytes (fewer when
// the file is shorter, zeros after them) are `header`, and whose size is `fileSize`. `path` is
// left null for the caller to point at storage of its own.
//
// The page size and the page count are what the file holds, never more than it can: a page size
// the header gives that SQLite never writes is replaced by the one the file's pages show (0 when
// they show none), and a page count the header gives past the file's end by the whole pages the
// file holds. Each such correction appends a sentence to `warnings` saying what the header said
// and what is read instead.
dbsalvage_info ReadDatabaseInfo(const std::string& pathBytes, const unsigned char* header,
                                std::int64_t fileSize, std::vector<std::string>* warnings);

// Size of the file at `path`, or nothing when no such file stands there.
std::optional<std::int64_t> SizeOfFileAt(const std::string& path);

// Sets what `info` says of the write-ahead log and the journal beside the database at
// `pathBytes` (PATH-wal, PATH-journal): whether each stands there, and its size.
void DescribeFilesBeside(const std::string& pathBytes, dbsalvage_info& info);
