// The recovery driver of one table: finds the table's root page in the schema catalogue, runs
// the page parsers chosen for it and owns the list of rows they recover.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IParseCallback.h"
#include "parser/PagePaser.h"
#include "parser/RecordList.h"

class CDbFileClass;

class CTableParser {
public:
    CTableParser(CDbFileClass* owner, std::wstring dbPath, std::string tableName, int pageSize);
    ~CTableParser();

    CTableParser(const CTableParser&) = delete;
    CTableParser& operator=(const CTableParser&) = delete;

    // Runs the recovery of `tableName`. Always -1; callers ignore it.
    int GetDeleteRecord(bool restrictedScan);

    // Whether the scan of the table registered as `tableName` has a freelist phase after its
    // freeblock phase: not in a restricted scan of a table whose name contains "Chat_", not
    // when the freelist is not to be scanned, and not when `firstTrunk` (the header's first
    // freelist trunk page, as CDbFileClass::GetFreeListTrunkPage answers it) names no page.
    // GetDeleteRecord decides by it; the streaming interface asks it how many freelist pages a
    // table's scan will visit.
    static bool ScansFreeList(const std::string& tableName, bool restrictedScan, bool scanFreeList,
                              std::int64_t firstTrunk);

    // Position of the first column named exactly `columnName`, or -1.
    int FindColumnIndex(const std::string& columnName) const;

    // The page parsers for a table, chosen by its registered name: an application profile's
    // class when the name passes that profile's rule, else the generic scanner. Each is
    // constructed with this driver's path, owner and result list.
    std::unique_ptr<CPagePaser> CreateFreeBlockPagesParser(std::string tableName);
    std::unique_ptr<CPagePaser> CreateFreePagesParser(std::string tableName);

    CDbFileClass* owner;                 // not owned; cleared on destruction
    IParseCallback* callback = nullptr;  // not owned; set by the database file object
    RecordListPtr recordList;
    std::vector<std::unique_ptr<CPagePaser>> pageParsers;  // in creation order
    std::vector<std::string> columnNames;
    std::wstring dbPath;
    std::string tableName;  // as the host registered it
    int pageSize;
    bool scanFreeList = true;
    // Handed to every page parser this driver makes; null in the host's scan. Not owned.
    ScanObserver* observer = nullptr;
    // Handed to the freelist parser; null when the freelist pages' classes are not shared.
    // Not owned.
    FreelistSearchCache* freelistCache = nullptr;
};

// The parsers profile selection picks for a registered table name: the name its rows carry
// ("generic", "message" or the profile's) and the class names of the two page parsers.
struct ParserChoice {
    const char* name;
    const char* freeBlockClass;
    const char* freeListClass;
};
ParserChoice ChooseParsers(const std::string& tableName);

// The name to look up in the schema catalogue: `tableName` cut before the first ".mipadqq", a
// marker some hosts append to the names of one chat application's tables.
std::string CatalogueName(const std::string& tableName);
