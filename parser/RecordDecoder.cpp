// The record decoders: a SQLite table b-tree leaf cell is
//   payload length (varint) | rowid (varint) | record
// and a record is
//   header length (varint, counting itself) | one serial type (varint) per column | values
// with the serial types of format/SerialType.h.
// When a cell is freed, the 4-byte freeblock header (next freeblock, size) overwrites its first
// bytes: the payload length, the rowid, the header length and, with short varints, the first
// serial type.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "DeletedRecord.h"
#include "format/SerialType.h"
#include "parser/PagePaser.h"
#include "parser/RecordList.h"

namespace {

// The low 32 bits of a computed size, read as signed.
std::int32_t LowSize(std::uint64_t size) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(size));
}

// The generic decoder's own reading of a serial type: the constants 8 and 9 are NULLs to it.
FieldCandidate ClassifyForParserRecord(std::uint64_t serialType) {
    FieldCandidate candidate = CPagePaser::ClassifySerialType(serialType);
    if (candidate.type == ValueType::Int0 || candidate.type == ValueType::Int1) {
        candidate.type = ValueType::Null;
    }
    return candidate;
}

}  // namespace

std::uint64_t CPagePaser::RebuiltFirstSerialType(std::int32_t size) const {
    if (ClassifySerialType(cellShape.firstSerialType).size == size) {
        return cellShape.firstSerialType;
    }
    // A size the shape was not learned with: the integer of that width, else a blob of it.
    if (const std::optional<std::uint64_t> integer = SerialTypeOf(StorageClass::Integer, size)) {
        return *integer;
    }
    return size > 0 ? SerialTypeOf(StorageClass::Blob, size).value_or(0) : 0;
}

// The host's decoders know the value types of their column type names ("INT", "TEXT", "BLOB",
// "NULL"), not SQLite's storage classes: a real counts as an INT of 8 bytes, the constants 0 and
// 1 keep types of their own, and a reserved type reads as an empty NULL. A size is the low 32
// bits of the content size, read as signed.
FieldCandidate CPagePaser::ClassifySerialType(std::uint64_t serialType) {
    FieldCandidate candidate{LowSize(SerialTypeContentSize(serialType)), ValueType::Null,
                             serialType};
    switch (ClassOf(serialType)) {
        case StorageClass::Null:
        case StorageClass::Invalid:
            candidate.size = 0;
            break;
        case StorageClass::Integer:
        case StorageClass::Real:
            candidate.type = serialType == 8   ? ValueType::Int0
                             : serialType == 9 ? ValueType::Int1
                                               : ValueType::Int;
            break;
        case StorageClass::Text:
            candidate.type = ValueType::Text;
            break;
        case StorageClass::Blob:
            candidate.type = ValueType::Blob;
            break;
    }
    return candidate;
}

bool CPagePaser::BuildRecord(DeletedRecord* record, const std::vector<FieldCandidate>& candidates,
                             const unsigned char* page, std::int64_t& position, std::int64_t start,
                             std::int64_t limit) {
    if (record == nullptr || page == nullptr) return false;
    bool copied = false;
    for (const FieldCandidate& candidate : candidates) {
        FieldPtr field(new RecordField());
        const std::int64_t size = candidate.size;
        const bool constant =
            candidate.type == ValueType::Int0 || candidate.type == ValueType::Int1;
        if (size <= 0 && constant) {
            // The constants 0 and 1 become one-byte values; they are not value bytes.
            const unsigned char value = candidate.type == ValueType::Int1 ? 1 : 0;
            SetFieldValue(*field, &value, 1);
        } else if (size > 0 && size <= pageSize && (position - start) + size <= limit &&
                   position + size <= pageSize &&
                   SetFieldValue(*field, page + position, static_cast<std::size_t>(size))) {
            position += size;
            copied = true;
        }
        // Anything else (NULL, an empty or oversized value, one past the budget or the page,
        // a block that could not be had) stays an empty field.
        AppendField(*record, std::move(field));
    }
    return copied;
}

ValueType CPagePaser::ColumnCode(std::size_t column) const {
    if (column >= columnTypes.size()) return ValueType::Null;
    for (const ValueType type : {ValueType::Null, ValueType::Int, ValueType::Int0, ValueType::Int1,
                                 ValueType::Text, ValueType::Blob}) {
        if (TypeNameEquals(type, columnTypes[column])) return type;
    }
    return ValueType::None;
}

bool CPagePaser::SurelyRejected(const unsigned char* page, std::int64_t typesAt,
                                ValueType code) const {
    if (columnTypes.size() < 2) return true;
    if (code == ValueType::Null || typesAt < 0 || typesAt + 10 > pageSize) return false;
    const Varint serialType = GetVarint(page + typesAt, PageEnd(page));
    if (serialType.width == 0) return false;
    const FieldCandidate candidate = ClassifyForParserRecord(serialType.value);
    return candidate.type != ValueType::Null && !(candidate.type == code && candidate.size >= 0);
}

int CPagePaser::ParserRecord(const unsigned char* page, int offset, int limit, int mode, int w1,
                             int w2, int w3, int f, int* consumed) {
    try {
        return DecodeRecord(page, offset, limit, mode, w1, w2, w3, f, consumed);
    } catch (...) {
        return 0;
    }
}

int CPagePaser::DecodeRecord(const unsigned char* page, int offset, std::int64_t limit, int mode,
                             int w1, int w2, int w3, int f, int* consumed) {
    if (page == nullptr || columnTypes.size() < 2 || offset < 0 || offset > pageSize) return 0;
    const unsigned char* end = PageEnd(page);
    candidates_.clear();
    std::size_t column = 0;
    std::uint64_t rowid = 0;
    std::int64_t p = offset;
    RecordOrigin origin;
    origin.start = offset;
    origin.candidates = &candidates_;

    if (mode == 1) {
        // The freeblock header took the first four bytes; the learned shape says where the
        // rowid and the first serial type stood.
        origin.header = HeaderStatus::Rebuilt;
        if (w1 >= 2 && offset + std::int64_t{w1} <= pageSize) {
            const Varint key = GetVarint(page + offset + w1, end);
            if (key.width != 0 && key.width == w2) {
                rowid = key.value;
                // Only a key that begins past the four overwritten bytes is the cell's own.
                if (w1 >= 4) origin.rowid = RowidStatus::Decoded;
            }
        }
        p = std::int64_t{offset} + w1 + w2 + w3;
        if (w1 == 1 && w2 == 1 && w3 == 1) {
            // With one-byte varints the first serial type was overwritten too: take the
            // learned size of the first value unchecked.
            candidates_.push_back({f, ValueType::Int, RebuiltFirstSerialType(f)});
            origin.rebuiltField = 0;
            limit += f;
            column = 1;
            p += 1;
        }
    } else {
        origin.rowid = RowidStatus::Decoded;
        const Varint payloadLength = GetVarint(page + offset, end);
        if (payloadLength.width == 0 || payloadLength.value > static_cast<std::uint64_t>(pageSize))
            return 0;
        const Varint key = GetVarint(page + offset + payloadLength.width, end);
        if (key.width == 0) return 0;
        rowid = key.value;
        limit = std::int64_t{payloadLength.width} + key.width +
                static_cast<std::int64_t>(payloadLength.value);
        const Varint headerLength = GetVarint(page + offset + payloadLength.width + key.width, end);
        if (headerLength.width == 0 || headerLength.value > static_cast<std::uint64_t>(pageSize))
            return 0;
        p = std::int64_t{offset} + payloadLength.width + key.width + headerLength.width;
    }

    for (; column < columnTypes.size(); ++column) {
        if (p + 10 > pageSize) break;
        const Varint serialType = GetVarint(page + p, end);
        if (serialType.width == 0) break;
        const FieldCandidate candidate = ClassifyForParserRecord(serialType.value);
        const bool passes =
            candidate.type == ValueType::Null ||
            (TypeNameEquals(candidate.type, columnTypes[column]) && candidate.size >= 0);
        if (!passes) return 0;
        p += serialType.width;
        if (mode == 1) limit += candidate.size;
        candidates_.push_back(candidate);
    }

    // The constants arrive here as NULLs, so BuildRecord leaves them empty.
    RecordPtr record(new DeletedRecord());
    const bool copied = BuildRecord(record.get(), candidates_, page, p, offset, limit);
    origin.key = static_cast<std::int64_t>(rowid);
    KeepRecord(std::move(record), copied, origin.key, origin);
    *consumed = p - offset > 0 ? static_cast<int>(p - offset) : 1;
    return 1;
}

int CPagePaser::ParserRecordEx(const unsigned char* page, int start, int length, int mode,
                               int scanned, int* consumed) {
    try {
        return DecodeRecordEx(page, start, length, mode, scanned, consumed);
    } catch (...) {
        return 0;
    }
}

int CPagePaser::DecodeRecordEx(const unsigned char* page, int start, int length, int mode,
                               int scanned, int* consumed) {
    if (page == nullptr || start < 0 || start > pageSize) return 0;
    const unsigned char* end = PageEnd(page);
    candidates_.clear();
    std::int64_t p = start;
    std::int64_t limit = length;
    std::uint64_t rowid = 0;
    RecordOrigin origin;
    origin.start = start;
    origin.candidates = &candidates_;
    origin.header = HeaderStatus::TypesOnly;

    if (mode == 1 && start >= 2) {
        // In front of the serial types of a cell with short varints stand the payload length,
        // the rowid (start - 2) and the header length (start - 1). The rowid is taken when the
        // varints at start - 4 and start - 3 are one byte wide.
        const bool shortCell = (start < 3 || GetVarint(page + start - 3, end).width == 1) &&
                               (start < 4 || GetVarint(page + start - 4, end).width == 1);
        if (shortCell) {
            rowid = GetVarint(page + start - 2, end).value;
            origin.rowid = RowidStatus::Decoded;
        }
    }
    if (columnTypes.empty()) return 0;

    std::uint64_t headerLength = 0;
    std::size_t column = 0;
    if (mode == 1) {
        if (start > 1) {
            headerLength = GetVarint(page + start - 1, end).value;
            origin.header = HeaderStatus::Intact;
        }
    } else {
        candidates_.push_back({0, ValueType::Null});  // the rowid alias, stored as NULL
        origin.rebuiltField = 0;
        origin.header = HeaderStatus::Rebuilt;
        column = 1;
    }

    bool ok = true;
    for (int matched = 0; column < columnTypes.size(); ++column, ++matched) {
        if (p + 10 > pageSize) break;
        const Varint serialType = GetVarint(page + p, end);
        if (serialType.width == 0) break;
        const FieldCandidate candidate = ClassifySerialType(serialType.value);
        const std::string& declared = columnTypes[column];
        const bool passes = candidate.type == ValueType::Null || declared == "NULL" ||
                            serialType.value == 8 || serialType.value == 9 ||
                            (TypeNameEquals(candidate.type, declared) && candidate.size >= 0);
        if (!passes) {
            // A mismatch among the first ten values rejects the row; a later one ends it.
            if (matched < 10) ok = false;
            break;
        }
        p += serialType.width;
        limit += candidate.size;
        candidates_.push_back(candidate);
        if (mode == 1 && static_cast<std::uint64_t>(p - start) + 1 == headerLength) break;
    }
    if (!ok) return 0;

    RecordPtr record(new DeletedRecord());
    const bool copied = BuildRecord(record.get(), candidates_, page, p, start, limit);
    if (copied && mode == 0) {
        // One more than the key of the live cell the search passed on its way here.
        const std::int64_t cell = std::int64_t{start} + length - scanned + 1;
        const std::int32_t key =
            cell >= 0 && cell <= pageSize ? GetCellRowid(page, static_cast<int>(cell)) : 0;
        rowid = static_cast<std::uint64_t>(std::int64_t{key} + 1);
        origin.rowid = RowidStatus::Estimated;
    }
    origin.key = static_cast<std::int64_t>(rowid);
    KeepRecord(std::move(record), copied, origin.key, origin);
    *consumed = p - start > 0 ? static_cast<int>(p - start) : 1;
    return 1;
}

int CPagePaser::LearnCellShape(const unsigned char* page) {
    if (page == nullptr) return -1;
    const BtreePage header = PageHeader(page);
    if (!header.ok() || header.cellCount() == 0) return -1;
    // The content start as stored: a stored 0 learns from the cell at offset 0.
    const int contentStart = header.contentStartField();
    if (contentStart >= pageSize) return -1;
    LearnCellShapeAt(page, contentStart);
    return 0;
}

int CPagePaser::LearnCellShapeAt(const unsigned char* page, int offset) {
    if (page == nullptr || offset < 0 || offset > pageSize) return -1;
    const unsigned char* end = PageEnd(page);
    std::int64_t p = offset;
    std::int32_t* widths[] = {&cellShape.payloadLenWidth, &cellShape.rowidWidth,
                              &cellShape.headerLenWidth};
    for (std::int32_t* width : widths) {
        const Varint v = GetVarint(page + p, end);
        if (v.width == 0) return -1;
        *width = v.width;
        p += v.width;
        if (p > pageSize) return -1;
    }
    const Varint serialType = GetVarint(page + p, end);
    if (serialType.width == 0) return -1;
    const std::uint64_t s = serialType.value;
    // An empty first value (12, 13) tells nothing about the size; the last one stays.
    if (s != 12 && s != 13) {
        cellShape.firstValueSize = ClassifySerialType(s).size;
        cellShape.firstSerialType = s;
    }
    return 0;
}

std::int32_t CPagePaser::GetCellRowid(const unsigned char* page, int offset) {
    if (page == nullptr || offset < 0 || std::int64_t{offset} + 4 > pageSize) return 0;
    const unsigned char* end = PageEnd(page);
    const Varint payloadLength = GetVarint(page + offset, end);
    if (payloadLength.width == 0 || payloadLength.value > 4096) return 0;
    const Varint key = GetVarint(page + offset + payloadLength.width, end);
    return key.width == 0 ? 0 : static_cast<std::int32_t>(static_cast<std::uint32_t>(key.value));
}
