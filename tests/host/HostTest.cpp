// A host program of the shared object: it sees only the public headers and reaches the library
// through the exported factory and the interface's virtual functions.
#include <gtest/gtest.h>

#include <string>

#include "dbsalvage.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/TempDir.h"

namespace {

class StopNever final : public IParseCallback {
public:
    int Notify(int, int, int, int, int, int) override { return ++calls, 0; }
    int calls = 0;
};

std::wstring WidePath(const std::string& path) { return std::wstring(path.begin(), path.end()); }

TEST(Host, DrivesTheLibraryThroughTheExportedFactory) {
    TempDir dir;
    const std::string path = dir.File("sms.db");
    DbBuilder(path).Exec("CREATE TABLE message (text TEXT); INSERT INTO message VALUES ('hi');");

    StopNever callback;
    IDbFileClass* db = CDbFileClassFactory::GetInstance(WidePath(path));
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->InitDbFile(&callback), 0);
    EXPECT_EQ(db->AddTableName("message"), 0);
    EXPECT_EQ(db->ParserDbFile(false, true), 0);
    EXPECT_GE(callback.calls, 2);  // before the table, before its scan, between pages

    const DeletedRecordList* list = db->GetTableRecords("message");
    ASSERT_NE(list, nullptr);
    std::size_t values = 0;
    for (const DeletedRecord* record : list->records) values += record->fields.size();
    EXPECT_EQ(values, 0u);
    EXPECT_EQ(db->GetTableRecords("other"), nullptr);
    EXPECT_EQ(db->GetFieldIndex("message", "nothing"), -1);
    EXPECT_EQ(db->Release(), 0);
}

}  // namespace
