/*
 * Builds test databases through SQLite and keeps beside each one the row versions it held, marked
 * live or deleted. A builder creates tables, writes rows through prepared statements, then
 * deletes, updates or drops, and has the recorder refresh after each batch. A refresh reads the
 * tables back and compares them with the versions already held, so a version that comes and goes
 * between two refreshes is not noticed; only the counters of sqlite_sequence are filled in
 * afterwards. Content comes from generators with fixed seeds, so changing the number or order of
 * draws changes the data that follows.
 */
#include "tests/support/Situations.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "tests/support/Fixtures.h"

namespace {

// --- reading back what the engine stored ------------------------------------------------------

// Rows of a query, every column as a value; text as UTF-8 whatever the database's encoding.
std::vector<SqlRow> ReadRows(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        // The message is copied before the statement is finalized, because SQLite owns the buffer
        // and later calls on the connection may overwrite it.
        const std::string message = sqlite3_errmsg(db);
        sqlite3_finalize(statement);
        throw std::runtime_error("prepare failed: " + message + " in: " + sql);
    }
    std::vector<SqlRow> rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        SqlRow row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            SqlValue value;
            // The type is asked for before the value: once an accessor has converted a column,
            // SQLite leaves the result of sqlite3_column_type undefined.
            value.type = sqlite3_column_type(statement, i);
            if (value.type == SQLITE_INTEGER) value.integer = sqlite3_column_int64(statement, i);
            if (value.type == SQLITE_FLOAT) value.real = sqlite3_column_double(statement, i);
            if (value.type == SQLITE_TEXT) {
                const unsigned char* text = sqlite3_column_text(statement, i);
                // The text was fetched first, which converts a UTF-16 value, so this is the size
                // of the UTF-8 form without its terminator. Assigning by size keeps zero bytes
                // inside the text.
                const int size = sqlite3_column_bytes(statement, i);
                if (text != nullptr) {
                    value.bytes.assign(reinterpret_cast<const char*>(text),
                                       static_cast<std::size_t>(size));
                }
            }
            if (value.type == SQLITE_BLOB) {
                const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, i));
                const int size = sqlite3_column_bytes(statement, i);
                // SQLite answers a blob of no bytes with a null pointer; the value then keeps
                // empty bytes while its type still says blob.
                if (data != nullptr) value.bytes.assign(data, static_cast<std::size_t>(size));
            }
            row.values.push_back(std::move(value));
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return rows;
}

bool SameValues(const std::vector<SqlValue>& a, const std::vector<SqlValue>& b) {
    // The sizes are compared first because this form of std::equal takes no end for the second
    // range and would read past a shorter `b`.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameSqlValue);
}

// Quoting makes the name an identifier even where it is also an SQL keyword. The name must not
// contain a double quote itself.
std::string QuotedName(const std::string& name) { return "\"" + name + "\""; }

// Compares without regard to ASCII case, since SQLite makes a rowid alias only of a column
// declared exactly INTEGER: "integer" passes, while "INT" fails on its length and remains an
// ordinary key column.
bool IsIntegerType(const std::string& type) {
    if (type.size() != 7) return false;
    static const char kInteger[] = "INTEGER";
    for (std::size_t i = 0; i < type.size(); ++i) {
        const char c = type[i] >= 'a' && type[i] <= 'z' ? static_cast<char>(type[i] - 32) : type[i];
        if (c != kInteger[i]) return false;
    }
    return true;
}

// The value of a column's DEFAULT expression as the table declares it (PRAGMA table_info's
// dflt_value: SQL text of the schema this test wrote), NULL for none.
SqlValue DefaultValue(sqlite3* db, const SqlValue& expression) {
    // A column without a DEFAULT clause has NULL in dflt_value, and the value returned is then
    // NULL as well.
    if (expression.type != SQLITE_TEXT) return SqlValue{};
    // Letting the engine evaluate the expression gives a typed value instead of source text: the
    // default 'new' comes back as the text new without its quotes, and 5 as an integer.
    const std::vector<SqlRow> rows = ReadRows(db, "SELECT " + expression.bytes);
    return rows.empty() || rows.front().values.empty() ? SqlValue{} : rows.front().values.front();
}

// The column positions of every unique index of the table (those PRIMARY KEY and UNIQUE
// constraints make, and CREATE UNIQUE INDEX), partial ones and those on expressions left out.
std::vector<std::vector<std::size_t>> UniqueKeys(sqlite3* db, const std::string& table) {
    std::vector<std::vector<std::size_t>> keys;
    // seq, name, unique, origin, partial
    for (const SqlRow& index : ReadRows(db, "PRAGMA index_list(" + QuotedName(table) + ")")) {
        // A partial index constrains only the rows its WHERE clause selects, so its columns are no
        // key of the whole table.
        if (index.values[2].integer != 1 || index.values[4].integer != 0) continue;
        std::vector<std::size_t> key;
        bool columns = true;
        // seqno, cid, name
        for (const SqlRow& part :
             ReadRows(db, "PRAGMA index_info(" + QuotedName(index.values[1].bytes) + ")")) {
            // index_info reports a negative cid for the rowid or an expression. One such part
            // rules out the whole index; the clamp to 0 below merely keeps the unsigned conversion
            // in range until the key is discarded.
            if (part.values[1].integer < 0) columns = false;
            key.push_back(
                static_cast<std::size_t>(std::max<std::int64_t>(0, part.values[1].integer)));
        }
        if (columns && !key.empty()) keys.push_back(std::move(key));
    }
    return keys;
}

// A table as the engine describes it: its columns, declared types and defaults, its unique
// keys, and the rowid alias, the only primary-key column when its declared type is INTEGER.
TableTruth DescribeTable(sqlite3* db, const std::string& name, const std::string& sql) {
    TableTruth table;
    table.name = name;
    table.sql = sql;
    // The engine reserves this prefix for its own tables. They get no unique keys here, and a
    // later refresh does not describe them again.
    table.internal = name.compare(0, 7, "sqlite_") == 0;
    int keyColumns = 0;
    int keyColumn = -1;
    for (const SqlRow& row : ReadRows(db, "PRAGMA table_info(" + QuotedName(name) + ")")) {
        // cid, name, type, notnull, dflt_value, pk
        table.columns.push_back(
            {row.values[1].bytes, row.values[2].bytes, DefaultValue(db, row.values[4])});
        // pk is the 1-based place of the column within the primary key and 0 for the others, so
        // counting the positive ones tells a single key from a composite one.
        if (row.values[5].integer > 0) {
            ++keyColumns;
            keyColumn = static_cast<int>(row.values[0].integer);
        }
    }
    // In a composite key no column stands for the rowid, whatever its type: PRIMARY KEY (a, b)
    // counts 2 and leaves the alias unset. keyColumn holds the last key column found, so it
    // identifies the key only when the count is 1, which also means it is no longer -1 when used
    // as an index.
    if (keyColumns == 1 &&
        IsIntegerType(table.columns[static_cast<std::size_t>(keyColumn)].declaredType)) {
        table.rowidAlias = keyColumn;
    }
    if (!table.internal) table.uniqueKeys = UniqueKeys(db, name);
    return table;
}

// The same version read again after its table gained columns: the values it had, then the
// DEFAULT of each column gained.
bool Extends(const std::vector<SqlValue>& before, const std::vector<SqlValue>& now) {
    // The comparison is strict because equal lengths are the caller's "unchanged" case. Only the
    // shared beginning is compared: {7, x} is extended by {7, x, 0}, but not by {8, x, 0}.
    return before.size() < now.size() &&
           std::equal(before.begin(), before.end(), now.begin(), SameSqlValue);
}

// The versions sqlite_sequence held between two refreshes: the engine writes a table's
// sequence back at the end of every INSERT statement, so every value between the one recorded
// and the one read now was written once.
void AddSequenceSteps(TableTruth& table, std::int64_t rowid, const SqlValue& name,
                      std::int64_t from, const SqlValue& to) {
    if (to.type != SQLITE_INTEGER) return;
    // Both ends are left out: `from` is recorded already, and the caller appends `to` as the live
    // version. Going from 0 to 5 adds 1, 2, 3 and 4 as deleted versions. The second condition
    // stops after 999999 steps, so a counter that jumps far ahead does not fill memory.
    for (std::int64_t k = from + 1; k < to.integer && k - from < 1000000; ++k) {
        table.rows.push_back({rowid, {name, Integer(k)}, false});
    }
}

// Brings the versions of one table in line with the rows just read. Each row is looked up by rowid
// among the live versions: unchanged values are passed over, values that merely gained columns are
// taken into the same version, and other values retire the old version and append a new one. A
// rowid without a live version is either a deleted version come back or a new row. Live versions
// whose rowid was not read are marked deleted at the end.
void RecordRows(TableTruth& table, std::vector<SqlRow> current) {
    const bool sequence = table.name == "sqlite_sequence";
    // Holds indexes instead of pointers, because appending to table.rows below can move the rows.
    // The map shows the state before this pass; rows appended during it are not entered.
    std::map<std::int64_t, std::size_t> live;
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        if (table.rows[i].live) live[table.rows[i].rowid] = i;
    }
    std::set<std::int64_t> seen;
    for (SqlRow& row : current) {
        // The query selects rowid ahead of the table's own columns, so the first value is split
        // off here. A rowid alias therefore still appears among the remaining values.
        const std::int64_t rowid = row.values.front().integer;
        std::vector<SqlValue> values(row.values.begin() + 1, row.values.end());
        // Noted before any of the `continue` paths, or an unchanged, extended or revived row would
        // look deleted to the last loop.
        seen.insert(rowid);
        const auto known = live.find(rowid);
        if (known == live.end()) {
            // A row back with the values of a version deleted before (an uncommitted delete a
            // rollback undid, a part of the log no reader sees) is that version, live again.
            const auto revived = std::find_if(table.rows.rbegin(), table.rows.rend(),
                                              [rowid, &values](const RowTruth& version) {
                                                  return !version.live && version.rowid == rowid &&
                                                         SameValues(version.values, values);
                                              });
            // The search runs from the newest version back, so of several equal deleted versions
            // the latest is revived. It happens only when the rowid has no live version: a row
            // updated back to earlier values gets a new version instead.
            if (revived != table.rows.rend()) {
                revived->live = true;
                continue;
            }
        }
        // Zero serves a counter seen for the first time, so its steps are filled in from 1.
        std::int64_t previousSequence = 0;
        if (known != live.end()) {
            // The reference must stay within this block, since the appends after it can move the
            // rows.
            RowTruth& old = table.rows[known->second];
            if (SameValues(old.values, values)) continue;
            if (Extends(old.values, values)) {
                // ALTER TABLE ADD COLUMN does not rewrite stored records; the engine supplies the
                // added values on reading. The count is therefore taken while old.values still has
                // its former list, before the longer one replaces it.
                old.recordValues = RecordValueCount(old);
                old.values = std::move(values);
                continue;
            }
            old.live = false;  // overwritten: the old version is a deleted row
            old.updated = true;
            if (sequence && old.values.size() == 2) previousSequence = old.values[1].integer;
        }
        // A sqlite_sequence row has two columns, the table name and its counter. The steps between
        // are appended before the current value, which keeps the versions in the order they were
        // written.
        if (sequence && values.size() == 2) {
            AddSequenceSteps(table, rowid, values[0], previousSequence, values[1]);
        }
        table.rows.push_back({rowid, std::move(values), true});
    }
    for (const auto& [rowid, index] : live) {
        // Marked, not erased: the version remains as a deleted row that the database file may
        // still contain.
        if (seen.count(rowid) == 0) table.rows[index].live = false;
    }
}

}  // namespace

bool SameSqlValue(const SqlValue& a, const SqlValue& b) {
    // Values of different storage classes differ even when they are numerically equal, as integer
    // 1 and real 1.0 do.
    if (a.type != b.type) return false;
    switch (a.type) {
        case SQLITE_INTEGER:
            return a.integer == b.integer;
        case SQLITE_FLOAT:
            // Comparing the bits makes a NaN equal to an identical NaN and keeps 0.0 apart from
            // -0.0, unlike ==.
            return std::memcmp(&a.real, &b.real, sizeof a.real) == 0;
        case SQLITE_TEXT:
        case SQLITE_BLOB:
            return a.bytes == b.bytes;
        default:
            // Two NULLs count as the same value here, which SQL's = would not say. Without this, a
            // row with a NULL column would look changed at each refresh.
            return true;
    }
}

// --- values and text --------------------------------------------------------------------------

namespace {

const char* const kWords[] = {"amber",  "brook",  "cedar",   "dune",   "ember",  "fjord",  "grove",
                              "harbor", "isle",   "juniper", "kelp",   "lagoon", "meadow", "nectar",
                              "orchid", "pebble", "quartz",  "ridge",  "summit", "tundra", "umber",
                              "valley", "willow", "xenon",   "yarrow", "zephyr"};

}  // namespace

// Joins random words until the length is reached, then cuts to exactly `length` bytes, so the last
// word may be incomplete: amber and brook at length 8 give "amber br". The words are plain ASCII,
// so the cut cannot split a character. Length 0 returns an empty text and draws nothing from the
// generator.
std::string Words(FixedGenerator& generator, std::size_t length) {
    std::string text;
    while (text.size() < length) {
        if (!text.empty()) text.push_back(' ');
        text += kWords[generator.Pick(sizeof kWords / sizeof kWords[0])];
    }
    text.resize(length);
    return text;
}

std::string Bytes(FixedGenerator& generator, std::size_t length) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) {
        // Each byte uses one full draw and keeps its low eight bits, so zero bytes can occur and
        // the result must be handled by size.
        bytes.push_back(static_cast<char>(generator.Next() & 0xFF));
    }
    return bytes;
}

// Gives a row a text that names both its table and its number: tag "items" and 7 make "items#7".
std::string Token(const std::string& tag, std::int64_t i) { return tag + "#" + std::to_string(i); }

// --- writing ----------------------------------------------------------------------------------

namespace {

void Bind(DbBuilder& db, sqlite3_stmt* statement, int index, const SqlValue& value) {
    int code = SQLITE_OK;
    switch (value.type) {
        case SQLITE_INTEGER:
            code = sqlite3_bind_int64(statement, index, value.integer);
            break;
        case SQLITE_FLOAT:
            code = sqlite3_bind_double(statement, index, value.real);
            break;
        case SQLITE_TEXT:
            // The explicit size lets the text contain zero bytes, and SQLITE_TRANSIENT has SQLite
            // take its own copy, so the value need not outlive this call.
            code = sqlite3_bind_text(statement, index, value.bytes.data(),
                                     static_cast<int>(value.bytes.size()), SQLITE_TRANSIENT);
            break;
        case SQLITE_BLOB:
            // A blob of no bytes stays a blob (a null pointer would bind NULL).
            code = value.bytes.empty()
                       ? sqlite3_bind_zeroblob(statement, index, 0)
                       : sqlite3_bind_blob(statement, index, value.bytes.data(),
                                           static_cast<int>(value.bytes.size()), SQLITE_TRANSIENT);
            break;
        default:
            code = sqlite3_bind_null(statement, index);
            break;
    }
    if (code != SQLITE_OK) {
        throw std::runtime_error(std::string("bind failed: ") + sqlite3_errmsg(db.handle()));
    }
}

// Runs one execution of a prepared statement and leaves it ready for the next. Values are bound in
// order, and SQLite numbers parameters from 1, hence the i + 1.
void Step(DbBuilder& db, sqlite3_stmt* statement, const std::vector<SqlValue>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        Bind(db, statement, static_cast<int>(i + 1), values[i]);
    }
    const int code = sqlite3_step(statement);
    // Reset and clearing come before the result is checked, so the statement is reusable after a
    // failure too and no value carries over into the next execution. The step's own code was saved
    // above for the check.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    // Only completion is accepted. A statement that returns a row would throw as well, so this is
    // for statements without results.
    if (code != SQLITE_DONE) {
        throw std::runtime_error(std::string("statement failed: ") + sqlite3_errmsg(db.handle()));
    }
}

// The caller owns the statement returned and has to finalize it; RowInserter does so in its
// destructor and Execute on both of its ways out. On failure nothing is left to free.
sqlite3_stmt* Prepare(DbBuilder& db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(db.handle());
        sqlite3_finalize(statement);
        throw std::runtime_error("prepare failed: " + message + " in: " + sql);
    }
    return statement;
}

}  // namespace

// Deletes the keys one statement at a time, so cells are freed singly in the order of `keys`, all
// within one transaction. The rows must have been recorded by an earlier refresh: one that was
// inserted and deleted between two refreshes leaves no version to mark. An empty list changes
// nothing.
void DeleteSingly(DbBuilder& db, TruthRecorder& recorder, const std::string& table,
                  const std::string& key, const std::vector<std::int64_t>& keys) {
    db.Exec("BEGIN");
    for (const std::int64_t k : keys) {
        Execute(db, "DELETE FROM " + QuotedName(table) + " WHERE " + key + " = ?", {Integer(k)});
    }
    db.Exec("COMMIT");
    recorder.Refresh();
}

// Removes the whole range with a single statement. BETWEEN includes both ends, so 500 to 900
// covers 401 keys, and a `first` above `last` deletes nothing. As with the single deletes, the
// rows have to be recorded beforehand.
void DeleteRange(DbBuilder& db, TruthRecorder& recorder, const std::string& table,
                 const std::string& key, std::int64_t first, std::int64_t last) {
    Execute(db, "DELETE FROM " + QuotedName(table) + " WHERE " + key + " BETWEEN ? AND ?",
            {Integer(first), Integer(last)});
    recorder.Refresh();
}

std::vector<std::int64_t> Scattered(FixedGenerator& generator, std::int64_t first,
                                    std::int64_t last, std::uint64_t every, std::int64_t skipFirst,
                                    std::int64_t skipLast) {
    std::vector<std::int64_t> keys;
    for (std::int64_t k = first; k <= last; ++k) {
        // Skipped keys are passed over before the draw, so the width of the skipped range also
        // decides which draws the keys after it receive. Both ends of the range are skipped.
        if (k >= skipFirst && k <= skipLast) continue;
        if (generator.Below(every) == 0) keys.push_back(k);
    }
    return keys;
}

// Deletes single rows outside the bulk range first and then the bulk range as a whole. The range
// is passed on as the part to skip, so the bulk delete still finds its rows in place. With 1200
// rows and a bulk range of 500 to 900, single keys come from 1 to 499 and from 901 to 1200. The
// truth is refreshed after each of the two stages.
void DeleteScatteredThenBulk(DbBuilder& db, TruthRecorder& recorder, FixedGenerator& generator,
                             const std::string& table, const std::string& key, std::int64_t rows,
                             std::uint64_t every, std::int64_t bulkFirst, std::int64_t bulkLast) {
    DeleteSingly(db, recorder, table, key,
                 Scattered(generator, 1, rows, every, bulkFirst, bulkLast));
    DeleteRange(db, recorder, table, key, bulkFirst, bulkLast);
}

// --- tables the situations share --------------------------------------------------------------

namespace {

const char kItemsSchema[] =
    "CREATE TABLE items (id INTEGER PRIMARY KEY, token TEXT NOT NULL, amount INTEGER, "
    "price REAL, note TEXT, data BLOB, flag INTEGER)";

// Integers of every width a record gives them, zero and one included.
std::int64_t Amount(std::int64_t i) {
    // The remainder picks the magnitude and sign: 10 stays 10, 11 gives -11, 12 gives 12000, 13
    // gives 1300039, 14 gives 140000000098 and 15 gives -1050015. The results 0 and 1 can be
    // stored without any data bytes, and the larger ones need progressively wider integers.
    switch (i % 8) {
        case 0:
            return 0;
        case 1:
            return 1;
        case 2:
            return i;
        case 3:
            return -i;
        case 4:
            return i * 1000;
        case 5:
            return i * 100003;
        case 6:
            return i * 10000000007LL;
        default:
            return -(i * 70001);
    }
}

}  // namespace

// Creates the items table, fills it with ids 1 to `rows` in one transaction and records it, so
// callers can delete straight away. It has to be the first use of the name in the database, as the
// CREATE fails on an existing table.
void FillItems(DbBuilder& db, TruthRecorder& recorder, FixedGenerator& generator,
               std::int64_t rows) {
    db.Exec(kItemsSchema);
    // Prepared after the CREATE, because SQLite resolves table and column names while preparing.
    RowInserter items(db, "items", {"id", "token", "amount", "price", "note", "data", "flag"});
    db.Exec("BEGIN");
    for (std::int64_t i = 1; i <= rows; ++i) {
        // A quarter of the prices are whole numbers, which a REAL column stores as integers.
        const double price = i % 4 == 0
                                 ? static_cast<double>(i)
                                 : static_cast<double>(i) + 0.25 * static_cast<double>(i % 3 + 1);
        // Row 5 has the price 5.75 and row 4 exactly 4.0. Notes are NULL at every eleventh row and
        // data at every fifth. The elements of a braced list are evaluated left to right, so the
        // note draws from the generator before the data does; swapping them would change the
        // content of this row and those after it.
        items.Insert({Integer(i), Text(Token("items", i)), Integer(Amount(i)), Real(price),
                      i % 11 == 0 ? Null() : Text(Words(generator, 10 + generator.Pick(290))),
                      i % 5 == 0 ? Null() : Blob(Bytes(generator, generator.Pick(40))),
                      Integer(i % 2)});
    }
    db.Exec("COMMIT");
    recorder.Refresh();
}

// Hands out a reference into the situation's own list. The builders that make several databases
// use it only within the block or loop turn that obtained it, and do not hold it across the next
// call.
DatabaseTruth& AddDatabase(SituationTruth& situation, const std::string& path) {
    situation.databases.push_back({path, {}});
    return situation.databases.back();
}

// --- the recorder -----------------------------------------------------------------------------

TruthRecorder::TruthRecorder(DbBuilder& db, DatabaseTruth& truth) : db_(db), truth_(truth) {}

// Updates the truth from the current state of the database: it reads the schema, retires tables
// that are gone, adds or redescribes those present and then compares their rows. It reads through
// the builder's own connection, so it would see uncommitted changes as well.
void TruthRecorder::Refresh() {
    sqlite3* db = db_.handle();
    // sqlite_master does not list itself, so it is entered by hand. Its rows are then tracked like
    // those of other tables, and the schema entry of a dropped table becomes a deleted version.
    std::vector<std::pair<std::string, std::string>> schema{{"sqlite_master", ""}};
    for (const SqlRow& row :
         ReadRows(db, "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY rowid")) {
        schema.emplace_back(row.values[0].bytes, row.values[1].bytes);
    }

    // A table that left the schema was dropped, and every row it held with it.
    for (TableTruth& table : truth_.tables) {
        // A dropped table keeps its entry and its rows for good. The lookup further down ignores
        // it, so a later table of the same name starts a separate entry.
        if (table.dropped) continue;
        // A drop is recognised only by the name being absent. A table dropped and created again
        // under the same name needs a refresh in between, or its new rows are compared with the
        // old table's versions.
        const bool present = std::any_of(schema.begin(), schema.end(), [&table](const auto& entry) {
            return entry.first == table.name;
        });
        if (present) continue;
        table.dropped = true;
        for (RowTruth& row : table.rows) row.live = false;
    }

    for (const auto& [name, sql] : schema) {
        auto table =
            std::find_if(truth_.tables.begin(), truth_.tables.end(),
                         [&name](const TableTruth& t) { return !t.dropped && t.name == name; });
        if (table == truth_.tables.end()) {
            truth_.tables.push_back(DescribeTable(db, name, sql));
            // Appending can move the tables and leave the iterator from the search invalid, so it
            // is taken anew from the end.
            table = truth_.tables.end() - 1;
        } else if (!table->internal) {
            // ALTER TABLE changes the columns and CREATE INDEX the keys; the rows stay.
            TableTruth described = DescribeTable(db, name, sql);
            table->sql = std::move(described.sql);
            table->columns = std::move(described.columns);
            table->rowidAlias = described.rowidAlias;
            table->uniqueKeys = std::move(described.uniqueKeys);
        }
        // Runs for each table in the schema, after its columns are up to date. Selecting rowid
        // requires a table that has one, so WITHOUT ROWID tables do not fit here.
        RecordRows(*table, ReadRows(db, "SELECT rowid, * FROM " + QuotedName(name)));
    }
}

// --- helpers ----------------------------------------------------------------------------------

std::uint64_t FixedGenerator::Next() {
    // The state moves on by a constant with each call, and the lines below only mix a copy of it.
    // The sequence thus depends on nothing but the seed and the number of draws so far. Unsigned
    // overflow wraps by definition, so the result is the same on every platform.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Builds one parameter for each column listed. The table settings with name and value becomes
// INSERT INTO "settings" ("name", "value") VALUES (?, ?). Columns left out of the list receive
// their default, or an engine-assigned rowid in the case of an INTEGER PRIMARY KEY.
RowInserter::RowInserter(DbBuilder& db, const std::string& table,
                         const std::vector<std::string>& columns)
    : db_(db) {
    std::string names;
    std::string parameters;
    for (const std::string& column : columns) {
        names += (names.empty() ? "" : ", ") + QuotedName(column);
        parameters += parameters.empty() ? "?" : ", ?";
    }
    statement_ = Prepare(
        db, "INSERT INTO " + QuotedName(table) + " (" + names + ") VALUES (" + parameters + ")");
}

RowInserter::~RowInserter() { sqlite3_finalize(statement_); }

// Values are matched to the constructor's columns by position. A list that is too short stores
// NULL in the remaining columns, since Step cleared the earlier bindings.
void RowInserter::Insert(const std::vector<SqlValue>& values) { Step(db_, statement_, values); }

void Execute(DbBuilder& db, const std::string& sql, const std::vector<SqlValue>& parameters) {
    // Prepared outside the try block, because a failure here leaves no statement to finalize.
    sqlite3_stmt* statement = Prepare(db, sql);
    try {
        Step(db, statement, parameters);
    } catch (...) {
        // Step throws on failure, so the statement is freed here before the same exception travels
        // on.
        sqlite3_finalize(statement);
        throw;
    }
    sqlite3_finalize(statement);
}

SqlValue Integer(std::int64_t value) {
    SqlValue v;
    v.type = SQLITE_INTEGER;
    v.integer = value;
    return v;
}

SqlValue Real(double value) {
    SqlValue v;
    v.type = SQLITE_FLOAT;
    v.real = value;
    return v;
}

// The text is UTF-8 even for a UTF-16 database; SQLite converts it on storing, and ReadRows gets
// it back as UTF-8.
SqlValue Text(const std::string& utf8) {
    SqlValue v;
    v.type = SQLITE_TEXT;
    v.bytes = utf8;
    return v;
}

SqlValue Blob(const std::string& bytes) {
    SqlValue v;
    v.type = SQLITE_BLOB;
    v.bytes = bytes;
    return v;
}

SqlValue Null() { return SqlValue{}; }

// --- the situations ---------------------------------------------------------------------------

SituationTruth BuildScatteredAndBulkDeletes(const std::string& directory) {
    SituationTruth situation{"deletes", {}};
    DatabaseTruth& truth = AddDatabase(situation, directory + "/deletes.db");
    DbBuilder db(truth.path, 4096);
    TruthRecorder recorder(db, truth);
    // Each builder has a seed of its own, so changing the draws in one does not disturb the data
    // of another.
    FixedGenerator generator(0x5EED0001);
    FillItems(db, recorder, generator, 1200);
    // Single deletes leave freeblocks in pages that stay in the tree; the bulk delete empties
    // whole leaves, which the engine puts on the freelist.
    DeleteScatteredThenBulk(db, recorder, generator, "items", "id", 1200, 9, 500, 900);
    return situation;
}

SituationTruth BuildDroppedTable(const std::string& directory) {
    SituationTruth situation{"dropped table", {}};
    DatabaseTruth& truth = AddDatabase(situation, directory + "/dropped.db");
    DbBuilder db(truth.path, 4096);
    TruthRecorder recorder(db, truth);
    FixedGenerator generator(0x5EED0002);
    db.Exec(
        "CREATE TABLE contacts (id INTEGER PRIMARY KEY, name TEXT, phone TEXT, email TEXT, "
        "added INTEGER)");
    db.Exec("CREATE TABLE settings (name TEXT, value TEXT)");
    // `id` is left out, so the engine numbers the rows itself. In a new table filled in order, the
    // rowid equals the loop counter.
    RowInserter contacts(db, "contacts", {"name", "phone", "email", "added"});
    RowInserter settings(db, "settings", {"name", "value"});
    db.Exec("BEGIN");
    for (std::int64_t i = 1; i <= 400; ++i) {
        const std::string name =
            Token("contact", i) + " " + Words(generator, 5 + generator.Pick(20));
        contacts.Insert({Text(name), Text("+1555" + std::to_string(4000000 + i * 13)),
                         Text("person" + std::to_string(i) + "@mail.example"),
                         Integer(1600000000 + i * 8191)});
    }
    for (std::int64_t i = 1; i <= 20; ++i) {
        settings.Insert(
            {Text(Token("setting", i)), Text(Words(generator, 8 + generator.Pick(30)))});
    }
    db.Exec("COMMIT");
    // This reading is what puts the 400 contacts into the truth. After the drop they could no
    // longer be read.
    recorder.Refresh();
    // The insert on contacts is still prepared at this point, but Step has reset it, and a reset
    // statement does not lock the table against the drop.
    db.Exec("DROP TABLE contacts");
    // The name is now absent from the schema, so the contacts are marked deleted while the
    // settings rows stay live.
    recorder.Refresh();
    return situation;
}

SituationTruth BuildTableOverDroppedPages(const std::string& directory) {
    SituationTruth situation{"table over dropped", {}};
    DatabaseTruth& truth = AddDatabase(situation, directory + "/reused.db");
    DbBuilder db(truth.path, 4096);
    TruthRecorder recorder(db, truth);
    FixedGenerator generator(0x5EED0003);
    db.Exec(
        "CREATE TABLE old_notes (id INTEGER PRIMARY KEY, title TEXT, body TEXT, created INTEGER)");
    {
        // Confined to this block so that its statement is finalized before the table is dropped.
        RowInserter notes(db, "old_notes", {"title", "body", "created"});
        db.Exec("BEGIN");
        for (std::int64_t i = 1; i <= 500; ++i) {
            notes.Insert({Text(Token("note", i)), Text(Words(generator, 40 + generator.Pick(200))),
                          Integer(1650000000 + i * 977)});
        }
        db.Exec("COMMIT");
    }
    recorder.Refresh();
    db.Exec("DROP TABLE old_notes");
    recorder.Refresh();
    // The new table takes its pages from the freelist; a reused page is not cleared, so what its
    // cells do not cover still holds the dropped table's cells.
    db.Exec("CREATE TABLE new_log (id INTEGER PRIMARY KEY, event TEXT, at INTEGER, level INTEGER)");
    RowInserter log(db, "new_log", {"event", "at", "level"});
    db.Exec("BEGIN");
    // There are more rows than the old table had, but shorter ones: 5 to 54 letters follow the
    // token, where the old bodies had 40 to 239. The new cells therefore differ from the old ones
    // in size and position.
    for (std::int64_t i = 1; i <= 900; ++i) {
        log.Insert({Text(Token("event", i) + " " + Words(generator, 5 + generator.Pick(50))),
                    Integer(1700000000 + i * 61), Integer(i % 5)});
    }
    db.Exec("COMMIT");
    recorder.Refresh();
    return situation;
}

SituationTruth BuildUpdatedRows(const std::string& directory) {
    SituationTruth situation{"updates", {}};
    DatabaseTruth& truth = AddDatabase(situation, directory + "/updates.db");
    DbBuilder db(truth.path, 4096);
    TruthRecorder recorder(db, truth);
    FixedGenerator generator(0x5EED0004);
    db.Exec(
        "CREATE TABLE profiles (id INTEGER PRIMARY KEY, token TEXT, status TEXT, score INTEGER, "
        "bio TEXT)");
    // Keeps each row's first text, so that the lengthening update can extend it and the new
    // version begins with the old one's words.
    std::map<std::int64_t, std::string> bios;
    {
        RowInserter profiles(db, "profiles", {"id", "token", "status", "score", "bio"});
        db.Exec("BEGIN");
        for (std::int64_t i = 1; i <= 300; ++i) {
            bios[i] = Words(generator, 60 + generator.Pick(100));
            profiles.Insert({Integer(i), Text(Token("profile", i)), Text("online"),
                             Integer(1000 + i), Text(bios[i])});
        }
        db.Exec("COMMIT");
    }
    recorder.Refresh();
    // Shorter: the new cell is cut from the end of the old one's space, which keeps only the
    // old cell's beginning in a freeblock.
    db.Exec("BEGIN");
    // The three update loops start at 3, 1 and 2 with a stride of 3. They split the 300 ids into
    // groups of 100, so each row is changed by one kind of update only and has one old version.
    for (std::int64_t i = 3; i <= 300; i += 3) {
        Execute(db, "UPDATE profiles SET bio = ?, status = ? WHERE id = ?",
                {Text("short bio " + std::to_string(i)), Text("away"), Integer(i)});
    }
    db.Exec("COMMIT");
    recorder.Refresh();
    // Longer: the old cell becomes a freeblock and the new one is placed elsewhere.
    db.Exec("BEGIN");
    for (std::int64_t i = 1; i <= 300; i += 3) {
        // The old text is kept and at least 210 bytes are added, ten for the joining words and 200
        // or more after them, so the new cell cannot fit in the old one's place.
        Execute(db, "UPDATE profiles SET bio = ? WHERE id = ?",
                {Text(bios[i] + " and then " + Words(generator, 200 + generator.Pick(200))),
                 Integer(i)});
    }
    db.Exec("COMMIT");
    recorder.Refresh();
    // The same size: the engine overwrites the cell where it stands.
    db.Exec("BEGIN");
    for (std::int64_t i = 2; i <= 300; i += 3) {
        // Row 2 goes from 1002 to 2002. Scores before and after all need two bytes, so the record
        // keeps its length; a value of another width would turn this into one of the cases above.
        Execute(db, "UPDATE profiles SET score = ? WHERE id = ?", {Integer(2000 + i), Integer(i)});
    }
    db.Exec("COMMIT");
    recorder.Refresh();
    return situation;
}

SituationTruth BuildOverflowValues(const std::string& directory) {
    SituationTruth situation{"overflow", {}};
    DatabaseTruth& truth = AddDatabase(situation, directory + "/overflow.db");
    DbBuilder db(truth.path, 4096);
    TruthRecorder recorder(db, truth);
    FixedGenerator generator(0x5EED0005);
    db.Exec(
        "CREATE TABLE attachments (id INTEGER PRIMARY KEY, name TEXT, mime TEXT, content BLOB, "
        "caption TEXT)");
    {
        RowInserter attachments(db, "attachments", {"id", "name", "mime", "content", "caption"});
        db.Exec("BEGIN");
        for (std::int64_t i = 1; i <= 60; ++i) {
            // The + 1 makes the upper end reachable, giving sizes from 2048 to 20480 inclusive.
            const std::size_t contentSize = 2048 + generator.Pick(20480 - 2048 + 1);
            // Even rows have two long values of at least 4096 bytes together, which a 4096-byte
            // page cannot hold beside its headers, so their records always continue on overflow
            // pages. Odd rows have a caption of 10 to 69 bytes, and there the content alone
            // decides.
            const std::size_t captionSize =
                i % 2 == 0 ? 2048 + generator.Pick(20480 - 2048 + 1) : 10 + generator.Pick(60);
            attachments.Insert({Integer(i), Text(Token("attachment", i) + ".jpg"),
                                Text(i % 3 == 0 ? "image/png" : "image/jpeg"),
                                Blob(Bytes(generator, contentSize)),
                                Text(Words(generator, captionSize))});
        }
        db.Exec("COMMIT");
    }
    recorder.Refresh();
    // Rows 41 to 55 go in one statement and about a quarter of the others singly. Deleting a row
    // also frees the overflow pages it used.
    DeleteScatteredThenBulk(db, recorder, generator, "attachments", "id", 60, 4, 41, 55);
    return situation;
}

SituationTruth BuildColumnCounts(const std::string& directory) {
    SituationTruth situation{"column counts", {}};
    DatabaseTruth& truth = AddDatabase(situation, directory + "/columns.db");
    DbBuilder db(truth.path, 4096);
    TruthRecorder recorder(db, truth);
    FixedGenerator generator(0x5EED0006);
    static const char* const kTypes[] = {"INTEGER", "TEXT", "REAL", "BLOB", "INTEGER"};
    for (const std::size_t count :
         {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{20}, std::size_t{80}}) {
        const std::string table = "cols_" + std::to_string(count);
        // Column 0 is the rowid alias when there are two columns or more; `token` follows.
        std::vector<std::string> names;
        std::vector<std::string> types;
        // The table with one column has only `token` and so no alias; its rows are reached through
        // the implicit rowid.
        if (count >= 2) {
            names.emplace_back("id");
            types.emplace_back("INTEGER PRIMARY KEY");
        }
        names.emplace_back("token");
        types.emplace_back("TEXT");
        while (names.size() < count) {
            names.push_back("c" + std::to_string(names.size()));
            // The name is already appended when the type is picked, so the size is one more than
            // the column's position. c2 becomes BLOB, c3 and c4 INTEGER, c5 TEXT and c6 REAL, and
            // the pattern then repeats every five columns.
            types.emplace_back(kTypes[names.size() % 5]);
        }
        std::string sql = "CREATE TABLE " + table + " (";
        for (std::size_t c = 0; c < count; ++c) {
            sql += (c == 0 ? "" : ", ") + names[c] + " " + types[c];
        }
        db.Exec(sql + ")");

        const std::int64_t rows = count == 80 ? 150 : 200;
        {
            RowInserter inserter(db, table, names);
            db.Exec("BEGIN");
            for (std::int64_t i = 1; i <= rows; ++i) {
                std::vector<SqlValue> values;
                for (std::size_t c = 0; c < count; ++c) {
                    const std::string& type = types[c];
                    // Names are tested ahead of types: `token` is also TEXT, and the type of `id`
                    // reads INTEGER PRIMARY KEY, which matches none of the tests below and would
                    // end up as a blob.
                    if (names[c] == "id") {
                        values.push_back(Integer(i));
                    } else if (names[c] == "token") {
                        values.push_back(Text(Token(table, i)));
                    } else if (type == "INTEGER") {
                        // Mixes small and large integers within a row. For row 2, column 3 gives
                        // 65 and column 4 gives 66 * 4099 = 270534.
                        values.push_back(Integer((i * 31 + static_cast<std::int64_t>(c)) *
                                                 (c % 3 == 0 ? 1 : 4099)));
                    } else if (type == "TEXT") {
                        values.push_back(Text(Words(generator, 3 + generator.Pick(18))));
                    } else if (type == "REAL") {
                        // The sixteenth added keeps the value from being whole, since the column
                        // contributes only eighths. Row 1 in column 6 gives 1.8125. A whole number
                        // would be stored as an integer.
                        values.push_back(
                            Real(static_cast<double>(i) + static_cast<double>(c) / 8.0 + 0.0625));
                    } else {
                        // At least one byte, so none of these blobs is empty.
                        values.push_back(Blob(Bytes(generator, 1 + generator.Pick(8))));
                    }
                }
                inserter.Insert(values);
            }
            db.Exec("COMMIT");
        }
        recorder.Refresh();
        // Keys run from 1 under either name, because the rowids of a new table filled in order
        // match the ids used elsewhere.
        const std::string key = count >= 2 ? "id" : "rowid";
        DeleteScatteredThenBulk(db, recorder, generator, table, key, rows, 8, 100, 140);
    }
    return situation;
}

SituationTruth BuildPageSizes(const std::string& directory) {
    SituationTruth situation{"page sizes", {}};
    for (const int pageSize : {512, 1024, 4096, 16384, 65536}) {
        DatabaseTruth& truth =
            AddDatabase(situation, directory + "/journal-" + std::to_string(pageSize) + ".db");
        DbBuilder db(truth.path, pageSize);
        TruthRecorder recorder(db, truth);
        // Seeded anew for each page size, so the five databases contain the same rows and lose the
        // same keys, and differ only in how their pages hold them.
        FixedGenerator generator(0x5EED0007);
        db.Exec(
            "CREATE TABLE journal (id INTEGER PRIMARY KEY, token TEXT, body TEXT, value INTEGER, "
            "ratio REAL)");
        {
            RowInserter journal(db, "journal", {"id", "token", "body", "value", "ratio"});
            db.Exec("BEGIN");
            for (std::int64_t i = 1; i <= 400; ++i) {
                // Bodies up to 700 bytes: longer than a 512- or 1024-byte page keeps locally.
                journal.Insert({Integer(i), Text(Token("entry", i)),
                                Text(Words(generator, 20 + generator.Pick(680))), Integer(i * 7919),
                                Real(static_cast<double>(i) / 7.0)});
            }
            db.Exec("COMMIT");
        }
        recorder.Refresh();
        DeleteScatteredThenBulk(db, recorder, generator, "journal", "id", 400, 8, 200, 300);
    }
    return situation;
}

SituationTruth BuildUtf16Text(const std::string& directory) {
    SituationTruth situation{"utf-16", {}};
    static const char* const kSenders[] = {"Zoë Müller",  "Søren Ærø",  "Иван Петров", "王小明",
                                           "Ελένη Παππά", "José Ñúñez", "Ayşe Çelik"};
    static const char* const kPhrases[] = {
        "Grüße aus München",  "увидимся завтра", "今日は雨です",      "καλημέρα σας",
        "¿nos vemos mañana?", "görüşürüz",       "see you 🙂 soon", "ça va très bien 🎉"};
    for (const char* encoding : {"UTF-16le", "UTF-16be"}) {
        DatabaseTruth& truth =
            AddDatabase(situation, directory + "/messages-" + std::string(encoding) + ".db");
        DbBuilder db(truth.path, 4096);
        // Must come before the first table is created; once a database has content, SQLite no
        // longer changes its encoding.
        db.Exec(std::string("PRAGMA encoding = '") + encoding + "'");
        TruthRecorder recorder(db, truth);
        // Both encodings start from the same seed and therefore store the same messages, in
        // opposite byte orders.
        FixedGenerator generator(0x5EED0008);
        db.Exec(
            "CREATE TABLE messages (id INTEGER PRIMARY KEY, sender TEXT, body TEXT, "
            "sent INTEGER)");
        {
            RowInserter messages(db, "messages", {"id", "sender", "body", "sent"});
            db.Exec("BEGIN");
            for (std::int64_t i = 1; i <= 300; ++i) {
                std::string body = Token("msg", i);
                const std::size_t phrases = 1 + generator.Pick(4);
                for (std::size_t p = 0; p < phrases; ++p) {
                    body += " ";
                    // Phrases are appended whole. Cutting them to a byte length, as Words does,
                    // could split a multi-byte character.
                    body += kPhrases[generator.Pick(sizeof kPhrases / sizeof kPhrases[0])];
                }
                // Senders follow the row number and take no draw: row 1 gets the second entry, and
                // row 7 wraps round to the first.
                messages.Insert({Integer(i),
                                 Text(kSenders[static_cast<std::size_t>(i) %
                                               (sizeof kSenders / sizeof kSenders[0])]),
                                 Text(body), Integer(1700000000 + i * 97)});
            }
            db.Exec("COMMIT");
        }
        recorder.Refresh();
        DeleteScatteredThenBulk(db, recorder, generator, "messages", "id", 300, 7, 150, 230);
    }
    return situation;
}

SituationTruth BuildAutoVacuum(const std::string& directory) {
    SituationTruth situation{"auto-vacuum", {}};
    DatabaseTruth& truth = AddDatabase(situation, directory + "/autovacuum.db");
    DbBuilder db(truth.path, 4096);
    // Before the first table, or the engine keeps the setting it made the file with.
    db.Exec("PRAGMA auto_vacuum = FULL");
    TruthRecorder recorder(db, truth);
    FixedGenerator generator(0x5EED0009);
    FillItems(db, recorder, generator, 800);
    // At each commit the engine moves the last pages into the freed ones and truncates the file.
    DeleteScatteredThenBulk(db, recorder, generator, "items", "id", 800, 9, 300, 600);
    return situation;
}

SituationTruth BuildDeclaredTypes(const std::string& directory) {
    SituationTruth situation{"declared types", {}};
    DatabaseTruth& truth = AddDatabase(situation, directory + "/types.db");
    DbBuilder db(truth.path, 4096);
    TruthRecorder recorder(db, truth);
    FixedGenerator generator(0x5EED000A);
    db.Exec(
        "CREATE TABLE typed (id INTEGER PRIMARY KEY, token TEXT, i INT, t TEXT, v VARCHAR(30), "
        "c CHAR(10), cl CLOB, b BLOB, r REAL, d DOUBLE, f FLOAT, n NUMERIC, dec DECIMAL(10,2), "
        "dt_text DATETIME, dt_int DATETIME, bo BOOLEAN, x)");
    const std::vector<std::string> columns = {"id",  "token",   "i",      "t",  "v", "c",
                                              "cl",  "b",       "r",      "d",  "f", "n",
                                              "dec", "dt_text", "dt_int", "bo", "x"};
    // Values of every storage class, bound as they are; each column's affinity converts them
    // as the engine does (text that reads as a number into numeric columns, numbers into text
    // in text columns, whole floats to integers in NUMERIC ones and in the record of REAL ones).
    const auto variant = [&generator](std::int64_t row, std::size_t column) -> SqlValue {
        // Picks the storage class from row and column together. Going down a column the class
        // moves on by one, so ten rows bring it through all ten cases; going across it moves by
        // three, so neighbouring columns differ. Row 1 in column 2 gives 7, a blob.
        const std::int64_t k = (row + static_cast<std::int64_t>(column) * 3) % 10;
        switch (k) {
            case 0:
                return Integer(row % 100 - 50);
            case 1:
                return Integer(row * 1234567891LL + static_cast<std::int64_t>(column));
            case 2:
                return Real(static_cast<double>(row) + 0.375 + static_cast<double>(column));
            case 3:
                // A float without a fraction: row 4 in column 3 gives 43.0, which some affinities
                // store as an integer.
                return Real(static_cast<double>(row * 10 + static_cast<std::int64_t>(column)));
            case 4:
                return Text(std::to_string(row * 17 + static_cast<std::int64_t>(column)));
            case 5:
                // Text that reads as a decimal number: row 2 in column 11 gives "2.125", which a
                // numeric column turns into a real.
                return Text(std::to_string(row) + "." + std::to_string(column + 1) + "5");
            case 6:
                return Text(Words(generator, 4 + generator.Pick(20)));
            case 7:
                return Blob(Bytes(generator, 1 + generator.Pick(12)));
            case 8:
                // Lies beyond the range of a 64-bit integer, so it stays a float in each numeric
                // column although it has no fraction.
                return Real(1e20 + static_cast<double>(row) * 1e6);
            default:
                return Null();
        }
    };
    {
        RowInserter typed(db, "typed", columns);
        db.Exec("BEGIN");
        for (std::int64_t row = 1; row <= 240; ++row) {
            std::vector<SqlValue> values{Integer(row), Text(Token("typed", row))};
            // Positions here follow `columns`: 0 and 1 are set directly, 2 to 12 run from i to
            // dec, and the two dates, the boolean and x come after the loop. The pushes must keep
            // that order, because Insert binds by position.
            for (std::size_t column = 2; column <= 12; ++column) {
                values.push_back(variant(row, column));
            }
            // Dates as text in one column and as seconds in the other, swapped every fifth row.
            const std::string date =
                "2024-05-" + std::string(row % 28 < 9 ? "0" : "") + std::to_string(row % 28 + 1) +
                " 10:" + std::string(row % 60 < 10 ? "0" : "") + std::to_string(row % 60) + ":00";
            const std::int64_t seconds = 1714557600 + row * 3600;
            // DATETIME has numeric affinity, but a text with dashes and colons does not read as a
            // number and stays text. Both columns thus contain integers as well as text.
            values.push_back(row % 5 == 0 ? Integer(seconds) : Text(date));
            values.push_back(row % 5 == 0 ? Text(date) : Integer(seconds));
            // Booleans as 0 and 1, now and then as text.
            values.push_back(row % 7 == 0 ? Text(row % 2 == 0 ? "true" : "false")
                                          : Integer(row % 2));
            // x has no declared type and so converts nothing: the value is stored in the class it
            // was bound with.
            values.push_back(variant(row, 16));
            typed.Insert(values);
        }
        db.Exec("COMMIT");
    }
    recorder.Refresh();
    DeleteScatteredThenBulk(db, recorder, generator, "typed", "id", 240, 6, 120, 180);
    return situation;
}

SituationTruth BuildPhoneApps(const std::string& directory) {
    SituationTruth situation{"phone apps", {}};
    {
        // Tables as the apps lay them out: each table's profile matches its records.
        DatabaseTruth& truth = AddDatabase(situation, directory + "/apps.db");
        DbBuilder db(truth.path, 4096);
        TruthRecorder recorder(db, truth);
        FixedGenerator generator(0x5EED000B);
        db.Exec(kMessageSchema);
        InsertMessages(db, 1, 300);
        CreateCallHistory(db, 200);
        CreateChatMessages(db, 200);
        CreateBookmarks(db, 120);
        // A single reading records the rows of all four tables, which has to happen before the
        // first delete.
        recorder.Refresh();
        DeleteScatteredThenBulk(db, recorder, generator, "message", "ROWID", 300, 6, 150, 220);
        DeleteScatteredThenBulk(db, recorder, generator, "call", "ROWID", 200, 5, 100, 150);
        DeleteScatteredThenBulk(db, recorder, generator, "ZWAMESSAGE", "Z_PK", 200, 6, 120, 170);
        DeleteScatteredThenBulk(db, recorder, generator, "bookmarks", "id", 120, 4, 60, 90);
    }
    {
        // Names that select a profile over layouts its signature does not expect: the chat
        // store's columns in another order, and the call history with a leading text column.
        DatabaseTruth& truth = AddDatabase(situation, directory + "/apps-other-layout.db");
        DbBuilder db(truth.path, 4096);
        TruthRecorder recorder(db, truth);
        FixedGenerator generator(0x5EED000C);
        db.Exec(
            "CREATE TABLE ZWAMESSAGE (Z_PK INTEGER PRIMARY KEY, ZTEXT VARCHAR, ZSTANZAID VARCHAR, "
            "ZMESSAGEDATE TIMESTAMP, Z_ENT INTEGER, Z_OPT INTEGER, ZISFROMME INTEGER, "
            "ZFROMJID VARCHAR, ZTOJID VARCHAR)");
        db.Exec(
            "CREATE TABLE call (label TEXT, ROWID INTEGER PRIMARY KEY AUTOINCREMENT, "
            "address TEXT, date INTEGER, duration INTEGER, flags INTEGER, id INTEGER, name TEXT, "
            "country_code TEXT, network_code TEXT, read INTEGER, assisted INTEGER, "
            "face_time_data BLOB, originalAddress TEXT)");
        {
            RowInserter chat(db, "ZWAMESSAGE",
                             {"Z_PK", "ZTEXT", "ZSTANZAID", "ZMESSAGEDATE", "Z_ENT", "Z_OPT",
                              "ZISFROMME", "ZFROMJID", "ZTOJID"});
            // ROWID and face_time_data are not listed: the engine assigns the first, counting from
            // 1, and the second stays NULL.
            RowInserter call(
                db, "call",
                {"label", "address", "date", "duration", "flags", "id", "name", "country_code",
                 "network_code", "read", "assisted", "originalAddress"});
            db.Exec("BEGIN");
            for (std::int64_t i = 1; i <= 200; ++i) {
                // Every third message is outgoing and has only the receiver set; the others have
                // only the sender, so one of the last two columns is NULL in each row.
                const bool fromMe = i % 3 == 0;
                const std::string jid = "1555" + std::to_string(5000 + i % 7) + "@s.net";
                // The half second in the date keeps it a float, as a whole value would become an
                // integer in this column.
                chat.Insert({Integer(i), Text("on my way " + Words(generator, generator.Pick(40))),
                             Text(Token("3EB1", i)),
                             Real(600000000.5 + static_cast<double>(i) * 60), Integer(9),
                             Integer(1 + i % 3), Integer(fromMe ? 1 : 0),
                             fromMe ? Null() : Text(jid), fromMe ? Text(jid) : Null()});
            }
            for (std::int64_t i = 1; i <= 200; ++i) {
                const std::string number = "+1555" + std::to_string(6000000 + i * 41);
                // The name is an empty text, not NULL. The record marks the two differently,
                // though neither takes any data bytes.
                call.Insert({Text(i % 2 == 0 ? "mobile" : "home"), Text(number),
                             Integer(1300000000 + i * 3607), Integer(i * 17 % 900),
                             Integer(4 + i % 2), Integer(-1), Text(""), Text("us"), Text("260"),
                             Integer(1), Integer(0), Text(number)});
            }
            db.Exec("COMMIT");
        }
        // AUTOINCREMENT makes the engine keep a counter for `call` in sqlite_sequence. It already
        // stands at 200 on this first reading, so the values 1 to 199 are added as deleted
        // versions and 200 as the live one.
        recorder.Refresh();
        DeleteScatteredThenBulk(db, recorder, generator, "ZWAMESSAGE", "Z_PK", 200, 6, 100, 160);
        DeleteScatteredThenBulk(db, recorder, generator, "call", "ROWID", 200, 5, 100, 150);
    }
    return situation;
}

// Pairs each builder with the name it also gives its result; the two have to be kept the same by
// hand. Nothing is built here: the list is made on the first call, and later calls return the same
// one.
const std::vector<Situation>& Situations() {
    static const std::vector<Situation> kSituations = {
        {"deletes", BuildScatteredAndBulkDeletes},
        {"dropped table", BuildDroppedTable},
        {"table over dropped", BuildTableOverDroppedPages},
        {"updates", BuildUpdatedRows},
        {"overflow", BuildOverflowValues},
        {"column counts", BuildColumnCounts},
        {"page sizes", BuildPageSizes},
        {"utf-16", BuildUtf16Text},
        {"auto-vacuum", BuildAutoVacuum},
        {"declared types", BuildDeclaredTypes},
        {"phone apps", BuildPhoneApps},
    };
    return kSituations;
}
