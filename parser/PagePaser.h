// Base class of every page parser: the freeblock scanner, the freelist scanner and the
// application profiles derived from them. It holds what the scan of one table needs (name and
// column model, database path, page and file size, the pages to visit, the learned cell shape,
// the result list) and implements the varint decoding, the single-page reader, the two searches
// of raw page bytes and the record decoders they call.
//
// Every operation that takes a `page` expects a buffer of exactly `pageSize` bytes and never
// reads outside it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "format/BtreePage.h"
#include "format/Varint.h"
#include "parser/FieldCandidate.h"
#include "parser/FreelistSearchCache.h"
#include "parser/PositionMarks.h"
#include "parser/RecordList.h"
#include "parser/ScanObserver.h"

class CDbFileClass;
class IParseCallback;
struct DeletedRecord;
struct DeletedRecordList;

// Scan flag bits the freeblock scanner tests.
constexpr int SCAN_INTERIOR_PAGES = 4;
constexpr int SCAN_UNALLOCATED_SPACE = 8;

// Widths and sizes learned from a live cell of the table, used to rebuild the start of a cell
// whose first bytes a freeblock header overwrote. All 1 until a cell has been seen.
struct CellShape {
    std::int32_t payloadLenWidth = 1;  // bytes of the payload-length varint
    std::int32_t rowidWidth = 1;       // bytes of the rowid varint
    std::int32_t headerLenWidth = 1;   // bytes of the record-header-length varint
    std::int32_t firstValueSize = 1;   // content size of the first column's value
    // The serial type `firstValueSize` was learned from; what a rebuilt cell's first serial
    // type is reported as.
    std::uint64_t firstSerialType = 1;
};

// The column model of a CREATE TABLE text: every column name, and the normalised types of the
// columns whose declaration names one, with the names of those columns. A record's values are
// matched against `types`, so value j of a row belongs to `typedNames`[j].
struct ColumnModel {
    std::vector<std::string> names;
    std::vector<std::string> types;
    std::vector<std::string> typedNames;
};
ColumnModel ParseColumnModel(const std::string& sql);

class CPagePaser {
public:
    CPagePaser(std::wstring dbPath, CDbFileClass* owner, DeletedRecordList* recordList);

    CPagePaser(const CPagePaser&) = delete;
    CPagePaser& operator=(const CPagePaser&) = delete;

    // Slot order is part of the design: the driver and the scanners call through these.
    /* 0 */ virtual ~CPagePaser();
    /* 1 */ virtual int ParserPages();
    /* 2 */ virtual int GetFreeListPages(IParseCallback* callback, std::string tableName,
                                         int firstTrunkPage, int pageSize);
    /* 3 */ virtual int GetTablePages(IParseCallback* callback, std::string tableName,
                                      int rootPageNo, int pageSize);
    /* 4 */ virtual int ParserFreeBlockPayload(std::FILE* file, std::uint16_t freeblockOffset,
                                               const unsigned char* page);
    // 0 when the bytes at `data` (page offset `position`) carry a profile's record signature,
    // -1 otherwise.
    /* 5 */ virtual int CheckRecordHeader(const unsigned char* data, int position, int remaining);
    // Searches the `length` bytes from page offset `offset` for record cells.
    /* 6 */ virtual int ParserUnallocatedSpace(const unsigned char* page, int offset, int length);
    // Searches the region for positions where CheckRecordHeader answers 0 and decodes a record
    // from `backOffset` bytes before each; `span` bytes at the end of the region stay untested.
    /* 7 */ virtual int ParserUnallocatedSpaceEx(const unsigned char* page, int offset, int length,
                                                 int span, int backOffset);

    // Reads page `pageNo` (from 1) of the database file and hands the whole page to slot 6.
    // -1 when the file does not open, the page does not lie wholly within `fileSize`, or no
    // buffer can be had.
    int ReadPage(int pageNo);

    // --- column model ---------------------------------------------------------------------
    // Appends the column names and normalised types ("INT", "NULL", "TEXT", "BLOB") taken from
    // a CREATE TABLE text. Always 0. The scanners' ParserPages call it with `tableSql`.
    int CParserMasterTableSQL(std::string sql);
    // Cuts `text` at every character found in `separators`, appending every piece (empty ones
    // included) to `pieces`.
    static void SplitByChars(const std::string& text, const std::string& separators,
                             std::vector<std::string>& pieces);

    // --- record decoders ------------------------------------------------------------------
    // Each answers 1 when it recognised a record at the given place (appending it to
    // `recordList` when it holds at least one value byte) and reports the bytes it consumed,
    // at least 1; 0 when it rejected the place, appending nothing. Nothing raised inside a
    // decode leaves it.

    // Generic decoder. `mode` 0: a complete cell at `offset`; `mode` 1: a cell whose first
    // bytes a freeblock header overwrote, rebuilt with the shape (w1, w2, w3, f). `limit` is
    // the byte budget from `offset`.
    int ParserRecord(const unsigned char* page, int offset, int limit, int mode, int w1, int w2,
                     int w3, int f, int* consumed);
    // Lenient decoder for signature searches: starts at a serial type. `mode` 1: the header
    // length and rowid stand intact in front of `start`; `mode` 0: the first column is the
    // rowid alias, estimated from a live cell `scanned` positions back.
    int ParserRecordEx(const unsigned char* page, int start, int length, int mode, int scanned,
                       int* consumed);
    // Strict decoder: every declared column must match, the key is not established (0).
    // `appended`, when given, tells whether a record was appended.
    int ParserRecordStrict(const unsigned char* page, int start, int limit, int* consumed,
                           bool* appended = nullptr);

    static FieldCandidate ClassifySerialType(std::uint64_t serialType);
    // The serial type a rebuilt first value of `size` bytes is reported as: the one the cell
    // shape was learned from when its size agrees.
    std::uint64_t RebuiltFirstSerialType(std::int32_t size) const;
    // Matches one serial type per declared column from `position`; on success `position`
    // stands after the last one and `limit` has grown by every value's size.
    bool ParserRecordHeader(const unsigned char* page, std::vector<FieldCandidate>& candidates,
                            std::int64_t& position, std::int64_t& limit);
    // One empty candidate per declared column.
    void InitFieldCandidates(std::vector<FieldCandidate>& candidates);
    // Fills `record`'s fields from `candidates`, copying values from `position` on (advanced
    // past every copied value). True when at least one value byte was copied.
    bool BuildRecord(DeletedRecord* record, const std::vector<FieldCandidate>& candidates,
                     const unsigned char* page, std::int64_t& position, std::int64_t start,
                     std::int64_t limit);

    // Learns the cell shape from the cell at the page's content-area start: 0 when updated.
    int LearnCellShape(const unsigned char* page);
    int LearnCellShapeAt(const unsigned char* page, int offset);
    // The rowid of the cell whose payload-length varint starts at `offset`, or 0.
    std::int32_t GetCellRowid(const unsigned char* page, int offset);

    // The b-tree header of `page` as the host's scan reads it, where its reading differs from
    // SQLite's in two ways that its lists of pages, freeblocks and gaps, and so its rows, rest
    // on, and which therefore stay:
    //   the header is read at offset 0 of every page, page 1 included, where SQLite reads page
    //   1's at 100, behind the database header: page 1 begins with "SQLite format 3" and so
    //   reads as a page of type 0x53, neither interior nor leaf, scanned as a leaf would be;
    //   the content start is taken as stored (contentStartField): a stored 0, which SQLite
    //   reads as 65536, stays 0.
    BtreePage PageHeader(const unsigned char* page) const {
        return BtreePage(page, static_cast<std::size_t>(pageSize > 0 ? pageSize : 0),
                         kHostHeaderOffset);
    }
    static constexpr std::size_t kHostHeaderOffset = 0;

    // Bytes of the region of `length` bytes from `offset` that lie inside the page: a damaged
    // content-area start can make the region pass the page end, and the searches cut it there.
    std::int64_t RegionLength(int offset, int length) const;

    // --- members, in declaration order ----------------------------------------------------
    std::vector<std::int32_t> leafPages;    // first list of pages to visit
    std::vector<std::int32_t> branchPages;  // second list of pages to visit
    std::vector<std::string> columnTypes;   // normalised declared type of each column
    DeletedRecordList* recordList;          // where decoded rows are appended; not owned
    std::vector<std::string> columnNames;   // column names in declared order
    std::string tableName;
    std::wstring dbPath;
    std::int32_t pageSize = 0;
    std::int64_t fileSize = 0;
    std::FILE* fileHandle = nullptr;  // open while the b-tree is collected
    CellShape cellShape;
    // The database file object whose table driver made this parser; not owned. The freelist
    // scanner searches nothing without one.
    CDbFileClass* owner;
    IParseCallback* callback = nullptr;
    std::int32_t scanFlags = 1;
    // The table's CREATE TABLE text, which ParserPages builds the column model from. Given by
    // whoever makes the parser: the table driver takes it from the schema catalogue (empty when
    // no table of the name is listed), so the parsers never reach into the database object.
    std::string tableSql;

    // --- provenance, for the streaming interface --------------------------------------------
    // Told of every kept record, which then goes to it instead of `recordList`; null in the
    // host's scan. Not owned.
    ScanObserver* observer = nullptr;
    const char* parserName = "generic";  // "generic", "message" or the profile's name
    std::int32_t currentPage = 0;        // the page being searched
    RowRegion currentRegion = RowRegion::Gap;
    // The classes of freelist pages kept for the tables of one scan; null when there is none.
    // Not owned.
    FreelistSearchCache* freelistCache = nullptr;

protected:
    // Asks the host's callback whether to go on: true when it answers -1 (stop).
    bool StopRequested() const;
    // The page end as a varint limit.
    const unsigned char* PageEnd(const unsigned char* page) const { return page + pageSize; }
    // Appends a finished record to `recordList`, or releases it when it holds no value byte.
    // `origin` says where it stood and how it was decoded, for the observer.
    bool KeepRecord(RecordPtr record, bool copiedValueBytes, std::int64_t rowid,
                    const RecordOrigin& origin);
    // Hands a finished record to the observer, when there is one, and releases it; otherwise
    // appends it to `recordList`.
    void AppendRecord(RecordPtr record, const RecordOrigin& origin);

private:
    int DecodeRecord(const unsigned char* page, int offset, std::int64_t limit, int mode, int w1,
                     int w2, int w3, int f, int* consumed);
    // The gap search's test of one marked position (see PagePaser.cpp).
    std::int64_t TestPosition(const unsigned char* page, std::int64_t p, std::int64_t regionEnd,
                              ValueType firstCode, ValueType secondCode);
    // The positions of a gap search's region that it must test, one bit each (see
    // parser/PositionMarks.h).
    const std::vector<std::uint64_t>& PositionsToTest(const unsigned char* page,
                                                      std::int64_t offset, std::int64_t region,
                                                      ValueType firstCode, bool rejectAll);
    // What a column's declared type admits besides NULL, for SurelyRejected: the value type
    // whose name it is, None when it is no type name, or Null when the column does not exist
    // (DecodeRecord then reads no serial type for it).
    ValueType ColumnCode(std::size_t column) const;
    // Whether DecodeRecord surely rejects a record whose serial type for a column whose code is
    // `code` begins at `typesAt`: it stands well inside the page, reads as a varint, and is
    // neither NULL nor of the column's type. Decides nothing else; the search asks it before
    // trying a decode. Every decode is rejected when the table has fewer than two columns.
    bool SurelyRejected(const unsigned char* page, std::int64_t typesAt, ValueType code) const;
    int DecodeRecordEx(const unsigned char* page, int start, int length, int mode, int scanned,
                       int* consumed);
    int DecodeRecordStrict(const unsigned char* page, int start, int limit, int* consumed,
                           bool* appended);

    std::vector<FieldCandidate> candidates_;      // scratch list reused by every decode
    PositionClasses positionClasses_;             // scratch of the gap search: its region's classes
    std::vector<std::uint64_t> positionsToTest_;  // scratch of the gap search: positions to test
    std::FILE* readFile_ = nullptr;               // ReadPage's handle, closed with the parser
};
