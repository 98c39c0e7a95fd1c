// A host that reads the result objects as a host built by another compiler does: as bytes at the
// fixed offsets the headers give (include/DeletedRecord.h, include/RecordContainers.h), words of
// the target's pointer width, never through the library's own structure definitions. On a
// 32-bit target (i686 Windows, i386 Linux) the offsets are exactly the documented ones; a 64-bit
// build checks the same layout at natural widths.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "dbsalvage.h"
#include "platform/WidePath.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

constexpr std::size_t kWord = sizeof(void*);

// A word of the target's pointer width at `offset` bytes into `object`.
std::uintptr_t WordAt(const void* object, std::size_t offset) {
    std::uintptr_t word = 0;
    std::memcpy(&word, static_cast<const unsigned char*>(object) + offset, sizeof word);
    return word;
}

const void* PointerAt(const void* object, std::size_t offset) {
    return reinterpret_cast<const void*>(WordAt(object, offset));
}

// A narrow string read in place: up to 15 characters inline while the capacity word says 15,
// else a pointer in the first word.
std::string NarrowStringAt(const void* object, std::size_t offset) {
    const auto* base = static_cast<const unsigned char*>(object) + offset;
    const std::uintptr_t length = WordAt(base, 16);
    const std::uintptr_t capacity = WordAt(base, 16 + kWord);
    EXPECT_EQ(WordAt(base, 16 + 2 * kWord), 0u) << "allocator word";
    const char* chars = capacity > 15 ? static_cast<const char*>(PointerAt(base, 0))
                                      : reinterpret_cast<const char*>(base);
    return std::string(chars, length);
}

class StopNever final : public IParseCallback {
public:
    int Notify(int, int, int, int, int, int) override { return 0; }
};

TEST(LayoutHost, ReadsTheRowsOfTheResultListsAtTheirFixedOffsets) {
    if (kWord == 4) {
        // The documented 32-bit layout, as a host compiled elsewhere sees it.
        EXPECT_EQ(sizeof(DeletedRecordList), 44u);
        EXPECT_EQ(sizeof(DeletedRecord), 24u);
        EXPECT_EQ(sizeof(RecordField), 8u);
    }
    TempDir dir;
    const std::string path = dir.File("contacts_with_a_long_table_name.db");
    DbBuilder db(path, 1024);
    db.Exec("CREATE TABLE contacts_of_the_phone_book (name TEXT, note TEXT, n INTEGER)");
    for (int i = 1; i <= 30; ++i) {
        db.Exec("INSERT INTO contacts_of_the_phone_book VALUES ('person " + std::to_string(i) +
                "', 'a note long enough to need a heap block " + std::to_string(i) + "', " +
                std::to_string(i * 1000) + ")");
    }
    db.Delete("contacts_of_the_phone_book", "n % 3000 = 0");
    std::set<std::string> deletedNames;
    for (const SqlRow& row : db.deleted()) deletedNames.insert(row.values[0].bytes);
    ASSERT_EQ(deletedNames.size(), 10u);

    StopNever callback;
    IDbFileClass* object = CDbFileClassFactory::GetInstance(platform::PathBytesToWide(path));
    ASSERT_EQ(object->InitDbFile(&callback), 0);
    ASSERT_EQ(object->AddTableName("contacts_of_the_phone_book"), 0);
    ASSERT_EQ(object->ParserDbFile(false, true), 0);
    const void* list = object->GetTableRecords("contacts_of_the_phone_book");
    ASSERT_NE(list, nullptr);

    // DeletedRecordList: records (first, last, limit, allocator word), then tableName.
    EXPECT_EQ(NarrowStringAt(list, 4 * kWord), "contacts_of_the_phone_book");
    const std::uintptr_t first = WordAt(list, 0);
    const std::uintptr_t last = WordAt(list, kWord);
    EXPECT_LE(last, WordAt(list, 2 * kWord));
    EXPECT_EQ(WordAt(list, 3 * kWord), 0u);
    ASSERT_EQ((last - first) % kWord, 0u);

    // Every row, read once at the offsets and once through the headers' own structures: the
    // same values, in the same order.
    const auto* typed = static_cast<const DeletedRecordList*>(list);
    ASSERT_EQ((last - first) / kWord, typed->records.size());
    std::size_t index = 0;
    std::set<std::string> found;
    for (std::uintptr_t at = first; at < last; at += kWord, ++index) {
        const void* record = PointerAt(reinterpret_cast<const void*>(at), 0);
        const DeletedRecord& typedRecord = *typed->records[index];
        // DeletedRecord: fields (an array of pointers), then the 8-byte-aligned rowid.
        const std::uintptr_t fieldsFirst = WordAt(record, 0);
        const std::uintptr_t fieldsLast = WordAt(record, kWord);
        ASSERT_EQ((fieldsLast - fieldsFirst) / kWord, typedRecord.fields.size());
        std::int64_t rowid = 0;
        std::memcpy(&rowid, static_cast<const unsigned char*>(record) + 4 * kWord, sizeof rowid);
        EXPECT_EQ(rowid, typedRecord.rowid);
        for (std::size_t column = 0; column < typedRecord.fields.size(); ++column) {
            // RecordField: data, then the 32-bit length; data ends with one zero byte.
            const void* field =
                PointerAt(reinterpret_cast<const void*>(fieldsFirst), column * kWord);
            const auto* data = static_cast<const unsigned char*>(PointerAt(field, 0));
            std::int32_t length = 0;
            std::memcpy(&length, static_cast<const unsigned char*>(field) + kWord, sizeof length);
            EXPECT_EQ(data, typedRecord.fields[column]->data);
            EXPECT_EQ(length, typedRecord.fields[column]->length);
            if (data == nullptr || length <= 0) continue;
            EXPECT_EQ(data[length], 0) << "the value's trailing zero byte";
            const std::string value(reinterpret_cast<const char*>(data),
                                    static_cast<std::size_t>(length));
            if (column == 0) found.insert(value);
        }
    }
    // The host's scan reports what its search of the pages finds, the deleted rows among it
    // (most of them, not always all).
    std::size_t deletedFound = 0;
    for (const std::string& name : deletedNames) deletedFound += found.count(name);
    EXPECT_GE(deletedFound, deletedNames.size() / 2);
    EXPECT_EQ(object->Release(), 0);
}

// The host configures log4cpp and the library writes through that configuration: one log4cpp
// (liblog4cpp.so, liblog4cpp.dll) serves both, so an appender the host attaches to the root
// category receives the library's lines.
TEST(LayoutHost, TheHostsLog4cppConfigurationReceivesTheLibrarysLines) {
    TempDir dir;
    LogCapture capture;
    IDbFileClass* object =
        CDbFileClassFactory::GetInstance(platform::PathBytesToWide(dir.File("missing.db")));
    EXPECT_EQ(object->InitDbFile(nullptr), 0);
    EXPECT_EQ(object->Release(), 0);
    const std::vector<std::string> lines = capture.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "INFO|[CDbFileClass] : LoadSqliteDb open file failed : ");
}

}  // namespace
