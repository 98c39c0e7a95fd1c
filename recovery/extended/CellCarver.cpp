#include "recovery/extended/CellCarver.h"

#include <algorithm>
#include <set>
#include <string>

#include "dbsalvage_stream.h"
#include "format/BtreePage.h"
#include "format/ByteReader.h"
#include "format/Varint.h"

namespace {

// No record this recovery reads is larger; a larger payload length is a misreading.
constexpr std::int64_t kMaxPayload = std::int64_t{1} << 30;

// Whether a serial type can stand in a record this recovery reads: not reserved, and of a size
// no larger than a payload can be.
bool Readable(std::uint64_t type) {
    return ClassOf(type) != StorageClass::Invalid && SerialTypeSize(type) <= kMaxPayload;
}

// Whether the bytes look like text, for a rebuilt value that could be a text or a blob.
bool LooksLikeText(const unsigned char* bytes, std::int64_t size) {
    for (std::int64_t i = 0; i < size; ++i) {
        if (bytes[i] < 0x20 && bytes[i] != '\n' && bytes[i] != '\r' && bytes[i] != '\t') {
            return false;
        }
    }
    return true;
}

// A plausible double: finite, and neither denormal nor of an absurd magnitude.
bool LooksLikeReal(const unsigned char* bytes) {
    const unsigned exponent = (unsigned{bytes[0]} << 4 | bytes[1] >> 4) & 0x7FF;
    return exponent > 0x300 && exponent < 0x500;
}

// The serial type a first value of `size` bytes had, in a column of `affinity`, or nothing when
// it cannot be told.
std::optional<std::uint64_t> RebuiltType(std::int64_t size, Affinity affinity,
                                         const unsigned char* bytes) {
    if (size == 0) return 0;  // a NULL; a constant 0 or 1, or an empty text, reads the same
    const std::optional<std::uint64_t> integer = SerialTypeOf(StorageClass::Integer, size);
    switch (affinity) {
        case Affinity::Integer:
            return integer;
        case Affinity::Real:
            if (size == 8) return 7;
            return integer;
        case Affinity::Numeric:
            if (size == 8) return LooksLikeReal(bytes) ? 7 : 6;
            if (integer) return integer;
            return SerialTypeOf(StorageClass::Text, size);
        case Affinity::Text:
            return SerialTypeOf(StorageClass::Text, size);
        case Affinity::Blob:
            return SerialTypeOf(
                LooksLikeText(bytes, size) ? StorageClass::Text : StorageClass::Blob, size);
    }
    return std::nullopt;
}

}  // namespace

CellCarver::CellCarver(std::uint32_t pageSize, std::uint32_t usableSize, PageReader readPage,
                       PagePredicate mayContinue)
    : pageSize_(pageSize),
      usable_(usableSize),
      leafRule_(PayloadRule::TableLeaf(usableSize)),
      indexRule_(PayloadRule::Index(usableSize)),
      readPage_(std::move(readPage)),
      mayContinue_(std::move(mayContinue)) {}

std::int64_t CellCarver::LocalSize(std::int64_t payload) const {
    return leafRule_.LocalSize(payload);
}

std::int64_t CellCarver::BodyBetween(const unsigned char* page, std::int64_t from, std::int64_t to,
                                     std::int64_t most) const {
    const unsigned char* end = page + to;
    std::int64_t body = 0;
    bool any = false;
    for (std::int64_t p = from; p < to;) {
        const Varint type = GetVarint(page + p, end);
        if (type.width == 0 || !Readable(type.value)) return -1;
        body += SerialTypeSize(type.value);
        if (body > most) return -1;
        any = true;
        p += type.width;
    }
    return any ? body : -1;
}

bool CellCarver::TypesBetween(const unsigned char* page, std::int64_t from, std::int64_t to,
                              std::vector<std::uint64_t>& types) const {
    types.clear();
    const unsigned char* end = page + to;
    for (std::int64_t p = from; p < to;) {
        const Varint type = GetVarint(page + p, end);
        if (type.width == 0 || !Readable(type.value)) return false;
        types.push_back(type.value);
        p += type.width;
    }
    return !types.empty();
}

std::int64_t CellCarver::TypesCounted(const unsigned char* page, std::int64_t from,
                                      std::size_t count, std::int64_t limit,
                                      std::vector<std::uint64_t>& types) const {
    const unsigned char* end = page + limit;
    std::int64_t p = from;
    for (std::size_t i = 0; i < count; ++i) {
        const Varint type = GetVarint(page + p, end);
        if (type.width == 0 || !Readable(type.value)) return -1;
        types.push_back(type.value);
        p += type.width;
    }
    return p;
}

std::string CellCarver::Spilled(const unsigned char* page, std::int64_t pointerAt,
                                std::int64_t wanted, CarvedRecord& record) const {
    std::string spilled;
    std::int64_t next = ByteReader(page, pageSize_).At(static_cast<std::size_t>(pointerAt)).U32();
    std::set<std::int64_t> visited;
    std::vector<unsigned char> buffer;
    while (static_cast<std::int64_t>(spilled.size()) < wanted) {
        if (next < 2 || visited.count(next) != 0 || !mayContinue_(next) ||
            !readPage_(next, buffer)) {
            break;
        }
        visited.insert(next);
        record.overflowPages.push_back(static_cast<std::uint32_t>(next));
        // An overflow page: the next one's number (4 bytes, 0 on the last), then U - 4 bytes of
        // the payload.
        const std::int64_t take =
            std::min<std::int64_t>(usable_ - 4, wanted - static_cast<std::int64_t>(spilled.size()));
        spilled.append(reinterpret_cast<const char*>(buffer.data() + 4),
                       static_cast<std::size_t>(take));
        next = ByteReader(buffer.data(), buffer.size()).At(0).U32();
    }
    // The last page of a record's chain names no next one.
    if (static_cast<std::int64_t>(spilled.size()) >= wanted && next != 0) {
        record.chainOverruns = true;
    }
    return spilled;
}

// The payload begins at page offset `payloadStart` with `headerBytes` of record header; its
// first LocalSize(payload) bytes stand in the page, the rest on the overflow chain whose first
// page number follows them. Values the chain no longer holds are cut (partial) or lost.
bool CellCarver::ReadValues(const unsigned char* page, CarvedRecord& record,
                            std::int64_t payloadStart, std::int64_t payload,
                            std::int64_t headerBytes, std::int64_t limit, bool index) const {
    const std::int64_t local = index ? indexRule_.LocalSize(payload) : LocalSize(payload);
    const bool overflows = local < payload;
    const std::int64_t localEnd = payloadStart + local + (overflows ? 4 : 0);
    if (localEnd > limit || localEnd > pageSize_ || headerBytes > local) return false;
    record.end = localEnd;
    record.valuesStart = payloadStart + headerBytes;

    // The payload bytes that can be had: the local part, then each overflow page's content
    // while the chain holds.
    const std::string spilled =
        overflows ? Spilled(page, payloadStart + local, payload - local, record) : std::string();
    const std::int64_t available = local + static_cast<std::int64_t>(spilled.size());
    auto bytesAt = [&](std::int64_t from, std::int64_t size, std::string& out) {
        if (from + size <= local) {
            out.assign(reinterpret_cast<const char*>(page + payloadStart + from),
                       static_cast<std::size_t>(size));
            return;
        }
        out.clear();
        for (std::int64_t i = from; i < from + size; ++i) {
            out.push_back(i < local ? static_cast<char>(page[payloadStart + i])
                                    : spilled[static_cast<std::size_t>(i - local)]);
        }
    };

    record.values.clear();
    record.values.reserve(record.serialTypes.size());
    std::int64_t at = headerBytes;
    for (const std::uint64_t type : record.serialTypes) {
        // The constants 0 and 1 (types 8 and 9), like NULL, keep no bytes: their value is the
        // type.
        CarvedValue value;
        value.serialType = type;
        const std::int64_t size = SerialTypeSize(type);
        if (size > 0 && at + size <= available) {
            value.hasBytes = true;
            bytesAt(at, size, value.bytes);
        } else if (size > 0 && at < available) {
            value.hasBytes = true;
            bytesAt(at, available - at, value.bytes);
            value.flags |= DBSALVAGE_VALUE_PARTIAL;
            record.partial = true;
        } else if (size > 0) {
            value.flags |= DBSALVAGE_VALUE_LOST;
            record.partial = true;
        }
        at += size;
        record.values.push_back(std::move(value));
    }
    return true;
}

Varint CellCarver::HeaderAddingUp(const unsigned char* page, std::int64_t h, std::int64_t payload,
                                  std::int64_t limit, bool index) const {
    const PayloadRule& rule = index ? indexRule_ : leafRule_;
    const std::int64_t local = rule.Spills(payload) ? rule.LocalSize(payload) : payload;
    const Varint headerLength = GetVarint(page + h, page + limit);
    if (headerLength.width == 0 ||
        headerLength.value <= static_cast<std::uint64_t>(headerLength.width) ||
        headerLength.value > static_cast<std::uint64_t>(std::min(payload, local))) {
        return {};
    }
    const auto hl = static_cast<std::int64_t>(headerLength.value);
    if (h + hl > limit) return {};
    // Most offsets fail here: the serial types' sizes do not add up to the payload length.
    const std::int64_t body = BodyBetween(page, h + headerLength.width, h + hl, payload - hl);
    if (body < 0 || hl + body != payload) return {};
    return headerLength;
}

std::optional<CarvedRecord> CellCarver::RecordAt(const unsigned char* page, std::int64_t h,
                                                 std::int64_t payload, std::int64_t limit,
                                                 bool index) const {
    const Varint headerLength = HeaderAddingUp(page, h, payload, limit, index);
    if (headerLength.width == 0) return std::nullopt;
    const auto hl = static_cast<std::int64_t>(headerLength.value);
    CarvedRecord record;
    TypesBetween(page, h + headerLength.width, h + hl, record.serialTypes);
    if (!ReadValues(page, record, h, payload, hl, limit, index)) return std::nullopt;
    return record;
}

std::optional<CarvedRecord> CellCarver::IntactCell(const unsigned char* page, std::int64_t at,
                                                   std::int64_t limit) const {
    limit = std::min<std::int64_t>(limit, pageSize_);
    if (at < 0 || at + 4 > limit) return std::nullopt;
    const unsigned char* end = page + limit;
    const Varint payload = GetVarint(page + at, end);
    if (payload.width == 0 || payload.value < 2 ||
        payload.value > static_cast<std::uint64_t>(kMaxPayload)) {
        return std::nullopt;
    }
    const Varint rowid = GetVarint(page + at + payload.width, end);
    if (rowid.width == 0) return std::nullopt;
    const std::int64_t h = at + payload.width + rowid.width;
    std::optional<CarvedRecord> record =
        RecordAt(page, h, static_cast<std::int64_t>(payload.value), limit, false);
    if (!record) return std::nullopt;
    record->rowid = static_cast<std::int64_t>(rowid.value);
    record->rowidStatus = RowidStatus::Decoded;
    record->header = HeaderStatus::Intact;
    record->wholeCell = true;
    record->cellStart = at;
    return record;
}

bool CellCarver::AtCellBoundary(const unsigned char* page, std::int64_t at,
                                std::int64_t blockEnd) const {
    if (at == blockEnd) return true;
    if (at > blockEnd) return false;
    // Another freed cell, whose freeblock header names a size that stays inside the block, or a
    // whole cell (which may run on past the block: later cells can cover its tail).
    const std::optional<Freeblock> block = FreedBlock(page, at, blockEnd);
    if (block && at + block->size <= blockEnd) return true;
    return IntactCell(page, at, pageSize_).has_value();
}

std::optional<Freeblock> CellCarver::FreedBlock(const unsigned char* page, std::int64_t at,
                                                std::int64_t limit) const {
    limit = std::min<std::int64_t>(limit, pageSize_);
    if (at < 0 || at + 5 > limit) return std::nullopt;
    std::optional<Freeblock> block =
        Freeblock::At(ByteReader(page, pageSize_), static_cast<std::size_t>(at));
    if (!block || block->size < 5 || at + block->size > pageSize_ ||
        (block->next != 0 && (block->next <= at || block->next >= pageSize_))) {
        return std::nullopt;
    }
    return block;
}

bool CellCarver::LooksFreed(const unsigned char* page, std::int64_t at, std::int64_t limit) const {
    return FreedBlock(page, at, limit).has_value();
}

bool CellCarver::StaleFreedHeader(const unsigned char* page, std::int64_t at,
                                  std::int64_t blockEnd) const {
    // The freeblock header a freed cell was given, standing in the block, though the size it
    // names may run past the block's end: later rows took the block's end since. Freeblocks
    // follow each other in the page with at least 4 bytes between (closer ones are merged), so
    // its next freeblock stood past that size.
    if (at < 0 || at + 4 > blockEnd) return false;
    const std::optional<Freeblock> stale = FreedBlock(page, at, pageSize_);
    return stale && (stale->next == 0 || stale->next >= at + std::int64_t{stale->size} + 4);
}

bool CellCarver::NearCellBoundary(const unsigned char* page, std::int64_t at,
                                  std::int64_t blockEnd) const {
    if (at < 0 || at > blockEnd) return false;
    if (StaleFreedHeader(page, at, blockEnd)) return true;
    // Up to 3 bytes a cell written into a slot a little larger than itself left free after it,
    // then another cell (not merely the block's end: a cell that ends there is read as filling
    // the block).
    for (std::int64_t fragment = 1; fragment <= 3; ++fragment) {
        if (at + fragment < blockEnd && AtCellBoundary(page, at + fragment, blockEnd)) return true;
    }
    return false;
}

void CellCarver::EndReading(const unsigned char* page, const FreedCellAt& cell,
                            CarvedRecord& record) const {
    record.cellStart = cell.at;
    record.exactBlock = record.end == cell.at + cell.size;
    record.endsAtCell = record.exactBlock || AtCellBoundary(page, record.end, cell.blockEnd);
    record.endsNearCell = !record.endsAtCell && NearCellBoundary(page, record.end, cell.blockEnd);
}

bool CellCarver::CrossesFreedCell(const unsigned char* page, const FreedCellAt& cell,
                                  const CarvedRecord& record, const TableShape* table) const {
    // The later cell was freed into the tail of this block: its own block ends where this one
    // does, and it reads as a freed cell that fills that block exactly (values alone seldom
    // look like a freeblock header, never like one over a cell that fits it).
    const std::int64_t blockEnd = cell.at + cell.size;
    const ByteReader reader(page, pageSize_);
    FreedStart start;
    for (std::int64_t at = std::max(record.valuesStart, cell.at + 4); at + 4 < record.end; ++at) {
        // The size a freeblock header there gives must end its block where this one ends.
        const std::optional<std::uint16_t> size = reader.U16(static_cast<std::size_t>(at + 2));
        if (!size || at + *size != blockEnd) continue;
        const std::optional<Freeblock> block = FreedBlock(page, at, pageSize_);
        if (!block || !StartFreedCell(page, at, blockEnd, start)) continue;
        for (const CarvedRecord& inner : Readings(start, table)) {
            if (inner.exactBlock) return true;
        }
    }
    return false;
}

bool CellCarver::FreedStart::Reach(std::size_t count) {
    const unsigned char* end = page_ + blockEnd_;
    while (types_.size() < count && !stopped_) {
        const std::int64_t p = ends_.empty() ? at_ + 4 : ends_.back();
        const Varint type = GetVarint(page_ + p, end);
        if (type.width == 0 || !Readable(type.value)) {
            stopped_ = true;
            break;
        }
        types_.push_back(type.value);
        ends_.push_back(p + type.width);
    }
    return types_.size() >= count;
}

std::int64_t CellCarver::FreedStart::End(std::size_t count) const {
    return count == 0 ? at_ + 4 : ends_[count - 1];
}

bool CellCarver::StartFreedCell(const unsigned char* page, std::int64_t at, std::int64_t limit,
                                FreedStart& start) const {
    limit = std::min<std::int64_t>(limit, pageSize_);
    const std::optional<Freeblock> block = FreedBlock(page, at, limit);
    if (!block) return false;
    start.page_ = page;
    start.at_ = at;
    start.size_ = block->size;
    start.blockEnd_ = std::min<std::int64_t>(at + block->size, limit);
    start.types_.clear();
    start.ends_.clear();
    start.stopped_ = false;
    return true;
}

std::vector<CarvedRecord> CellCarver::FreedCell(const unsigned char* page, std::int64_t at,
                                                std::int64_t limit, const TableShape* table,
                                                const FirstTypes& firstTypes) const {
    FreedStart start;
    if (!StartFreedCell(page, at, limit, start)) return {};
    return FreedCell(start, table, firstTypes);
}

std::vector<CarvedRecord> CellCarver::FreedCell(FreedStart& start, const TableShape* table,
                                                const FirstTypes& firstTypes,
                                                TypesTest test) const {
    std::vector<CarvedRecord> readings = Readings(start, table, firstTypes, test);
    const FreedCellAt cell{start.at_, start.size_, start.blockEnd_};
    for (CarvedRecord& record : readings) {
        record.crossesFreedCell = CrossesFreedCell(start.page_, cell, record, table);
    }
    return readings;
}

std::vector<CarvedRecord> CellCarver::Readings(FreedStart& start, const TableShape* table,
                                               const FirstTypes& firstTypes, TypesTest test) const {
    std::vector<CarvedRecord> readings;
    if (table == nullptr) {
        ReadHeaderWhole(start.page_, {start.at_, start.size_, start.blockEnd_}, readings);
    } else if (!table->columns.empty()) {
        ReadTypesFromByte4(start, *table, test, readings);
        ReadFirstTypeRebuilt(start, *table, firstTypes, test, readings);
    }
    return readings;
}

void CellCarver::ReadHeaderWhole(const unsigned char* page, const FreedCellAt& cell,
                                 std::vector<CarvedRecord>& readings) const {
    const std::int64_t at = cell.at;
    const unsigned char* end = page + cell.blockEnd;
    // The record header begins at h >= at + 4: the bytes between are the tail of the rowid
    // varint, every one with its high bit set but the last.
    for (std::int64_t h = at + 4; h <= at + 12 && h + 2 <= cell.blockEnd; ++h) {
        if (h > at + 4 && (page[h - 1] & 0x80) != 0) break;
        bool tail = true;
        for (std::int64_t i = at + 4; i + 1 < h; ++i) tail = tail && (page[i] & 0x80) != 0;
        if (!tail) break;
        const Varint headerLength = GetVarint(page + h, end);
        if (headerLength.width == 0 ||
            headerLength.value <= static_cast<std::uint64_t>(headerLength.width) ||
            headerLength.value > pageSize_) {
            continue;
        }
        const auto hl = static_cast<std::int64_t>(headerLength.value);
        CarvedRecord record;
        if (h + hl > cell.blockEnd ||
            !TypesBetween(page, h + headerLength.width, h + hl, record.serialTypes)) {
            continue;
        }
        std::int64_t body = 0;
        for (const std::uint64_t type : record.serialTypes) body += SerialTypeSize(type);
        const std::int64_t payload = hl + body;
        const int w1 = VarintWidth(static_cast<std::uint64_t>(payload));
        const std::int64_t w2 = (h - at) - w1;
        if (w2 < 1 || w2 > 9 || w1 > 4) continue;
        if (!ReadValues(page, record, h, payload, hl, cell.blockEnd)) continue;
        record.header = HeaderStatus::Intact;
        if (w1 == 4) {
            // Only a key that begins past the four overwritten bytes is the cell's own.
            const Varint rowid = GetVarint(page + at + 4, page + h);
            if (rowid.width == w2) {
                record.rowid = static_cast<std::int64_t>(rowid.value);
                record.rowidStatus = RowidStatus::Decoded;
            }
        }
        EndReading(page, cell, record);
        readings.push_back(std::move(record));
    }
}

void CellCarver::ReadTypesFromByte4(FreedStart& start, const TableShape& table, TypesTest test,
                                    std::vector<CarvedRecord>& readings) const {
    // Every serial type from byte 4 on; the header length (byte 2 or 3) is rebuilt from them.
    const std::size_t count = table.columns.size();
    if (!start.Reach(count)) return;
    const std::int64_t typesEnd = start.End(count);
    std::vector<std::uint64_t>& types = start.probe_;
    types.assign(start.types_.begin(), start.types_.begin() + static_cast<std::ptrdiff_t>(count));
    if (typesEnd - (start.at_ + 4) + 1 > 127 || table.Score(types) < 0 ||
        (test != nullptr && !test(table, types))) {
        return;
    }
    CarvedRecord record;
    record.serialTypes = types;
    std::int64_t body = 0;
    for (const std::uint64_t type : record.serialTypes) body += SerialTypeSize(type);
    // A payload that overflows is 128 bytes or more: a 2-byte length and a 1-byte rowid.
    const FreedCellAt cell{start.at_, start.size_, start.blockEnd_};
    const unsigned char* page = start.page_;
    const std::int64_t h = cell.at + 3;
    const std::int64_t payload = (typesEnd - h) + body;
    if (!ReadValues(page, record, h, payload, typesEnd - h, cell.blockEnd)) return;
    record.header = HeaderStatus::Rebuilt;
    EndReading(page, cell, record);
    readings.push_back(std::move(record));
}

std::vector<CellCarver::FirstValueSize> CellCarver::FirstValueSizes(
    const unsigned char* page, const FreedCellAt& cell, const TableShape& table,
    std::int64_t typesEnd, std::int64_t headerBytes, std::int64_t rest,
    const std::vector<std::uint64_t>& firstTypes) const {
    // None for the rowid alias.
    if (table.rowidAlias == 0) return {{0, {0}}};
    std::vector<FirstValueSize> sizes;
    auto add = [&](std::int64_t size, std::optional<std::uint64_t> type) {
        if (size < 0 || headerBytes + size + rest >= 128 ||
            typesEnd + size + rest > cell.blockEnd) {
            return;
        }
        auto same = std::find_if(sizes.begin(), sizes.end(),
                                 [size](const FirstValueSize& s) { return s.size == size; });
        if (same == sizes.end()) same = sizes.insert(sizes.end(), {size, {}});
        if (type && std::find(same->types.begin(), same->types.end(), *type) == same->types.end()) {
            same->types.push_back(*type);
        }
    };
    // What the freed size leaves for it, where the block is the cell.
    add(cell.size - (typesEnd - cell.at) - rest, std::nullopt);
    // Where the freeblock merged with the next freed cell, or later rows took its end: every
    // size that ends the cell where another begins, by the cell boundaries from the first
    // possible end on (each tested once).
    const std::int64_t firstEnd = typesEnd + rest;
    const std::int64_t lastEnd =
        std::min(cell.blockEnd, typesEnd + rest + (127 - headerBytes - rest));
    std::vector<char> boundary;
    for (std::int64_t at = firstEnd; at <= lastEnd + 3; ++at) {
        boundary.push_back(at <= cell.blockEnd && AtCellBoundary(page, at, cell.blockEnd) ? 1 : 0);
    }
    for (std::int64_t cellEnd = firstEnd; cellEnd <= lastEnd; ++cellEnd) {
        const auto k = static_cast<std::size_t>(cellEnd - firstEnd);
        if (cellEnd == cell.at + cell.size) continue;  // the freed size's, tried first
        bool fragmentThenCell = false;
        for (std::int64_t fragment = 1; fragment <= 3; ++fragment) {
            fragmentThenCell =
                fragmentThenCell || (cellEnd + fragment < cell.blockEnd &&
                                     boundary[k + static_cast<std::size_t>(fragment)] != 0);
        }
        if (boundary[k] != 0 || fragmentThenCell ||
            StaleFreedHeader(page, cellEnd, cell.blockEnd)) {
            add(cellEnd - firstEnd, std::nullopt);
        }
    }
    // The sizes of the serial types the column's live values usually have, with those types.
    for (const std::uint64_t type : firstTypes) add(SerialTypeSize(type), type);
    return sizes;
}

void CellCarver::ReadFirstTypeRebuilt(FreedStart& start, const TableShape& table,
                                      const FirstTypes& firstTypes, TypesTest test,
                                      std::vector<CarvedRecord>& readings) const {
    // One-byte payload length, rowid and header length: the first serial type was byte 3, and
    // the other types begin at byte 4.
    const std::size_t others = table.columns.size() - 1;
    if (!start.Reach(others)) return;
    const std::int64_t typesEnd = start.End(others);
    const FreedCellAt cell{start.at_, start.size_, start.blockEnd_};
    const unsigned char* page = start.page_;
    const std::int64_t headerBytes = typesEnd - (cell.at + 2);
    if (headerBytes > 127) return;
    // The serial types read must fit the table's columns whatever the first one was, before
    // the first column's usual ones are asked for: an empty text, which no column refuses but
    // the rowid alias, stands in for it.
    std::vector<std::uint64_t>& probe = start.probe_;
    probe.assign(1, table.rowidAlias == 0 ? 0 : 13);
    probe.insert(probe.end(), start.types_.begin(),
                 start.types_.begin() + static_cast<std::ptrdiff_t>(others));
    if (table.Score(probe) < 0) return;
    CarvedRecord base;
    base.serialTypes = probe;
    base.serialTypes[0] = 0;
    std::int64_t rest = 0;
    for (std::size_t i = 1; i < base.serialTypes.size(); ++i) {
        rest += SerialTypeSize(base.serialTypes[i]);
    }
    const std::vector<std::uint64_t> usual =
        firstTypes && table.rowidAlias != 0 ? firstTypes() : std::vector<std::uint64_t>();
    for (const FirstValueSize& size :
         FirstValueSizes(page, cell, table, typesEnd, headerBytes, rest, usual)) {
        // The serial type the column's affinity gives a value of that size, then those of its
        // live values of that size.
        std::vector<std::uint64_t> types;
        if (table.rowidAlias != 0) {
            if (const std::optional<std::uint64_t> type =
                    RebuiltType(size.size, table.columns[0].affinity, page + typesEnd)) {
                types.push_back(*type);
            }
        }
        for (const std::uint64_t type : size.types) {
            if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
        }
        for (const std::uint64_t type : types) {
            // The serial types are scored and tested before a record is made of them.
            probe[0] = type;
            const std::int64_t payload = headerBytes + SerialTypeSize(type) + rest;
            if (payload >= 128 || table.Score(probe) < 0 ||
                (test != nullptr && !test(table, probe))) {
                continue;
            }
            CarvedRecord record = base;
            record.serialTypes[0] = type;
            if (!ReadValues(page, record, cell.at + 2, payload, headerBytes, cell.blockEnd)) {
                continue;
            }
            record.header = HeaderStatus::Rebuilt;
            record.rebuiltField = 0;
            record.values[0].flags |= DBSALVAGE_VALUE_REBUILT;
            EndReading(page, cell, record);
            readings.push_back(std::move(record));
        }
    }
}

std::optional<CarvedRecord> CellCarver::IntactIndexCell(const unsigned char* page, std::int64_t at,
                                                        std::int64_t limit, bool interior) const {
    limit = std::min<std::int64_t>(limit, pageSize_);
    const std::int64_t p = at + (interior ? 4 : 0);
    if (at < 0 || p + 3 > limit) return std::nullopt;
    const unsigned char* end = page + limit;
    const Varint payload = GetVarint(page + p, end);
    if (payload.width == 0 || payload.value < 2 ||
        payload.value > static_cast<std::uint64_t>(kMaxPayload)) {
        return std::nullopt;
    }
    std::optional<CarvedRecord> record =
        RecordAt(page, p + payload.width, static_cast<std::int64_t>(payload.value), limit, true);
    if (!record) return std::nullopt;
    record->header = HeaderStatus::Intact;
    record->wholeCell = true;
    record->cellStart = at;
    return record;
}

std::optional<CarvedRecord> CellCarver::FreedIndexCell(const unsigned char* page, std::int64_t at,
                                                       std::int64_t limit,
                                                       const TableShape& shape) const {
    limit = std::min<std::int64_t>(limit, pageSize_);
    const std::optional<Freeblock> block = FreedBlock(page, at, limit);
    if (!block || shape.columns.empty()) return std::nullopt;
    const FreedCellAt cell{at, block->size, std::min<std::int64_t>(at + block->size, limit)};
    // Freed index leaf cell, the freeblock header over its first four bytes:
    //   0  2  payload length P (a 2-byte varint: 128 <= P < 16384)
    //   2  1  record header length
    //   3  1  the first serial type
    //   4     the other serial types, then the values
    CarvedRecord record;
    record.serialTypes.push_back(0);
    const std::int64_t typesEnd =
        TypesCounted(page, at + 4, shape.columns.size() - 1, cell.blockEnd, record.serialTypes);
    const std::int64_t headerBytes = typesEnd - (at + 2);
    if (typesEnd <= 0 || headerBytes > 127) return std::nullopt;
    std::int64_t rest = 0;
    for (std::size_t i = 1; i < record.serialTypes.size(); ++i) {
        rest += SerialTypeSize(record.serialTypes[i]);
    }
    const std::int64_t firstSize = cell.size - (typesEnd - at) - rest;
    if (firstSize < 0 || typesEnd + firstSize > cell.blockEnd) return std::nullopt;
    const std::optional<std::uint64_t> type =
        RebuiltType(firstSize, shape.columns[0].affinity, page + typesEnd);
    if (!type) return std::nullopt;
    record.serialTypes[0] = *type;
    // A rebuilt text must read as text: a block that merged with the next freed cell gives a
    // size that runs into that cell's freeblock header.
    const bool text = ClassOf(*type) == StorageClass::Text;
    const std::int64_t payload = headerBytes + firstSize + rest;
    if (payload < 128 || payload > indexRule_.maxLocal() ||
        (text && !LooksLikeText(page + typesEnd, firstSize)) ||
        shape.Score(record.serialTypes, false, true) < 0 ||
        !ReadValues(page, record, at + 2, payload, headerBytes, cell.blockEnd, true)) {
        return std::nullopt;
    }
    record.header = HeaderStatus::Rebuilt;
    record.rebuiltField = 0;
    record.values[0].flags |= DBSALVAGE_VALUE_REBUILT;
    EndReading(page, cell, record);
    return record;
}
