/*
 * Copies the table schema out of SQLite once and answers lookups from that copy. LoadMasterTable
 * converts the path, opens it through OpenImmutable, which turns it into a URI, and closes the
 * connection when the rows are copied. Lookups go through Find, so before a successful load they
 * report no match.
 */
#include "dbfile/MasterTable.h"

#include <sqlite3.h>

#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/AsciiCase.h"
#include "platform/EngineFiles.h"
#include "platform/WidePath.h"

namespace {

// SQLite reads the double-quoted "table" as a string because no column has that name. Virtual
// tables are included, with root page 0.
constexpr char kCatalogueQuery[] =
    "SELECT tbl_name,rootpage,sql FROM sqlite_master WHERE type=\"table\"";

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string ImmutableFileUri(const std::string& pathBytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // An absolute path gets an empty authority ("file:///..."), so that a path beginning with
    // "//" is never read as a host name.
    std::string uri = (!pathBytes.empty() && pathBytes[0] == '/') ? "file://" : "file:";
    for (const char ch : pathBytes) {
        // Without the cast, a byte above 0x7F could be negative and index outside kHex.
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c)) {
            uri.push_back(ch);
        } else {
            uri.push_back('%');
            uri.push_back(kHex[c >> 4]);
            uri.push_back(kHex[c & 0x0F]);
        }
    }
    uri += "?immutable=1";
    return uri;
}

sqlite3* OpenImmutable(const std::string& pathBytes) {
    platform::RouteEngineFiles();
    const platform::EvidenceOpening evidence;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(ImmutableFileUri(pathBytes).c_str(), &db,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        // A failed open can still leave a handle that needs closing; closing null does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

CMasterTable::CMasterTable(std::wstring path) : dbPath(std::move(path)) {}

void CMasterTable::LoadMasterTable() {
    const std::optional<std::string> pathBytes = platform::WideToPathBytes(dbPath);
    if (!pathBytes || pathBytes->empty()) return;

    sqlite3* db = OpenImmutable(*pathBytes);
    if (db == nullptr) return;

    char** table = nullptr;
    int rows = 0;
    int columns = 0;
    // The result code is not needed: on an error the table stays null and no entry is added.
    sqlite3_get_table(db, kCatalogueQuery, &table, &rows, &columns, nullptr);
    if (table != nullptr) {
        // Row 0 holds the column names; a NULL cell reads as the empty text.
        auto cell = [&](int row, int column) -> const char* {
            if (column >= columns) return "";
            // Cells lie row by row: with 3 columns, row 2, column 1 is index 7.
            const char* text = table[row * columns + column];
            return text != nullptr ? text : "";
        };
        for (int row = 1; row <= rows; ++row) {
            auto entry = std::make_unique<MasterTableEntry>();
            entry->name = cell(row, 0);
            // A NULL root page arrives as empty text and becomes 0.
            entry->rootPageNo = std::atoi(cell(row, 1));
            entry->sql = cell(row, 2);
            entries.push_back(std::move(entry));
        }
    }
    sqlite3_free_table(table);
    sqlite3_close(db);
}

const MasterTableEntry* CMasterTable::Find(const std::string& name) const {
    for (const auto& entry : entries) {
        if (platform::stricmp(name.c_str(), entry->name.c_str()) == 0) return entry.get();
    }
    return nullptr;
}

// -1 means no such table, whereas 0 can be a stored value.
int CMasterTable::GetRootPageNo(std::string name) const {
    const MasterTableEntry* entry = Find(name);
    return entry != nullptr ? entry->rootPageNo : -1;
}

std::string CMasterTable::GetTableSql(std::string name) const {
    const MasterTableEntry* entry = Find(name);
    return entry != nullptr ? entry->sql : std::string();
}
