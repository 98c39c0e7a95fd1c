// The library's exported entry point.
#pragma once

#include <string>

#include "DbSalvageExport.h"
#include "IDbFileClass.h"

class DBSALVAGE_API CDbFileClassFactory {
public:
    // A new database file object bound to `path`. Touches no file; never null.
    static IDbFileClass* GetInstance(std::wstring path);

private:
    CDbFileClassFactory() = default;
};
