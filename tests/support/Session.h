// One host session on a database, as a host runs it: GetInstance, InitDbFile, AddTableName,
// ParserDbFile, then reads; Release when the session ends.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DeletedRecord.h"
#include "IDbFileClass.h"
#include "IParseCallback.h"

class CDbFileClass;
class CPagePaser;

class Session {
public:
    explicit Session(const std::string& path, IParseCallback* callback = nullptr);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Registers `names` and scans them.
    Session& Scan(const std::vector<std::string>& names, bool restrictedScan = false,
                  bool scanFreeList = true);
    // Registers `table`, scans it with every phase allowed and answers its rows.
    const DeletedRecordList& ScanOne(const std::string& table);
    // The page parsers the scan made for the first registered table: the freeblock scanner,
    // then the freelist scanner when that phase ran.
    const std::vector<std::unique_ptr<CPagePaser>>& Parsers() const;

    const DeletedRecordList& Records(const std::string& name) const;
    // The CREATE TABLE text of `name` in the schema catalogue, as the table driver hands it to
    // the page parsers it makes.
    std::string TableSql(const std::string& name) const;
    IDbFileClass* operator->() const { return object_; }
    CDbFileClass& inside() const;

private:
    IDbFileClass* object_;
};
