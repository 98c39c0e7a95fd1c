// What a database made by the engine really held, and how recovered rows compare with it.
//
// A situation records, while it builds a database, every version of every row it wrote: the
// rows still in their table at the end (live) and the ones deleted, dropped with their table or
// overwritten by an UPDATE (deleted). This header counts which deleted rows can still be
// recovered from the file's bytes, runs the streaming interface keeping everything a row
// carries, and matches the rows it reports against the written ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dbsalvage_stream.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/StreamRows.h"

// --- the truth --------------------------------------------------------------------------------

struct ColumnTruth {
    std::string name;
    std::string declaredType;  // as written, possibly empty
    SqlValue defaultValue;     // what the engine reads for it from a record that ends before
                               // it (its DEFAULT, or NULL)
};

// One version of a row. Values are in declared column order as the engine reads them back:
// text in UTF-8 whatever the database's encoding, the INTEGER PRIMARY KEY column holding the
// rowid (the record stores it as NULL). A row written before ALTER TABLE ADD COLUMN keeps its
// record of fewer values: the engine reads the columns gained as their DEFAULT, which its live
// version's values then hold, while recordValues says how many the record itself holds.
struct RowTruth {
    std::int64_t rowid = 0;
    std::vector<SqlValue> values;
    bool live = true;  // false: deleted, dropped with its table or overwritten by an UPDATE
    std::size_t recordValues = 0;  // values its record holds, when fewer than `values`; 0: all
    bool updated = false;          // overwritten by an UPDATE: the row went on with other values
};

// How many values the row's record holds.
std::size_t RecordValueCount(const RowTruth& row);

struct TableTruth {
    std::string name;
    std::string sql;  // its CREATE TABLE statement
    std::vector<ColumnTruth> columns;
    int rowidAlias = -1;         // the INTEGER PRIMARY KEY column, -1 for none
    bool dropped = false;        // DROP TABLE removed it; every row is deleted
    bool internal = false;       // the engine's own bookkeeping (sqlite_master, sqlite_sequence):
                                 // its rows are written rows, but not counted as deleted ones
    std::vector<RowTruth> rows;  // every version ever written, in the order written
    // The column positions of each PRIMARY KEY or UNIQUE constraint and unique index (the
    // INTEGER PRIMARY KEY aside, which is the rowid), in the order the engine lists them.
    std::vector<std::vector<std::size_t>> uniqueKeys;
};

struct DatabaseTruth {
    std::string path;
    std::vector<TableTruth> tables;  // dropped tables included; a name may come back after a drop
};

struct SituationTruth {
    std::string name;
    std::vector<DatabaseTruth> databases;
};

// --- the file ---------------------------------------------------------------------------------

// A database file's bytes and the header facts a record's layout depends on.
struct DatabaseImage {
    std::string bytes;
    std::uint32_t pageSize = 0;    // offset 16; 1 stands for 65536
    std::uint32_t usableSize = 0;  // page size less the reserved bytes at offset 20
    int encoding = 1;              // offset 56: 1 UTF-8, 2 UTF-16le, 3 UTF-16be
    int schemaFormat = 4;          // offset 44: 4 stores 0 and 1 as serial types 8 and 9
};

// Reads the file; an image without bytes when it cannot be read.
DatabaseImage LoadImage(const std::string& path);

// Text in UTF-8 converted to the database's encoding (1, 2 or 3).
std::string EncodeText(const std::string& utf8, int encoding);

// A row's cell as the engine writes it on a table b-tree leaf page: payload-length varint,
// rowid varint, then as much of the record as the page keeps locally (the overflow page number
// that follows it is not known and not included), and the rest of the record in the pieces the
// overflow pages hold, U - 4 bytes each.
struct CellImage {
    std::string local;
    std::vector<std::string> overflow;
    std::uint64_t payloadSize = 0;
};
CellImage BuildCell(const DatabaseImage& image, const TableTruth& table, const RowTruth& row);

// Whether the row's payload bytes after the cell's first four (which a freeblock header
// overwrites) still stand somewhere in the file, and every overflow piece of it too.
bool Recoverable(const DatabaseImage& image, const TableTruth& table, const RowTruth& row);

// A check of BuildCell against the engine: how many live rows of the database (the engine's own
// tables included) have a cell whose bytes, as BuildCell computes them, stand in the file. Every
// one should.
struct CellCheck {
    std::size_t live = 0;
    std::size_t missing = 0;
};
CellCheck CheckLiveCells(const DatabaseTruth& truth, const DatabaseImage& image);

// --- what a run reports -----------------------------------------------------------------------

// The rows a run reported, as the streaming interface delivers them.
using ReportedValue = StreamValue;
using ReportedRow = StreamRow;
using ReportedRun = StreamRun;

// Runs the streaming interface over every table of the database (no dbsalvage_add_table),
// with default options or with DBSALVAGE_OPTION_EXTENDED set to 1, searching with `threads`
// threads. When an option is refused the run does not take place and optionCode says why. The
// extended recovery delivers the rows at `certainty` or surer, by default those the command
// shows by default; the faithful scan delivers all its rows whatever the option says. The rows
// of indexes (deleted index entries) are left out: the truth is of table rows.
ReportedRun CollectRows(const std::string& path, bool extended, int threads = 1,
                        int certainty = DBSALVAGE_CERTAINTY_PROBABLE);

// --- matching ---------------------------------------------------------------------------------

// Whether a reported row stands in `table`: same name ignoring ASCII case, or reported as
// "unattributed", which may stand for any table.
bool SameTable(const ReportedRow& reported, const TableTruth& table);

// Whether the reported row matches the written one: every value it holds (a serial type other
// than NULL, neither lost nor rebuilt) equals the written value of that column as the record
// stores it, a partial value being a prefix of it; at least one value held; the INTEGER
// PRIMARY KEY column left out. Text compares by bytes in the database's `encoding`.
bool Matches(int encoding, const TableTruth& table, const RowTruth& written,
             const ReportedRow& reported);
// Whether it matches any written row, live or deleted, of any table of the database; a row
// that does not is invented.
bool Matches(int encoding, const DatabaseTruth& truth, const ReportedRow& reported);

// Whether the reported row holds every non-NULL, non-empty value of the written one (the
// INTEGER PRIMARY KEY column left out) whole and equal: the written row was found.
bool Holds(int encoding, const TableTruth& table, const RowTruth& written,
           const ReportedRow& reported);

// Whether the reported row equals the written one in every column (NULL as NULL, the INTEGER
// PRIMARY KEY column and rebuilt serial types aside).
bool Equals(int encoding, const TableTruth& table, const RowTruth& written,
            const ReportedRow& reported);

// --- counting ---------------------------------------------------------------------------------

struct DeletedRow {
    const TableTruth* table = nullptr;
    const RowTruth* row = nullptr;
    bool recoverable = false;
};

// Every deleted row of the database's tables, the engine's own tables left out, with whether
// its bytes still stand in the file.
std::vector<DeletedRow> DeletedRows(const DatabaseTruth& truth, const DatabaseImage& image);

struct RunScore {
    std::size_t found = 0;           // deleted rows some reported row holds
    std::size_t reported = 0;        // rows the run reported
    std::size_t invented = 0;        // reported rows that match no written row
    std::size_t liveReported = 0;    // reported rows, not flagged a live copy, equal to a live row
    std::vector<bool> foundRows;     // per entry of `deleted`
    std::vector<bool> inventedRows;  // per reported row
};

RunScore Score(const DatabaseTruth& truth, const std::vector<DeletedRow>& deleted,
               const ReportedRun& run);

// --- the write-ahead log and the rollback journal ---------------------------------------------

// A page image of the write-ahead log (a frame) or of the rollback journal (a page record), and
// its state as this truth reads the file's bytes:
//  - a frame is valid while its salts equal the log header's and the checksum chain, begun from
//    the header's checksum and run over every frame's first eight bytes and page bytes, holds;
//    a valid frame up to the last commit frame is committed (its transaction counted from 1 in
//    log order), a valid frame after it uncommitted; from the first frame that is not valid on,
//    a frame with the header's salts is invalid and one with other salts stale (left from before
//    the log was restarted). A frame cut by the end of the file holds no page image.
//  - a journal record is journaled when its checksum (the header's nonce plus every 200th byte
//    of the page, from the end) holds, invalid otherwise.
struct ImageTruth {
    int image = DBSALVAGE_IMAGE_WAL;  // DBSALVAGE_IMAGE_WAL or DBSALVAGE_IMAGE_JOURNAL
    int state = DBSALVAGE_STATE_NONE;
    std::int64_t number = 0;  // frame or record number from 1
    std::int64_t page = 0;    // the database page it is an image of
    std::size_t offset = 0;   // of its page bytes in the file
    std::size_t size = 0;     // page bytes: the page size
    int transaction = 0;      // of a committed frame, from 1
    bool commit = false;      // a commit frame
    std::int64_t dbSize = 0;  // pages a commit frame records
};

// The frames of a write-ahead log's bytes, in file order; none when its header is not a log's.
std::vector<ImageTruth> ReadWalImages(const std::string& bytes);
// The page records of a rollback journal's bytes, every header's records in file order (records
// past a header's stated count too, while whole ones fit); none when it has no journal header.
std::vector<ImageTruth> ReadJournalImages(const std::string& bytes);
// The number of committed transactions among the frames.
int CommittedTransactions(const std::vector<ImageTruth>& frames);

// A database file with the log and the journal beside it, as bytes.
struct EvidenceFiles {
    DatabaseImage main;
    std::string wal;  // empty when there is none
    std::vector<ImageTruth> walImages;
    std::string journal;
    std::vector<ImageTruth> journalImages;
};

// Reads the database at `path` and the log at `walPath` and the journal at `journalPath`
// (either "" for none).
EvidenceFiles LoadEvidence(const std::string& path, const std::string& walPath,
                           const std::string& journalPath);

// A place whose bytes hold a row's cell after its first four (the bytes a freeblock header
// leaves; a row whose record runs onto overflow pages counts only where the same file holds
// every overflow piece too).
struct CellPlace {
    int image = DBSALVAGE_IMAGE_MAIN;  // DBSALVAGE_IMAGE_*
    int state = DBSALVAGE_STATE_NONE;  // of the frame or record; none in the database file
    std::int64_t frame = 0;            // frame or record number; 0 in the database file
    std::int64_t page = 0;             // the database page of the image
    std::int64_t offset = 0;           // in its file, of the cell's bytes after its first four
    int transaction = 0;               // of a committed frame
};

// Every place of the database, the log and the journal whose bytes hold the row's cell, in
// file order (database, log, journal). Bytes of the log or the journal outside any frame's or
// record's page bytes are no place.
std::vector<CellPlace> CellPlaces(const EvidenceFiles& files, const TableTruth& table,
                                  const RowTruth& row);

// Whether one of the reported row's places stands in that file with that state.
bool HasPlace(const ReportedRow& reported, int image, int state);

// Per entry of `deleted`, whether a reported row of its table (or unattributed) holds it whole,
// as Score counts it found, and names among its places a file and state of one of `expected`'s
// entries for it.
std::vector<bool> FoundInPlace(int encoding, const std::vector<DeletedRow>& deleted,
                               const std::vector<std::vector<CellPlace>>& expected,
                               const ReportedRun& run);
