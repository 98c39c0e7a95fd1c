/*
 * Checks the in-memory form of recovered records by reading the objects at computed byte offsets
 * instead of through their members. The tests build a list by hand: text fields are appended to
 * records, records to the list, and the raw pointers are then followed from list to record to
 * field to bytes. The remaining tests release such structures and check what state is left behind.
 * A change to member order or size in these types shows up here as a failed offset check.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DeletedRecord.h"
#include "parser/RecordList.h"

namespace {

constexpr std::size_t W = sizeof(void*);

// Offsets the host reads, for this target's pointer width: on a 32-bit target exactly
// 0, 4, 8, 12 / 16 / 32, 36, 40 for a list and 16 for a record's key.
struct Layout {
    // With 8-byte pointers the same formulas give 0, 8 and 16 here, then 32, 48 and 56 for the
    // name, 72 for the list, and 32 and 40 for the record.
    std::size_t recordsFirst = 0, recordsLast = W, recordsLimit = 2 * W;
    std::size_t name = 4 * W, nameLength = 4 * W + 16, nameCapacity = 4 * W + 16 + W;
    std::size_t listSize = 4 * W + 16 + 3 * W;
    // Rounds up to a multiple of 8, because the 64-bit key must be 8-byte aligned: (16 + 7) / 8 *
    // 8 is 16, and (32 + 7) / 8 * 8 is 32.
    std::size_t rowid = (4 * W + 7) / 8 * 8, recordSize = rowid + 8;
};

// Copies the bytes out, so the read depends neither on alignment nor on the declared member type.
// The caller must keep offset plus sizeof(T) inside the object.
template <class T>
T ReadAt(const void* object, std::size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(object) + offset, sizeof value);
    return value;
}

// The field comes from new and its bytes from malloc, so each needs its own matching release. The
// block also holds a terminator that length leaves out: "hello" takes 6 bytes and has length 5.
RecordField* TextField(const std::string& text) {
    auto* field = new RecordField();
    field->data = static_cast<unsigned char*>(std::malloc(text.size() + 1));
    std::memcpy(field->data, text.c_str(), text.size() + 1);
    field->length = static_cast<std::int32_t>(text.size());
    return field;
}

TEST(RecordModel, ObjectsHaveTheHostLayout) {
    const Layout at;
    EXPECT_EQ(sizeof(DeletedRecordList), at.listSize);
    EXPECT_EQ(sizeof(DeletedRecord), at.recordSize);
    EXPECT_EQ(alignof(DeletedRecord), 8u);
    EXPECT_EQ(sizeof(RecordField), 2 * W);
    if (W == 4) {
        EXPECT_EQ(at.listSize, 44u);
        EXPECT_EQ(at.rowid, 16u);
        EXPECT_EQ(at.nameLength, 32u);
        EXPECT_EQ(at.nameCapacity, 36u);
    }
}

TEST(RecordModel, HostReadsCountNameAndValuesFromTheRawBytes) {
    const Layout at;
    DeletedRecordList list;
    for (int i = 0; i < 3; ++i) {
        auto* record = new DeletedRecord();
        record->rowid = -2;
        AppendPointer(record->fields, TextField("hello"));
        AppendPointer(list.records, record);
    }

    AssignNarrowString(list.tableName, "sms_messages_15");  // 15 characters: inline
    const auto first = ReadAt<std::uintptr_t>(&list, at.recordsFirst);
    const auto last = ReadAt<std::uintptr_t>(&list, at.recordsLast);
    // The addresses are read as integers, so their difference is in bytes: three pointers span 12
    // or 24 bytes, and dividing by W gives 3.
    EXPECT_EQ((last - first) / W, 3u);
    EXPECT_GE(ReadAt<std::uintptr_t>(&list, at.recordsLimit), last);
    // Sixteen bytes cover the 15 characters and the terminator, which together fill the inline
    // buffer exactly.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&list) + at.name, "sms_messages_15", 16),
              0);
    EXPECT_EQ(ReadAt<std::size_t>(&list, at.nameLength), 15u);
    EXPECT_EQ(ReadAt<std::size_t>(&list, at.nameCapacity), 15u);

    AssignNarrowString(list.tableName, "sms_messages_016");  // 16 characters: heap block
    // The start of the former inline buffer now holds a pointer, since 16 characters and a
    // terminator need 17 bytes.
    const auto* heap = reinterpret_cast<const char*>(ReadAt<std::uintptr_t>(&list, at.name));
    EXPECT_STREQ(heap, "sms_messages_016");
    EXPECT_EQ(ReadAt<std::size_t>(&list, at.nameLength), 16u);
    EXPECT_GE(ReadAt<std::size_t>(&list, at.nameCapacity), 16u);

    const auto* record = reinterpret_cast<const DeletedRecord*>(
        ReadAt<std::uintptr_t>(reinterpret_cast<const void*>(first), 0));
    EXPECT_EQ(ReadAt<std::int64_t>(record, at.rowid), -2);
    const auto fieldArray = ReadAt<std::uintptr_t>(record, 0);
    const auto* field = reinterpret_cast<const RecordField*>(
        ReadAt<std::uintptr_t>(reinterpret_cast<const void*>(fieldArray), 0));
    const auto* data = reinterpret_cast<const unsigned char*>(ReadAt<std::uintptr_t>(field, 0));
    EXPECT_EQ(std::memcmp(data, "hello\0", 6), 0);
    EXPECT_EQ(ReadAt<std::int32_t>(field, W), 5);

    // The list is a local variable, so this call may release only what the list owns, not the list
    // object.
    FreeRecordList(&list);
}

TEST(RecordModel, FreeRecordListReleasesEverythingAndEmptiesTheName) {
    DeletedRecordList list;
    auto* record = new DeletedRecord();
    AppendPointer(record->fields, TextField("a"));
    AppendPointer(record->fields, new RecordField());  // empty field: no block
    // Brings the record to 11 fields, with the empty one among filled ones.
    for (int i = 0; i < 9; ++i) AppendPointer(record->fields, TextField(std::to_string(i)));
    AppendPointer(list.records, record);
    AppendPointer(list.records, new DeletedRecord());  // a record without fields
    AssignNarrowString(list.tableName, "a name that lives on the heap");

    FreeRecordList(&list);
    EXPECT_EQ(list.records.first, nullptr);
    EXPECT_EQ(list.records.last, nullptr);
    EXPECT_EQ(list.records.limit, nullptr);
    EXPECT_EQ(list.tableName.length, 0u);
    EXPECT_EQ(list.tableName.capacity, 15u);
    EXPECT_STREQ(list.tableName.c_str(), "");
    FreeRecordList(&list);  // releasing an empty list again is harmless
}

TEST(RecordModel, FreeRecordFieldsSkipsNullEntriesAndLeavesTheRecord) {
    DeletedRecord record;
    AppendPointer(record.fields, static_cast<RecordField*>(nullptr));
    AppendPointer(record.fields, TextField("x"));
    // The record is on the stack, so deleting it here would be an error; only its fields and their
    // array may go.
    FreeRecordFields(&record);
    EXPECT_EQ(record.fields.first, nullptr);
    EXPECT_TRUE(record.fields.empty());
}

}  // namespace
