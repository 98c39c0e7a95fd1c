// The database file object behind IDbFileClass: one per database path. It owns the schema
// catalogue, a copy of the file's 100-byte header and one recovery driver per table scanned.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "IDbFileClass.h"
#include "dbfile/MasterTable.h"
#include "dbfile/TableParser.h"

class CDbFileClass final : public IDbFileClass {
public:
    explicit CDbFileClass(std::wstring dbPath);

    CDbFileClass(const CDbFileClass&) = delete;
    CDbFileClass& operator=(const CDbFileClass&) = delete;

    int InitDbFile(IParseCallback* callback) override;
    int AddTableName(std::string tableName) override;
    int ParserDbFile(bool restrictedScan, bool scanFreeList) override;
    DeletedRecordList* GetTableRecords(std::string tableName) override;
    int Release() override;
    int GetFieldIndex(const std::string& tableName, const std::string& columnName) override;

    // Checks the file header and takes the page size: 0 for a SQLite database, -1 otherwise.
    int LoadSqliteDb();
    // First freelist trunk page from the header (0: no freelist), or -1 when no header was read.
    std::int64_t GetFreeListTrunkPage() const;
    // Creates the driver of one table, appends it to `tableParsers` and runs its recovery, as
    // ParserDbFile does for each registered name; `observer` goes to every page parser.
    CTableParser& ScanTable(const std::string& tableName, bool restrictedScan, bool scanFreeList,
                            ScanObserver* observer);

    std::unique_ptr<CMasterTable> masterTable;                // null until the first InitDbFile
    std::vector<std::unique_ptr<CTableParser>> tableParsers;  // in creation order
    std::vector<std::string> tableNames;    // in registration order, duplicates included
    unsigned char* headerBuffer = nullptr;  // malloc'ed copy of the first 100 bytes, or null
    IParseCallback* callback = nullptr;     // the host's; not owned
    std::wstring dbPath;
    std::FILE* fileHandle = nullptr;  // open only while LoadSqliteDb runs
    int pageSize = 0;                 // 0 until the header check succeeds
    // Whether a file without the SQLite header is announced on standard output. The streaming
    // interface checks the header itself and reports an error instead.
    bool announceNotSqlite = true;
    // What the generic search learns from each freelist page's bytes, shared by the freelist
    // phases of every table this object scans.
    FreelistSearchCache freelistSearchCache;

private:
    ~CDbFileClass();
    CTableParser* FindTableParser(const std::string& tableName) const;
};
