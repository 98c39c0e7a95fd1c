// Base class of every page parser: the freeblock scanner, the freelist scanner and the
// application profiles derived from them. A page parser holds what the scan of one table needs
// and is owned by that table's recovery driver (dbfile/TableParser.h).
#pragma once

#include <string>

class CDbFileClass;
struct DeletedRecordList;

class CPagePaser {
public:
    CPagePaser(std::wstring dbPath, CDbFileClass* owner, DeletedRecordList* recordList);
    virtual ~CPagePaser();

    CPagePaser(const CPagePaser&) = delete;
    CPagePaser& operator=(const CPagePaser&) = delete;

    DeletedRecordList* recordList;  // where decoded rows are appended; not owned
    std::wstring dbPath;
    CDbFileClass* owner;  // supplies the schema catalogue; not owned
};
