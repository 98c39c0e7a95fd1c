#include "parser/PagePaser.h"

#include <utility>

CPagePaser::CPagePaser(std::wstring path, CDbFileClass* ownerObject, DeletedRecordList* list)
    : recordList(list), dbPath(std::move(path)), owner(ownerObject) {}

CPagePaser::~CPagePaser() = default;
