/*
 * Makes database files with the real engine and then damages them, or writes a file that is a
 * database only in its first bytes. MakeThreeTables fills and deletes through DbBuilder, notes the
 * expected texts while the schema can still be read, and applies the schema damage last.
 * PatchField and WriteHeaderAndGarbage work on the raw bytes instead, without the engine.
 */
#include "tests/support/DamagedDatabases.h"

#include <random>

#include "tests/support/DbBuilder.h"
#include "tests/support/TempDir.h"

const SchemaDamage kSchemaDamages[4] = {
    {"CREATE TABLE text the engine cannot parse",
     "UPDATE sqlite_master SET sql = 'CREATE TABLE notes (((' WHERE name = 'notes'"},
    {"a root page that is no number",
     "UPDATE sqlite_master SET rootpage = 'page three' WHERE name = 'notes'"},
    {"no CREATE TABLE text", "UPDATE sqlite_master SET sql = NULL WHERE name = 'notes'"},
    {"a type that is no text", "UPDATE sqlite_master SET type = 5 WHERE name = 'notes'"},
};

ThreeTables MakeThreeTables(const std::string& path, const SchemaDamage* damage, int pageSize) {
    ThreeTables made;
    DbBuilder db(path, pageSize);
    db.Exec(
        "CREATE TABLE calls (number TEXT, seconds INTEGER, kind TEXT);"
        "CREATE TABLE notes (title TEXT, body TEXT);"
        "CREATE TABLE contacts (name TEXT, phone TEXT, email TEXT);");
    // Each table gets rowids 1 to 60; the first number is "+44 7700 900001".
    db.Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
        "INSERT INTO calls SELECT printf('+44 7700 9%05d', i), i * 7, 'incoming' FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
        "INSERT INTO notes SELECT 'note ' || i, printf('%.40c', 'n') FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
        "INSERT INTO contacts SELECT printf('contact %03d', i), printf('+1 555 01%02d', i), "
        "printf('person%03d@example.org', i) FROM n;");
    // Removes 20 calls (3, 6, ... 60), 30 notes and 15 contacts (1, 5, ... 57), which leaves 40
    // live calls and 45 live contacts.
    db.Delete("calls", "rowid % 3 = 0");
    db.Delete("notes", "rowid % 2 = 0");
    db.Delete("contacts", "rowid % 4 = 1");
    for (const SqlRow& row : db.deleted()) {
        const std::string& first = row.values.at(0).bytes;
        // The rows of `notes` are left out, known by their "note " titles; 35 texts remain.
        if (first.rfind("note ", 0) != 0) made.deleted.push_back(first);
    }
    for (const char* query : {"SELECT number FROM calls", "SELECT name FROM contacts"}) {
        for (const SqlRow& row : db.Query(query)) made.live.push_back(row.values.at(0).bytes);
    }
    if (damage != nullptr) {
        // In defensive mode the engine refuses writes to sqlite_master even with writable_schema
        // on.
        sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
        db.Exec(std::string("PRAGMA writable_schema=ON; ") + damage->update + ";");
    }
    return made;
}

// The highest byte goes first: value 300 with width 4 is written as 00 00 01 2C. `width` is at
// most 4, the size of `value`, and a field outside the file makes `at` throw before anything is
// written back.
void PatchField(const std::string& path, std::size_t offset, int width, std::uint32_t value) {
    std::string bytes = ReadFileBytes(path);
    for (int i = 0; i < width; ++i) {
        bytes.at(offset + static_cast<std::size_t>(i)) =
            static_cast<char>(value >> (8 * (width - 1 - i)) & 0xFF);
    }
    WriteFileBytes(path, bytes);
}

void WriteHeaderAndGarbage(const std::string& path, std::size_t size) {
    // The length 16 takes in the terminating zero, which is part of the magic.
    std::string bytes("SQLite format 3", 16);
    // The seed is fixed and the standard defines this generator's output, so each run writes the
    // same bytes.
    std::mt19937 random(18);
    while (bytes.size() < size) bytes.push_back(static_cast<char>(random() & 0xFF));
    WriteFileBytes(path, bytes);
}
