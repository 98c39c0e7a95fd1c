// What a scan tells an observer besides the rows it appends: where each kept record stood and how
// it was decoded, and how far the page visits have got. The host's scan runs without an observer;
// the streaming interface (recovery/) attaches one to every page parser it runs, receives each
// record the moment a decoder keeps it and releases it at once, so that nothing is held for the
// whole database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "parser/FieldCandidate.h"

struct DeletedRecord;
class CPagePaser;

// The part of a page a record was found in.
enum class RowRegion : std::uint8_t {
    Freeblock,  // a freeblock of a leaf page of the table's b-tree
    Gap,        // the unallocated gap of a leaf page of the table's b-tree
    Interior,   // an interior page of the table's b-tree (its freeblocks or its gap)
    Freelist,   // a page on the database freelist (leaf or trunk)
    Orphan,     // a page that no b-tree, overflow chain or freelist of the live file points to
    Cell,       // a cell of a page image (in the log, the journal or the database file) other than
                // the live one: a row as it stood in that image
};

// Where the key of a kept record came from.
enum class RowidStatus : std::uint8_t {
    None,       // not established; the host reads 0 or bytes that are not the key
    Decoded,    // read where the cell's rowid varint stands
    Estimated,  // one more than the key of a live cell near the record
};

// How much of the record header the decoder read.
enum class HeaderStatus : std::uint8_t {
    Intact,     // the header-length varint and every serial type after it
    Rebuilt,    // the cell's first bytes were overwritten; a serial type or the key was rebuilt
    TypesOnly,  // matched from its serial types; the bytes in front of them were not read
    None,       // no record header: a value cut from other bytes of the page
};

// What a decoder knows of the record it keeps, beyond the record itself.
struct RecordOrigin {
    std::int64_t start = 0;  // page offset where the decoded bytes begin
    std::int64_t key = 0;    // the key in all its 64 bits (the host keeps the low 32)
    RowidStatus rowid = RowidStatus::None;
    HeaderStatus header = HeaderStatus::Intact;
    // The candidates the record's fields were built from, one per field in order, or null when
    // the fields came from no record header (every serial type then unknown, except that of
    // `onlyText`, the one text field such a decode fills, when it is not -1).
    const std::vector<FieldCandidate>* candidates = nullptr;
    int rebuiltField = -1;  // the field whose serial type was rebuilt, or -1
    int onlyText = -1;
};

class ScanObserver {
public:
    // A phase of the scan (the table's b-tree, or the freelist) has listed the `count` pages it
    // is about to visit.
    virtual void PagesListed(std::size_t count, bool freelist) = 0;
    // One of them has been searched.
    virtual void PageVisited() = 0;
    // `parser` kept `record`, found on its current page and region. The record stays the
    // parser's; the observer reads it during the call only.
    virtual void RecordKept(const CPagePaser& parser, const DeletedRecord& record,
                            const RecordOrigin& origin) = 0;

protected:
    ~ScanObserver() = default;
};
