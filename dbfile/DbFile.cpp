/*
 * Scans the registered tables of one database for deleted rows and keeps the results for lookup by
 * name. InitDbFile loads the catalogue and the page size, and must come before ParserDbFile, which
 * creates one CTableParser per registered name and runs it. Each parser is given this object, its
 * page size and callback, and a freelist cache shared between tables. The parsers stay in creation
 * order and own the records handed out, so those pointers end with Release.
 */
#include "dbfile/DbFile.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "DbFileClassFactory.h"
#include "format/DatabaseHeader.h"
#include "platform/Log.h"
#include "platform/WidePath.h"

namespace {

// The header copy is the file's first DatabaseHeader::kSize bytes, zeros after a short file's
// last; its fields are read as format/DatabaseHeader.h gives them.
constexpr std::size_t kHeaderSize = DatabaseHeader::kSize;

}  // namespace

// The caller owns the object and gives it up through Release, as the destructor is private.
IDbFileClass* CDbFileClassFactory::GetInstance(std::wstring path) {
    return new CDbFileClass(std::move(path));
}

CDbFileClass::CDbFileClass(std::wstring path) : dbPath(std::move(path)) {}

CDbFileClass::~CDbFileClass() { std::free(headerBuffer); }

// A later call can only replace the callback; null keeps the present one. The result is 0 even
// when the header check fails, which leaves pageSize at 0.
int CDbFileClass::InitDbFile(IParseCallback* newCallback) {
    if (newCallback != nullptr) callback = newCallback;
    if (masterTable) return 0;

    masterTable = std::make_unique<CMasterTable>(dbPath);
    masterTable->LoadMasterTable();
    LoadSqliteDb();
    return 0;
}

int CDbFileClass::AddTableName(std::string tableName) {
    if (!tableName.empty()) tableNames.push_back(std::move(tableName));
    return 0;
}

int CDbFileClass::LoadSqliteDb() {
    fileHandle = platform::wfopen(dbPath, "rb");
    if (fileHandle == nullptr) {
        WriteLog(kLogInfo, "CDbFileClass::LoadSqliteDb", "DbFile", 87,
                 "[CDbFileClass] : LoadSqliteDb open file failed : ");
        return -1;
    }
    auto* header = static_cast<unsigned char*>(std::malloc(kHeaderSize));
    if (header == nullptr) {
        std::fclose(fileHandle);
        fileHandle = nullptr;
        return -1;
    }
    std::memset(header, 0, kHeaderSize);
    // A short read is no error: the bytes not read stay zero.
    static_cast<void>(std::fread(header, 1, kHeaderSize, fileHandle));
    // The old copy is dropped only once the new one is filled, so a repeated load neither leaks
    // nor loses the header when opening fails.
    std::free(headerBuffer);
    headerBuffer = header;

    std::fclose(fileHandle);
    fileHandle = nullptr;

    // The magic is compared as a zero-terminated text: 15 characters and a zero at offset 15.
    const DatabaseHeader fields = DatabaseHeader::Read(header, kHeaderSize);
    if (!fields.magic) {
        if (!announceNotSqlite) return -1;
        const std::optional<std::string> pathBytes = platform::WideToPathBytes(dbPath);
        std::printf("open %s NOT SQLITE FILE", pathBytes ? pathBytes->c_str() : "");
        std::fflush(stdout);
        return -1;
    }
    pageSize = static_cast<int>(fields.pageSize());
    return 0;
}

// The field is taken as signed 32-bit before widening: a stored 0x80000000 gives -2147483648.
std::int64_t CDbFileClass::GetFreeListTrunkPage() const {
    if (headerBuffer == nullptr) return -1;
    return static_cast<std::int32_t>(DatabaseHeader::Read(headerBuffer, kHeaderSize).firstTrunk);
}

// A callback answer of -1 stops before the next table, still with 0, and finished tables keep
// their records. A second call scans every name again into new parsers.
int CDbFileClass::ParserDbFile(bool restrictedScan, bool scanFreeList) {
    // Names registered from inside the scan (there are none today) wait for the next one.
    const std::size_t count = tableNames.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (callback != nullptr && callback->Notify(30, 0, 0, 0, 0, 0) == -1) return 0;
        ScanTable(tableNames[i], restrictedScan, scanFreeList, nullptr);
    }
    return 0;
}

CTableParser& CDbFileClass::ScanTable(const std::string& tableName, bool restrictedScan,
                                      bool scanFreeList, ScanObserver* observer) {
    // Held by pointer, so the returned reference survives growth of the vector. The fields below
    // must be set before GetDeleteRecord starts the scan.
    tableParsers.push_back(std::make_unique<CTableParser>(this, dbPath, tableName, pageSize));
    CTableParser& driver = *tableParsers.back();
    driver.callback = callback;
    driver.scanFreeList = scanFreeList;
    driver.observer = observer;
    driver.freelistCache = &freelistSearchCache;
    driver.GetDeleteRecord(restrictedScan);
    return driver;
}

// Compares case exactly, unlike the catalogue's lookup; of several scans of one table, the
// earliest answers.
CTableParser* CDbFileClass::FindTableParser(const std::string& tableName) const {
    for (const auto& driver : tableParsers) {
        if (driver->tableName == tableName) return driver.get();
    }
    return nullptr;
}

DeletedRecordList* CDbFileClass::GetTableRecords(std::string tableName) {
    CTableParser* driver = FindTableParser(tableName);
    return driver != nullptr ? driver->recordList.get() : nullptr;
}

int CDbFileClass::GetFieldIndex(const std::string& tableName, const std::string& columnName) {
    CTableParser* driver = FindTableParser(tableName);
    return driver != nullptr ? driver->FindColumnIndex(columnName) : -1;
}

int CDbFileClass::Release() {
    std::free(headerBuffer);
    headerBuffer = nullptr;
    masterTable.reset();
    // Reset one by one because vector::clear does not promise an order of destruction.
    for (auto& driver : tableParsers) driver.reset();  // in creation order
    tableParsers.clear();
    delete this;
    return 0;
}
