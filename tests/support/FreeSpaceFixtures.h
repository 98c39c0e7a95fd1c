// Databases the engine makes whose deleted rows leave a known word in each kind of free space:
// a freeblock, the unallocated gap, freed pages, the freed overflow pages of a long row, a log
// frame and a hot journal's record, in UTF-8 and both UTF-16 forms. Their live rows hold
// another word that no free byte holds.
#pragma once

#include <ostream>
#include <string>
#include <vector>

struct FreeSpaceCase {
    const char* name;
    void (*build)(const std::string& path, const std::string& encoding);
    const char* encoding;  // as PRAGMA encoding takes it
    const char* region;    // where the deleted word stands, as the command names the region
    const char* image;     // and in which file: "main", "wal" or "journal"
};

// How a test's name shows the case.
inline void PrintTo(const FreeSpaceCase& c, std::ostream* out) { *out << c.name; }

// The word the deleted rows hold, and the word only live rows hold.
extern const char kDeletedWord[];
extern const char kLiveWord[];

const std::vector<FreeSpaceCase>& FreeSpaceCases();
