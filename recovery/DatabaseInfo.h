// Facts of a database file read from its 100-byte header, its freelist chain and the files that
// stand beside it. Only reads: the files beside the database are looked at with stat, never
// opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dbsalvage_stream.h"

// The facts of the database at `pathBytes` whose database header (format/DatabaseHeader.h;
// DatabaseHeader::kSize bytes, fewer when the file is shorter, zeros after them) is `header`,
// and whose size is `fileSize`. `path` is left null for the caller to point at storage of its
// own.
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
