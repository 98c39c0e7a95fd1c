// A record the extended recovery cut out of page bytes: its values with their serial types,
// where it stood, and how much of it was read rather than rebuilt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "parser/ScanObserver.h"

struct CarvedValue {
    std::uint64_t serialType = 0;
    bool hasBytes = false;
    std::string bytes;
    std::uint32_t flags = 0;  // DBSALVAGE_VALUE_*
};

struct CarvedPlace {
    RowRegion region = RowRegion::Gap;
    std::int64_t page = 0;
    std::int64_t offset = 0;  // offset of the cell's first byte in the file of its image
    int image = 0;            // DBSALVAGE_IMAGE_*
    std::int64_t frame = 0;   // log frame or journal record number, 0 in the database
    int state = 0;            // DBSALVAGE_STATE_*
    int transaction = 0;
};

struct CarvedRecord {
    std::vector<std::uint64_t> serialTypes;
    std::vector<CarvedValue> values;
    std::int64_t rowid = 0;
    RowidStatus rowidStatus = RowidStatus::None;
    HeaderStatus header = HeaderStatus::Intact;
    int rebuiltField = -1;         // the value whose serial type was rebuilt, or -1
    bool partial = false;          // a value is cut where its overflow chain broke
    bool wholeCell = false;        // payload length, rowid and header read, and they agree
    std::int64_t cellStart = 0;    // page offset of the cell's first byte
    std::int64_t valuesStart = 0;  // page offset of the first value byte
    std::int64_t end = 0;          // page offset just past the cell's bytes in this page
    bool exactBlock = false;       // a freed cell that fills its freeblock exactly
    bool endsAtCell = false;       // a freed cell that ends where its block does or a cell begins
    // A freed cell that ends where a cell begins by looser evidence (CellCarver's
    // NearCellBoundary): a stale freeblock header, or a boundary after a fragment.
    bool endsNearCell = false;
    std::vector<std::uint32_t> overflowPages;  // the overflow chain it was read through
    // The chain's last page read names a next page: the chain goes on past the payload, so a
    // page of it was written over since (its bytes are another record's).
    bool chainOverruns = false;
    // A freed cell's freeblock header stands among its values, its block ending where this
    // one's does: a later cell took the tail of this freed space, and was freed in turn (the two
    // blocks merged), so the bytes read past it are that cell's.
    bool crossesFreedCell = false;
    // The other readings of its bytes as a row of the same table, most plausible first, each its
    // values with their serial types: where the bytes allow several (a first serial type lost
    // with the bytes a freeblock header overwrote), the one these values are is the one the
    // table's live values made most plausible.
    std::vector<std::vector<CarvedValue>> readings;
    // Another reading is as plausible as this one, or this one is unlike the values its table
    // holds: the bytes do not tell which reading is the row.
    bool ambiguousReading = false;
};
