// The schema catalogue: name, root page and CREATE TABLE text of every table of the database,
// read once through the SQLite engine. It is the only place where the library uses the engine;
// everything else reads the file's bytes.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct MasterTableEntry {
    std::string name;    // tbl_name
    int rootPageNo = 0;  // rootpage, as atoi reads its text
    std::string sql;     // the CREATE TABLE statement
};

class CMasterTable {
public:
    explicit CMasterTable(std::wstring dbPath);

    CMasterTable(const CMasterTable&) = delete;
    CMasterTable& operator=(const CMasterTable&) = delete;

    // Reads the rows of sqlite_master whose type is table, in the order the engine returns
    // them. Any failure leaves the catalogue empty, silently.
    void LoadMasterTable();

    // Root page of the first entry whose name matches ignoring the case of ASCII letters, or -1.
    int GetRootPageNo(std::string name) const;
    // CREATE TABLE text of the first matching entry, or the empty text.
    std::string GetTableSql(std::string name) const;

    std::wstring dbPath;
    std::vector<std::unique_ptr<MasterTableEntry>> entries;

private:
    const MasterTableEntry* Find(const std::string& name) const;
};

// The URI under which the engine opens `pathBytes` read-only and immutable: "file:" and the
// percent-encoded path, then "?immutable=1". Every byte a URI would interpret is encoded, so no
// file name can add parameters or an authority. Immutable access never rolls back a hot
// journal, never checkpoints or deletes a -wal file and never creates a missing file, so the
// evidence around the database stays as it was found.
std::string ImmutableFileUri(const std::string& pathBytes);

struct sqlite3;
// Opens the evidence file at `pathBytes` in the engine, read-only and immutable, as an open of
// evidence (platform/EngineFiles.h: not blocked by a FIFO, the access time kept where the system
// allows); a private copy's name reaches the copy. Null when the engine cannot open it. Close it
// with sqlite3_close.
sqlite3* OpenImmutable(const std::string& pathBytes);
