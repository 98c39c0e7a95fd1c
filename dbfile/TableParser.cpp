/*
 * Recovers the deleted rows of one table in up to two phases: a page parser over the table's own
 * pages, then one over the freelist pages, both built on the same record list. GetDeleteRecord
 * resolves the table through the owner's catalogue, sets up each parser and runs it. The column
 * names come from the first phase, so FindColumnIndex finds nothing before that phase has
 * finished.
 */
#include "dbfile/TableParser.h"

#include <utility>

#include "dbfile/DbFile.h"
#include "platform/Log.h"

namespace {

constexpr char kCatalogueMarker[] = ".mipadqq";

}  // namespace

std::string CatalogueName(const std::string& tableName) {
    const std::size_t marker = tableName.find(kCatalogueMarker);
    return marker == std::string::npos ? tableName : tableName.substr(0, marker);
}

CTableParser::CTableParser(CDbFileClass* ownerObject, std::wstring path, std::string name, int size)
    : owner(ownerObject),
      recordList(new DeletedRecordList()),
      dbPath(std::move(path)),
      tableName(std::move(name)),
      pageSize(size) {}

CTableParser::~CTableParser() {
    owner = nullptr;
    // The parsers hold a raw pointer to recordList, so they must all be gone before the list is
    // released below.
    for (auto& parser : pageParsers) parser.reset();  // in creation order
    pageParsers.clear();
    recordList.reset();
    WriteLog(kLogInfo, "CTableParser::~CTableParser", "TableParser", 81,
             "[CTableParser] : ~CTableParser end");
}

int CTableParser::GetDeleteRecord(bool restrictedScan) {
    if (owner == nullptr || !owner->masterTable) return -1;

    const std::string catalogueName = CatalogueName(tableName);
    const int rootPageNo = owner->masterTable->GetRootPageNo(catalogueName);
    if (rootPageNo == -1) {
        WriteLog(kLogInfo, "CTableParser::GetDeleteRecord", "TableParser", 344,
                 "[CTableParser] : GetDeleteRecord return by rootPageNo -1");
        return -1;
    }
    // A callback answer of -1 cancels the run before any parser exists; without a callback the run
    // goes on.
    if (callback != nullptr && callback->Notify(30, 0, 0, 0, 0, 0) == -1) return -1;

    // A database without freelist gets only the freeblock chains of its leaf pages in a
    // restricted scan; every other scan also searches gaps and interior pages.
    const std::int64_t trunk = owner->GetFreeListTrunkPage();
    const int scanFlags = (restrictedScan && trunk == 0) ? 1 : 15;

    // The column model of both phases is built from the catalogue's CREATE TABLE text.
    const std::string tableSql = owner->masterTable->GetTableSql(catalogueName);
    // Parser selection needs the name as registered, marker included, while the lookups use the
    // cut catalogueName.
    pageParsers.push_back(CreateFreeBlockPagesParser(tableName));
    // The reference outlasts a later push_back: growing the vector moves the owning pointers, not
    // the parsers.
    CPagePaser& freeBlocks = *pageParsers.back();
    freeBlocks.observer = observer;
    freeBlocks.tableSql = tableSql;
    freeBlocks.GetTablePages(callback, catalogueName, rootPageNo, pageSize);
    freeBlocks.scanFlags |= scanFlags;
    freeBlocks.ParserPages();
    // Copied before the freelist decision, so the names are there even when the second phase is
    // skipped.
    columnNames = freeBlocks.columnNames;

    if (!ScansFreeList(tableName, restrictedScan, scanFreeList, trunk)) return -1;

    pageParsers.push_back(CreateFreePagesParser(tableName));
    CPagePaser& freeList = *pageParsers.back();
    freeList.observer = observer;
    freeList.freelistCache = freelistCache;
    freeList.tableSql = tableSql;
    freeList.GetFreeListPages(callback, catalogueName, static_cast<std::int32_t>(trunk), pageSize);
    freeList.ParserPages();
    return -1;
}

bool CTableParser::ScansFreeList(const std::string& tableName, bool restrictedScan,
                                 bool scanFreeList, std::int64_t firstTrunk) {
    if (restrictedScan && tableName.find("Chat_") != std::string::npos) return false;
    // 0: no freelist; below 1: no header was read, so there is no trunk to start from.
    return scanFreeList && firstTrunk >= 1;
}

// An exact, case-sensitive match; of duplicate names the lowest index wins.
int CTableParser::FindColumnIndex(const std::string& columnName) const {
    for (std::size_t i = 0; i < columnNames.size(); ++i) {
        if (columnNames[i] == columnName) return static_cast<int>(i);
    }
    return -1;
}
