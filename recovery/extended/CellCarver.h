// Decoding records at any position of page bytes, for the extended recovery. A table b-tree
// leaf cell is
//   payload length P (varint) | rowid (varint) | record | [first overflow page, 4 bytes]
// and a record is
//   header length H (varint, counting itself) | one serial type (varint) per column | values
// A cell is accepted only when it is self-consistent: H is the size of the header the serial
// types fill exactly, no serial type is reserved (10, 11), the values' sizes add up to P - H, and
// the cell's bytes lie in the region. A payload larger than the page keeps locally continues on
// overflow pages, each holding the next page's number (4 bytes) and U - 4 payload bytes.
//
// When a cell is freed, SQLite writes a freeblock header over its first four bytes (the offset
// of the next freeblock, 2 bytes; the freed size, 2 bytes), so the payload length, the rowid,
// and with short varints the header length and the first serial type are lost. Such a cell is
// read three ways, by the widths the lost varints had:
//   the record header begins at byte 4 or later (long payloads, large rowids): read whole;
//   the serial types begin at byte 4: the header length is rebuilt from them;
//   the first serial type was byte 3: the other types begin at byte 4, and the first one is
//   rebuilt from a size for the first value and the column's affinity (or the serial types its
//   live values have). The size is what the freed size leaves for it, where the freeblock is
//   the cell; else a size that ends the cell where another cell begins (a whole one, or a freed
//   one whose stale freeblock header may name a size past the block: later rows were written
//   over the block's end and took that much of it), up to 3 bytes of fragment after it; or the
//   size of the serial types the column's live values usually have. Each such size is a reading
//   of its own, for the search to choose among by what the table's live values make likely.
// The last two need the table's column count, so they are tried per table.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "format/BtreePage.h"
#include "format/SerialType.h"
#include "format/Varint.h"
#include "recovery/TableShape.h"
#include "recovery/extended/CarvedRecord.h"

// The serial types a table's first column usually has (ValuePlausibility::UsualTypes), asked
// for only where a reading needs them; empty for none.
using FirstTypes = std::function<std::vector<std::uint64_t>()>;
// Whether a reading of a freed cell with `serialTypes` as a row of `table` is of use to the
// caller; one it refuses is not read on (its values are not read). Null: every one is.
using TypesTest = bool (*)(const TableShape& table, const std::vector<std::uint64_t>& serialTypes);

class CellCarver {
public:
    // `readPage` fetches a page for an overflow chain; `mayContinue` says whether a page can
    // hold the continuation of a deleted record (it is not part of a live b-tree).
    using PageReader = std::function<bool(std::int64_t pageNo, std::vector<unsigned char>&)>;
    using PagePredicate = std::function<bool(std::int64_t pageNo)>;

    CellCarver(std::uint32_t pageSize, std::uint32_t usableSize, PageReader readPage,
               PagePredicate mayContinue);

    // The bytes of payload a table leaf cell keeps in its page for payload size `payload`.
    std::int64_t LocalSize(std::int64_t payload) const;

    // A whole cell at page offset `at`, its bytes before `limit`.
    std::optional<CarvedRecord> IntactCell(const unsigned char* page, std::int64_t at,
                                           std::int64_t limit) const;

    // A freed cell at `at` whose first four bytes are a freeblock header, read as a row of
    // `table` (the two ways that need the column count) or, with a null table, the way that
    // needs none. Every reading that holds is returned.
    // `firstTypes`: the serial types the table's first column usually has, which give the
    // reading with a rebuilt first serial type sizes to try besides the ones the cell's bytes
    // give; asked for only when that reading is tried.
    std::vector<CarvedRecord> FreedCell(const unsigned char* page, std::int64_t at,
                                        std::int64_t limit, const TableShape* table,
                                        const FirstTypes& firstTypes = {}) const;

    // What reading a freed cell at one page offset needs whatever table it is read as a row of:
    // the freeblock header over its first four bytes and the serial types from byte 4 on, read
    // once and only as far as the widest table tried asks. A search that tries every table at
    // an offset starts it once (StartFreedCell) and reads the cell as each table's row from it;
    // its buffers are kept from one offset to the next.
    class FreedStart {
    public:
        FreedStart() = default;

    private:
        friend class CellCarver;
        // Whether `count` serial types can be read from byte 4 on before the block's end (none
        // reserved), reading on from those read so far.
        bool Reach(std::size_t count);
        // The page offset just past the first `count` of them (Reach(count) having held).
        std::int64_t End(std::size_t count) const;

        const unsigned char* page_ = nullptr;
        std::int64_t at_ = 0;  // the freeblock header's offset, its size, its end in the region
        std::int64_t size_ = 0;
        std::int64_t blockEnd_ = 0;
        std::vector<std::uint64_t> types_;  // the serial types read from byte 4 on
        std::vector<std::int64_t> ends_;    // the page offset just past each of them
        bool stopped_ = false;              // a varint past them does not read as a serial type
        std::vector<std::uint64_t> probe_;  // a table's serial types, scored before any is kept
    };
    // Starts reading the freed cell at `at`, its bytes before `limit`, into `start`; false
    // where no freeblock header that can stand over a freed cell is there.
    bool StartFreedCell(const unsigned char* page, std::int64_t at, std::int64_t limit,
                        FreedStart& start) const;
    // FreedCell's readings of the cell `start` was started at, but those whose serial types
    // `test` refuses.
    std::vector<CarvedRecord> FreedCell(FreedStart& start, const TableShape* table,
                                        const FirstTypes& firstTypes = {},
                                        TypesTest test = nullptr) const;

    // A whole index b-tree cell at page offset `at`, its bytes before `limit`: the record of a
    // row of a WITHOUT ROWID table or of an index entry, which has no rowid. A leaf cell is
    //   payload length P (varint) | record | [first overflow page, 4 bytes]
    // and, with `interior`, the cell of an interior page begins with its left child's page
    // number (4 bytes). An index page keeps less of a payload locally than a table leaf
    // (PayloadRule::Index).
    std::optional<CarvedRecord> IntactIndexCell(const unsigned char* page, std::int64_t at,
                                                std::int64_t limit, bool interior) const;
    // A freed index leaf cell at `at`, whose first four bytes a freeblock header overwrote, read
    // as a record of `shape`'s columns: its payload length took two bytes (128 to 16383 bytes),
    // so the header length stood at byte 2 and the first serial type at byte 3; the other types
    // begin at byte 4, and the first one is rebuilt from the freed size, where the freeblock is
    // exactly the cell, and the column's affinity. With a payload of fewer than 128 bytes two
    // serial types were overwritten, which no size can tell apart: no reading then.
    std::optional<CarvedRecord> FreedIndexCell(const unsigned char* page, std::int64_t at,
                                               std::int64_t limit, const TableShape& shape) const;

    // Whether the four bytes at `at` can be a freeblock header over a freed cell before `limit`.
    bool LooksFreed(const unsigned char* page, std::int64_t at, std::int64_t limit) const;
    // Whether `at` is where a freeblock ends or another cell, whole or freed, begins.
    bool AtCellBoundary(const unsigned char* page, std::int64_t at, std::int64_t blockEnd) const;

private:
    // A freed cell: the page offset of its freeblock header, the size that header gives, and
    // where the block ends in the region read.
    struct FreedCellAt {
        std::int64_t at;
        std::int64_t size;
        std::int64_t blockEnd;
    };

    // The freeblock header at `at` when it can stand over a freed cell before `limit`: a size of
    // at least 5 that stays in the page, and a next offset of 0 or one after it in the page.
    std::optional<Freeblock> FreedBlock(const unsigned char* page, std::int64_t at,
                                        std::int64_t limit) const;
    // The three readings of a freed cell (see the top of this file): with the record header
    // whole; with every serial type from byte 4 on; with the first serial type rebuilt.
    void ReadHeaderWhole(const unsigned char* page, const FreedCellAt& cell,
                         std::vector<CarvedRecord>& readings) const;
    void ReadTypesFromByte4(FreedStart& start, const TableShape& table, TypesTest test,
                            std::vector<CarvedRecord>& readings) const;
    void ReadFirstTypeRebuilt(FreedStart& start, const TableShape& table,
                              const FirstTypes& firstTypes, TypesTest test,
                              std::vector<CarvedRecord>& readings) const;
    // A size the first value of the last reading may have had, and the serial types it may then
    // have had (none: the one the column's affinity gives).
    struct FirstValueSize {
        std::int64_t size;
        std::vector<std::uint64_t> types;
    };
    // The sizes the first value of the last reading may have had, `rest` being the sizes of the
    // values after it, in the order they are tried: the freed size's, those that end the cell
    // where another begins, then the usual ones of `firstTypes`.
    std::vector<FirstValueSize> FirstValueSizes(const unsigned char* page, const FreedCellAt& cell,
                                                const TableShape& table, std::int64_t typesEnd,
                                                std::int64_t headerBytes, std::int64_t rest,
                                                const std::vector<std::uint64_t>& firstTypes) const;
    // Whether a cell ending at `at` is followed by another by looser evidence than
    // AtCellBoundary's: a freed cell whose freeblock header names a size past the block but in
    // the page, or a boundary after up to 3 bytes of fragment.
    bool NearCellBoundary(const unsigned char* page, std::int64_t at, std::int64_t blockEnd) const;
    // Whether the 4 bytes at `at`, in the block, can be the freeblock header of a cell freed
    // before later rows shrank the block (its size may then run past the block's end).
    bool StaleFreedHeader(const unsigned char* page, std::int64_t at, std::int64_t blockEnd) const;
    // Notes where a reading of `cell` begins and how its end stands to its block.
    void EndReading(const unsigned char* page, const FreedCellAt& cell, CarvedRecord& record) const;
    // FreedCell's readings, without looking for later freed cells inside them.
    std::vector<CarvedRecord> Readings(FreedStart& start, const TableShape* table,
                                       const FirstTypes& firstTypes = {},
                                       TypesTest test = nullptr) const;
    // Whether a freeblock header between the record's first value and its end names a block
    // that ends where `cell`'s does and holds a freed cell of `table` filling it: a later freed
    // cell inside the reading.
    bool CrossesFreedCell(const unsigned char* page, const FreedCellAt& cell,
                          const CarvedRecord& record, const TableShape* table) const;

    // Reads serial types from `from` to `to` exactly; false on a reserved type or a varint that
    // crosses `to`.
    bool TypesBetween(const unsigned char* page, std::int64_t from, std::int64_t to,
                      std::vector<std::uint64_t>& types) const;
    // The bytes of the values the serial types from `from` to `to` describe, read as
    // TypesBetween reads them; -1 where it would answer false or they pass `most`. Keeps
    // nothing.
    std::int64_t BodyBetween(const unsigned char* page, std::int64_t from, std::int64_t to,
                             std::int64_t most) const;
    // Reads `count` serial types from `from`, none past `limit`; answers the end or -1.
    std::int64_t TypesCounted(const unsigned char* page, std::int64_t from, std::size_t count,
                              std::int64_t limit, std::vector<std::uint64_t>& types) const;
    // Fills `record`'s values from the payload of `payload` bytes at page offset
    // `payloadStart`, whose first `headerBytes` are the record header, the cell's bytes before
    // `limit`. False when they do not fit.
    // The record of a cell whose payload of `payload` bytes begins at page offset `h` (the
    // header length varint), when its header and values agree with that length and lie before
    // `limit`; `index`: the cell is an index b-tree's.
    // The header length varint at `h` of a record of `payload` bytes when the record's header
    // and values agree with that length and lie before `limit` (RecordAt's test, which makes no
    // record); width 0 when they do not.
    Varint HeaderAddingUp(const unsigned char* page, std::int64_t h, std::int64_t payload,
                          std::int64_t limit, bool index) const;
    std::optional<CarvedRecord> RecordAt(const unsigned char* page, std::int64_t h,
                                         std::int64_t payload, std::int64_t limit,
                                         bool index) const;
    // `index`: the cell is an index b-tree's, whose pages keep less of a payload locally.
    bool ReadValues(const unsigned char* page, CarvedRecord& record, std::int64_t payloadStart,
                    std::int64_t payload, std::int64_t headerBytes, std::int64_t limit,
                    bool index = false) const;
    // The `wanted` payload bytes of the overflow chain whose first page number is at page
    // offset `pointerAt`, as far as the chain holds; the pages read go to `record`.
    std::string Spilled(const unsigned char* page, std::int64_t pointerAt, std::int64_t wanted,
                        CarvedRecord& record) const;

    std::uint32_t pageSize_;
    std::uint32_t usable_;
    PayloadRule leafRule_;  // how much of a payload a table leaf, an index page keeps locally
    PayloadRule indexRule_;
    PageReader readPage_;
    PagePredicate mayContinue_;
};
