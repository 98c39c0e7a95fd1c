/*
 * Builds small SQLite databases through DbBuilder, deleting rows so their remains can be
 * recovered, and takes file digests from the system's sha256sum.
 */
#include "tests/cli/CommandFixtures.h"

#include <cstdio>

#include "tests/support/DbBuilder.h"

void MakeNotes(const std::string& path, const std::string& encoding) {
    DbBuilder db(path, 4096);
    // SQLite fixes the encoding once the database has content, so this must precede CREATE TABLE.
    db.Exec("PRAGMA encoding='" + encoding + "'");
    db.Exec(
        "CREATE TABLE notes (id INTEGER PRIMARY KEY, title TEXT, body TEXT, stars INTEGER, "
        "score REAL, pic BLOB);"
        "INSERT INTO notes VALUES (1, 'groceries', 'milk, eggs', 3, 4.5, x'00ff');"
        "INSERT INTO notes VALUES (2, 'secret \"plan\"', 'meet at 9, \"north\" gate\n"
        "bring the map', -70000, -0.125, x'cafe');"
        "INSERT INTO notes VALUES (3, 'todo', 'call mum', 0, 1e100, NULL);");
    db.Exec("DELETE FROM notes WHERE id = 2");
}

void MakeControlNotes(const std::string& path) {
    DbBuilder db(path, 4096);
    // Freeing a cell overwrites its first four bytes. Row 200's record exceeds 127 bytes, so its
    // length and rowid take two bytes each and absorb that; row 2's take one each, so its record
    // header is hit too.
    db.Exec(
        "CREATE TABLE notes (id INTEGER PRIMARY KEY, title TEXT, body TEXT);"
        "INSERT INTO notes VALUES (1, 'kept', 'first');"
        "INSERT INTO notes VALUES (2, 'nul', 'before ' || char(0) || ' after');"
        "INSERT INTO notes VALUES (3, 'kept', 'third');"
        "INSERT INTO notes VALUES (200, 'escape', 'bold ' || char(27) || '[1m on ' || "
        "printf('%.150c', '.'));"
        "INSERT INTO notes VALUES (201, 'kept', 'last');"
        "DELETE FROM notes WHERE id IN (2, 200);");
}

std::string Sha256Sum(const std::string& path) {
    std::FILE* pipe = ::popen(("sha256sum '" + path + "'").c_str(), "r");
    char digest[65] = {};
    // Fewer than 64 characters, as for a missing file, gives an empty string.
    if (pipe == nullptr || std::fread(digest, 1, 64, pipe) != 64) digest[0] = '\0';
    if (pipe != nullptr) ::pclose(pipe);
    return digest;
}
