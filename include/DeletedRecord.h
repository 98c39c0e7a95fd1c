// Result objects: the rows recovered for a table, read by the host in place. Their byte layout
// is part of the library's interface; the offsets below hold on a 32-bit target and are checked
// at compile time there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RecordContainers.h"

// One value (8 bytes on a 32-bit target):
//   0  4  data: null for an empty field, else a malloc block of length + 1 bytes, the value's
//         bytes as they stood in the page followed by one zero byte
//   4  4  length: number of value bytes, the trailing zero not counted
struct RecordField {
    unsigned char* data = nullptr;
    std::int32_t length = 0;
};

// One recovered row (24 bytes on a 32-bit target):
//   0 16  fields: one pointer per column, in declared order, from the table's first column
//  16  8  rowid: low 32 bits of the decoded key, sign-extended; 0 when it was not established
// The key is 8-byte aligned on every target, whatever the ABI does with 64-bit integers.
struct DeletedRecord {
    PointerArray<RecordField> fields;
    alignas(8) std::int64_t rowid = 0;
};

// The rows of one table (44 bytes on a 32-bit target):
//   0 16  records: rows in the order they were recovered
//  16 28  tableName: the scanned table's name
struct DeletedRecordList {
    PointerArray<DeletedRecord> records;
    NarrowString tableName;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(PointerArray<RecordField>) == 16, "pointer array layout");
static_assert(sizeof(NarrowString) == 28, "narrow string layout");
static_assert(offsetof(NarrowString, length) == 16, "narrow string layout");
static_assert(offsetof(NarrowString, capacity) == 20, "narrow string layout");
static_assert(offsetof(NarrowString, allocatorWord) == 24, "narrow string layout");
static_assert(sizeof(RecordField) == 8, "RecordField layout");
static_assert(offsetof(RecordField, length) == 4, "RecordField layout");
static_assert(sizeof(DeletedRecord) == 24, "DeletedRecord layout");
static_assert(offsetof(DeletedRecord, rowid) == 16, "DeletedRecord layout");
static_assert(sizeof(DeletedRecordList) == 44, "DeletedRecordList layout");
static_assert(offsetof(DeletedRecordList, tableName) == 16, "DeletedRecordList layout");
#endif
