// A Windows host of the streaming interface that knows the DLL only by name: it loads
// dbsalvage.dll with LoadLibraryW and finds each function with GetProcAddress, as a program of
// any Windows compiler (or language) does, and recovers the deleted rows of a database whose
// path is not ASCII.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
// clang-format on

#include <set>
#include <string>

#include "dbsalvage_stream.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/TempDir.h"

namespace {

// The functions this host calls, found by name.
struct StreamInterface {
    HMODULE module = nullptr;
    const char* (*version)() = nullptr;
    dbsalvage* (*open)(const char*) = nullptr;
    int (*errcode)(const dbsalvage*) = nullptr;
    const char* (*errmsg)(const dbsalvage*) = nullptr;
    int (*setCallbacks)(dbsalvage*, const dbsalvage_callbacks*, void*) = nullptr;
    int (*setOption)(dbsalvage*, int, int64_t) = nullptr;
    int (*run)(dbsalvage*) = nullptr;
    void (*close)(dbsalvage*) = nullptr;

    template <class Function>
    bool Find(Function& function, const char* name) {
        const FARPROC address = GetProcAddress(module, name);
        // A function pointer of one type to another: what GetProcAddress always needs.
        function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
        return address != nullptr;
    }
};

int CollectRow(void* context, const dbsalvage_row* row) {
    auto& rows = *static_cast<std::set<std::string>*>(context);
    if (row->value_count >= 1 && row->values[0].data != nullptr) {
        rows.insert(
            std::string(reinterpret_cast<const char*>(row->values[0].data), row->values[0].length));
    }
    return 0;
}

TEST(LoadLibraryHost, FindsTheStreamingInterfaceByNameAndRecoversTheDeletedRows) {
    StreamInterface api;
    api.module = LoadLibraryW(L"dbsalvage.dll");
    ASSERT_NE(api.module, nullptr) << "error " << GetLastError();
    ASSERT_TRUE(api.Find(api.version, "dbsalvage_version"));
    ASSERT_TRUE(api.Find(api.open, "dbsalvage_open"));
    ASSERT_TRUE(api.Find(api.errcode, "dbsalvage_errcode"));
    ASSERT_TRUE(api.Find(api.errmsg, "dbsalvage_errmsg"));
    ASSERT_TRUE(api.Find(api.setCallbacks, "dbsalvage_set_callbacks"));
    ASSERT_TRUE(api.Find(api.setOption, "dbsalvage_set_option"));
    ASSERT_TRUE(api.Find(api.run, "dbsalvage_run"));
    ASSERT_TRUE(api.Find(api.close, "dbsalvage_close"));
    // Nothing of the library's inside is reachable by name.
    EXPECT_EQ(GetProcAddress(api.module, "sqlite3_open_v2"), nullptr);
    EXPECT_NE(std::string(api.version()), "");

    TempDir dir;
    const std::string path =
        dir.File("Nachrichten \xC3\xBC\xE2\x82\xAC \xE6\xB6\x88\xE6\x81\xAF.db");
    DbBuilder db(path);
    db.Exec("CREATE TABLE message (text TEXT, date INTEGER)");
    for (int i = 1; i <= 12; ++i) {
        db.Exec("INSERT INTO message VALUES ('message number " + std::to_string(i) + "', " +
                std::to_string(i) + ")");
    }
    db.Delete("message", "date % 4 = 0");

    dbsalvage* handle = api.open(path.c_str());
    ASSERT_EQ(api.errcode(handle), DBSALVAGE_OK) << api.errmsg(handle);
    std::set<std::string> rows;
    dbsalvage_callbacks callbacks{};
    callbacks.row = CollectRow;
    ASSERT_EQ(api.setCallbacks(handle, &callbacks, &rows), DBSALVAGE_OK);
    ASSERT_EQ(api.setOption(handle, DBSALVAGE_OPTION_EXTENDED, 1), DBSALVAGE_OK);
    EXPECT_EQ(api.run(handle), DBSALVAGE_OK) << api.errmsg(handle);
    api.close(handle);
    for (const SqlRow& row : db.deleted())
        EXPECT_TRUE(rows.count(row.values[0].bytes)) << row.values[0].bytes;
    EXPECT_EQ(rows.size(), db.deleted().size());
    FreeLibrary(api.module);
}

}  // namespace
