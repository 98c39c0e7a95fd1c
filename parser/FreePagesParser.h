// The freelist scanner: recovers deleted rows from the pages on the database's freelist. It
// walks the chain of freelist trunk pages, collects the trunk and leaf page numbers, then
// searches every collected page whole for records of its table. The freelist is shared by all
// tables, so every candidate is checked against this table's column model. The application
// profiles derive from it and replace slot 6.
#pragma once

#include <cstdio>
#include <string>

#include "parser/PagePaser.h"

class CFreePagesParser : public CPagePaser {
public:
    CFreePagesParser(std::wstring dbPath, CDbFileClass* owner, DeletedRecordList* recordList);
    ~CFreePagesParser() override;

    // Searches every collected page, leaves first, then trunks. Always 0.
    int ParserPages() override;
    // Collects the freelist that begins at trunk page `firstTrunkPage`.
    int GetFreeListPages(IParseCallback* callback, std::string tableName, int firstTrunkPage,
                         int pageSize) override;

    // Lists trunk `trunkPage`, the trunks after it, then their leaves: the leaves of the last
    // trunk of the chain first, those of `trunkPage` last. -1 for a null file or a trunk that
    // starts at or beyond the end of the file.
    int CollectFreeListTrunk(int trunkPage, std::FILE* file);
};
