// One host session on a database, as a host runs it: GetInstance, InitDbFile, AddTableName,
// ParserDbFile, then reads; Release when the session ends.
#pragma once

#include <string>
#include <vector>

#include "DeletedRecord.h"
#include "IDbFileClass.h"
#include "IParseCallback.h"

class CDbFileClass;

class Session {
public:
    explicit Session(const std::string& path, IParseCallback* callback = nullptr);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Registers `names` and scans them.
    Session& Scan(const std::vector<std::string>& names, bool restrictedScan = false,
                  bool scanFreeList = true);

    const DeletedRecordList& Records(const std::string& name) const;
    IDbFileClass* operator->() const { return object_; }
    CDbFileClass& inside() const;

private:
    IDbFileClass* object_;
};
