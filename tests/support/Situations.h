// The situations deleted rows are found in: databases made by the real SQLite engine (inserts
// committed in one transaction, deletes, updates and drops in later ones, secure_delete off),
// each with the truth of every row version it wrote. Every row carries a token of its own in a
// text column, so that a recovered row matches one written row only. The contents are fixed:
// the only varying values come from a generator with a fixed seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/DbBuilder.h"
#include "tests/support/GroundTruth.h"

// Keeps a database's truth up to date while a situation writes to it. Each Refresh reads the
// schema and every table's rows through the engine and records what changed since the last
// one: a new table (its columns and declared types from the engine, its CREATE TABLE text), new
// rows, rows whose values changed (the old version deleted, the new one live), rows gone
// (deleted), rows back with the values of a deleted version (that version live again) and
// tables gone (dropped: every row deleted), and a table whose columns or unique keys changed
// (ALTER TABLE ADD COLUMN: its rows keep their records, the columns gained read as their
// DEFAULT). sqlite_master and sqlite_sequence are kept too, as the engine's own tables.
// Refresh after each transaction and after each ALTER TABLE, and write no row twice between
// two refreshes: a version overwritten in between would go unrecorded.
class TruthRecorder {
public:
    TruthRecorder(DbBuilder& db, DatabaseTruth& truth);
    void Refresh();

private:
    DbBuilder& db_;
    DatabaseTruth& truth_;
};

// A deterministic generator (splitmix64) with a fixed seed, the same on every platform.
class FixedGenerator {
public:
    explicit FixedGenerator(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next();
    // A number in [0, bound), bound > 0.
    std::uint64_t Below(std::uint64_t bound) { return Next() % bound; }
    // A size or index in [0, bound), bound > 0.
    std::size_t Pick(std::size_t bound) { return static_cast<std::size_t>(Next() % bound); }

private:
    std::uint64_t state_;
};

// Inserts rows into one table through a prepared statement, binding each value as its type
// says (text as UTF-8, which the engine converts to the database's encoding).
class RowInserter {
public:
    RowInserter(DbBuilder& db, const std::string& table, const std::vector<std::string>& columns);
    ~RowInserter();
    RowInserter(const RowInserter&) = delete;
    RowInserter& operator=(const RowInserter&) = delete;
    void Insert(const std::vector<SqlValue>& values);

private:
    DbBuilder& db_;
    sqlite3_stmt* statement_ = nullptr;
};

// Runs one statement with its ? parameters bound as RowInserter binds them.
void Execute(DbBuilder& db, const std::string& sql, const std::vector<SqlValue>& parameters);

// Words from the generator, `length` bytes long; bytes from it; a row's own token, "tag#i".
std::string Words(FixedGenerator& generator, std::size_t length);
std::string Bytes(FixedGenerator& generator, std::size_t length);
std::string Token(const std::string& tag, std::int64_t i);

// Deletes the rows of `table` whose `key` is one of `keys`, one DELETE each, in one
// transaction (rows deleted singly, as an app deletes a message), then refreshes the truth.
void DeleteSingly(DbBuilder& db, TruthRecorder& recorder, const std::string& table,
                  const std::string& key, const std::vector<std::int64_t>& keys);
// Deletes the rows whose `key` lies in [first, last] in one statement, then refreshes.
void DeleteRange(DbBuilder& db, TruthRecorder& recorder, const std::string& table,
                 const std::string& key, std::int64_t first, std::int64_t last);
// About one key in `every` of [first, last], chosen by the generator, none in [skipFirst,
// skipLast] (the range a bulk delete takes).
std::vector<std::int64_t> Scattered(FixedGenerator& generator, std::int64_t first,
                                    std::int64_t last, std::uint64_t every,
                                    std::int64_t skipFirst = 0, std::int64_t skipLast = -1);
// Scattered single deletes, then one bulk delete of [bulkFirst, bulkLast].
void DeleteScatteredThenBulk(DbBuilder& db, TruthRecorder& recorder, FixedGenerator& generator,
                             const std::string& table, const std::string& key, std::int64_t rows,
                             std::uint64_t every, std::int64_t bulkFirst, std::int64_t bulkLast);
// Creates the table `items` (an INTEGER PRIMARY KEY, a token, integers of every width, reals,
// texts, blobs and NULLs) and fills rows 1..rows in one transaction.
void FillItems(DbBuilder& db, TruthRecorder& recorder, FixedGenerator& generator,
               std::int64_t rows);
// Adds a database at `path` to the situation's truth.
DatabaseTruth& AddDatabase(SituationTruth& situation, const std::string& path);

// Whether two values are the same: of one type, and equal (floats bit for bit).
bool SameSqlValue(const SqlValue& a, const SqlValue& b);

SqlValue Integer(std::int64_t value);
SqlValue Real(double value);
SqlValue Text(const std::string& utf8);
SqlValue Blob(const std::string& bytes);
SqlValue Null();

// Each situation builds its database files in `directory` (which exists and holds none of
// them) and answers their truth.
//  1 rows deleted singly, scattered, and in bulk, so that whole pages reach the freelist
SituationTruth BuildScatteredAndBulkDeletes(const std::string& directory);
//  2 a table filled, then dropped
SituationTruth BuildDroppedTable(const std::string& directory);
//  3 a table dropped and a new one filled over its freed pages
SituationTruth BuildTableOverDroppedPages(const std::string& directory);
//  4 rows updated with shorter and with longer values, and in place
SituationTruth BuildUpdatedRows(const std::string& directory);
//  5 deleted rows whose texts and blobs (2 to 20 KB) run onto overflow pages
SituationTruth BuildOverflowValues(const std::string& directory);
//  6 tables of 1, 2, 5, 20 and 80 columns
SituationTruth BuildColumnCounts(const std::string& directory);
//  7 one table at page sizes 512, 1024, 4096, 16384 and 65536, a database each
SituationTruth BuildPageSizes(const std::string& directory);
//  8 UTF-16le and UTF-16be databases with text beyond ASCII
SituationTruth BuildUtf16Text(const std::string& directory);
//  9 an auto-vacuum database (auto_vacuum=FULL): deletes move pages and shrink the file
SituationTruth BuildAutoVacuum(const std::string& directory);
// 10 columns of every declared-type family holding values of every storage class
SituationTruth BuildDeclaredTypes(const std::string& directory);
// 11 phone-app tables whose profiles match, and app tables whose names select a profile but
//    whose layout is not the one the profile's signature expects
SituationTruth BuildPhoneApps(const std::string& directory);

struct Situation {
    const char* name;  // short, for a column of figures
    SituationTruth (*build)(const std::string& directory);
};

// Every situation, in the order above.
const std::vector<Situation>& Situations();
