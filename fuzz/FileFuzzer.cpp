// Fuzz target: a whole database file of arbitrary bytes through a host's full session (the
// schema catalogue, the header check, the b-tree and freelist walks and every scan, for a
// generic table and a few profiled ones), then through the streaming interface: the file's
// facts, the table descriptions, the page counts and a run over every table with each row's
// values read, faithful and extended.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "DbFileClassFactory.h"
#include "dbsalvage_stream.h"
#include "fuzz/Input.h"
#include "fuzz/ReadFreeSpace.h"
#include "fuzz/ReadRow.h"
#include "platform/WidePath.h"

namespace {

void Stream(const std::string& path, bool extended) {
    dbsalvage* db = dbsalvage_open(path.c_str());
    dbsalvage_set_option(db, DBSALVAGE_OPTION_EXTENDED, extended ? 1 : 0);
    if (dbsalvage_errcode(db) == DBSALVAGE_OK) {
        for (std::uint32_t i = 0; i < dbsalvage_table_count(db); ++i) {
            dbsalvage_table_page_count(db, dbsalvage_table_at(db, i));
        }
        unsigned sum = 0;
        if (!extended) ReadFreeSpaceAndPages(db, sum);
        RunReadingRows(db, sum);
    }
    dbsalvage_close(db);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    static const std::string path = ScratchPath("fuzz", ".db");
    WriteScratch(path, input, size);

    std::FILE* silence = std::freopen("/dev/null", "w", stdout);  // the not-a-database line
    static_cast<void>(silence);
    IDbFileClass* db = CDbFileClassFactory::GetInstance(platform::PathBytesToWide(path));
    db->InitDbFile(nullptr);
    for (const char* name : {"t", "message", "call", "bookmarks", "tb_TroopMsg_1"}) {
        db->AddTableName(name);
    }
    db->ParserDbFile(false, true);
    db->GetTableRecords("t");
    db->GetFieldIndex("t", "b");
    db->Release();
    Stream(path, false);
    Stream(path, true);
    std::remove(path.c_str());
    return 0;
}
