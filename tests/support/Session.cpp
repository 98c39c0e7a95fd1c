/*
 * Runs one scan session through the object the factory returns: it is fetched and initialised on
 * construction, given table names, told to parse, and released by the destructor. Table names are
 * registered before the parse that is to cover them. The references handed out are borrowed from
 * that object, not copied.
 */
#include "tests/support/Session.h"

#include <stdexcept>

#include "DbFileClassFactory.h"
#include "dbfile/DbFile.h"
#include "platform/WidePath.h"

Session::Session(const std::string& path, IParseCallback* callback)
    : object_(CDbFileClassFactory::GetInstance(platform::PathBytesToWide(path))) {
    object_->InitDbFile(callback);
}

Session::~Session() { object_->Release(); }

Session& Session::Scan(const std::vector<std::string>& names, bool restrictedScan,
                       bool scanFreeList) {
    for (const std::string& name : names) object_->AddTableName(name);
    object_->ParserDbFile(restrictedScan, scanFreeList);
    return *this;
}

const DeletedRecordList& Session::ScanOne(const std::string& table) {
    Scan({table});
    return Records(table);
}

const std::vector<std::unique_ptr<CPagePaser>>& Session::Parsers() const {
    return inside().tableParsers.at(0)->pageParsers;
}

const DeletedRecordList& Session::Records(const std::string& name) const {
    const DeletedRecordList* list = object_->GetTableRecords(name);
    if (list == nullptr) throw std::runtime_error("no list for " + name);
    return *list;
}

std::string Session::TableSql(const std::string& name) const {
    return inside().masterTable->GetTableSql(name);
}

// The cast is unchecked and relies on the factory handing out a CDbFileClass.
CDbFileClass& Session::inside() const { return *static_cast<CDbFileClass*>(object_); }
