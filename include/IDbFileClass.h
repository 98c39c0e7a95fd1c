// The database file object as a host sees it. The six operations are called through the
// interface's table of virtual functions, so their order is part of the library's interface.
#pragma once

#include <string>

#include "DeletedRecord.h"
#include "IParseCallback.h"

class IDbFileClass {
public:
    // Stores the callback (a null one keeps the earlier one); on the first call reads the
    // schema catalogue and checks the file header. Always 0.
    virtual int InitDbFile(IParseCallback* callback) = 0;
    // Registers a table to scan; an empty name is ignored. Always 0.
    virtual int AddTableName(std::string tableName) = 0;
    // Scans every registered table. Always 0.
    virtual int ParserDbFile(bool restrictedScan, bool scanFreeList) = 0;
    // The rows recovered for a registered name (exact, case-sensitive), valid until Release;
    // null when the name was not scanned.
    virtual DeletedRecordList* GetTableRecords(std::string tableName) = 0;
    // Frees the object and everything it handed out. Always 0.
    virtual int Release() = 0;
    // Position of a column in the recovered rows, from 0; -1 when unknown.
    virtual int GetFieldIndex(const std::string& tableName, const std::string& columnName) = 0;

protected:
    // Hosts end the object's life with Release, never with delete.
    ~IDbFileClass() = default;
};
