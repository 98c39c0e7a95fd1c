// The streaming interface's codes for what the scans record of a row.
#pragma once

#include "dbsalvage_stream.h"
#include "parser/ScanObserver.h"

// Translates by name, not by casting, so the enum's order can change without altering the codes
// callers receive.
inline int RegionCode(RowRegion region) {
    switch (region) {
        case RowRegion::Freeblock:
            return DBSALVAGE_REGION_FREEBLOCK;
        case RowRegion::Gap:
            return DBSALVAGE_REGION_GAP;
        case RowRegion::Interior:
            return DBSALVAGE_REGION_INTERIOR;
        case RowRegion::Freelist:
            return DBSALVAGE_REGION_FREELIST;
        case RowRegion::Orphan:
            return DBSALVAGE_REGION_ORPHAN;
        case RowRegion::Cell:
            return DBSALVAGE_REGION_CELL;
    }
    // Reached by a value that no case names, which a cast can produce.
    return 0;
}

inline int RowidCode(RowidStatus status) {
    switch (status) {
        case RowidStatus::Decoded:
            return DBSALVAGE_ROWID_DECODED;
        case RowidStatus::Estimated:
            return DBSALVAGE_ROWID_ESTIMATED;
        case RowidStatus::None:
            break;
    }
    // None shares this return with any value not listed, so an unknown status reads as no rowid.
    return DBSALVAGE_ROWID_NONE;
}

// Unlike in RowidCode, None has a case of its own here, and a value outside the cases gives 0.
inline int HeaderCode(HeaderStatus status) {
    switch (status) {
        case HeaderStatus::Intact:
            return DBSALVAGE_HEADER_INTACT;
        case HeaderStatus::Rebuilt:
            return DBSALVAGE_HEADER_REBUILT;
        case HeaderStatus::TypesOnly:
            return DBSALVAGE_HEADER_TYPES_ONLY;
        case HeaderStatus::None:
            return DBSALVAGE_HEADER_NONE;
    }
    return 0;
}
