/*
 * Builds SQLite databases holding deleted WITHOUT ROWID rows or deleted index entries, and scores
 * a salvage run against what was written. The two situation lists pair a name with a builder that
 * creates its database in the directory it is given. Each builder queries the rows just before
 * removing them, closes the database, then encodes every removed row as a record and searches the
 * file bytes for it, which fills a survives list parallel to the deleted one. The scoring
 * functions decode the delivered values back into SqlValues and look up the written row, by
 * primary key for tables and by rowid for index entries. A score means something only for a run
 * over the database its truth was built from.
 */
#include "tests/support/KeyedSituations.h"

#include <cstring>
#include <map>
#include <random>
#include <set>

#include "tests/support/LogSituations.h"
#include "tests/support/TempDir.h"

namespace {

// Writes the big-endian base-128 varint that SQLite records use for header lengths and serial
// types. Zero has to leave through the one-byte branch, because the loop below would produce no
// group for it.
void AppendVarint(std::string& out, std::uint64_t value) {
    if (value < 0x80) {
        out.push_back(static_cast<char>(value));
        return;
    }
    std::string groups;
    while (value != 0) {
        groups.insert(groups.begin(), static_cast<char>(value & 0x7F));
        value >>= 7;
    }
    // Every group but the last gets the continuation bit. For 300 the groups are 02 and 2C, and
    // the bytes written are 82 2C.
    for (std::size_t i = 0; i + 1 < groups.size(); ++i)
        groups[i] = static_cast<char>(groups[i] | 0x80);
    out += groups;
}

// A value as a record stores it (schema format 4): its serial type and its content.
std::pair<std::uint64_t, std::string> Stored(const SqlValue& value) {
    // Picks the form SQLite itself would write, since the result is searched for byte by byte in
    // the file. Any other valid encoding of the same value would make a surviving record look
    // gone.
    switch (value.type) {
        case SQLITE_INTEGER: {
            const std::int64_t v = value.integer;
            // Schema format 4 gives 0 and 1 serial types of their own, with no content bytes, so
            // they must be caught before the width search would give them one byte.
            if (v == 0) return {8, ""};
            if (v == 1) return {9, ""};
            static constexpr std::pair<std::uint64_t, int> kWidths[] = {{1, 1}, {2, 2}, {3, 3},
                                                                        {4, 4}, {5, 6}, {6, 8}};
            // The narrowest width that holds the value wins, so the table has to stay in ascending
            // order. 300 is over the one-byte limit of 127 but under 32767, which gives serial
            // type 2 and the bytes 01 2C. Types 5 and 6 are 6 and 8 bytes wide.
            for (const auto& [type, width] : kWidths) {
                // The 8-byte limit is spelled out because computing it by the shift would overflow
                // a signed 64-bit integer.
                const std::int64_t limit =
                    width == 8 ? INT64_MAX : (std::int64_t{1} << (8 * width - 1)) - 1;
                if (v <= limit && v >= -limit - 1) {
                    std::string bytes;
                    for (int i = width - 1; i >= 0; --i) {
                        bytes.push_back(
                            static_cast<char>(static_cast<std::uint64_t>(v) >> (8 * i)));
                    }
                    return {type, bytes};
                }
            }
            return {6, ""};
        }
        case SQLITE_FLOAT: {
            std::uint64_t bits = 0;
            // Copies the bit pattern of the double; the loop after it writes the pattern most
            // significant byte first, as the file format has it.
            std::memcpy(&bits, &value.real, sizeof bits);
            std::string bytes;
            for (int i = 7; i >= 0; --i) bytes.push_back(static_cast<char>(bits >> (8 * i)));
            return {7, bytes};
        }
        case SQLITE_TEXT:
            // Odd serial types from 13 are text and even ones from 12 are blobs, with the length
            // folded in: the six bytes of 'user07' give 13 + 12 = 25.
            return {13 + 2 * value.bytes.size(), value.bytes};
        case SQLITE_BLOB:
            return {12 + 2 * value.bytes.size(), value.bytes};
        default:
            return {0, ""};
    }
}

// The record of a WITHOUT ROWID table's row: the key columns in key order, then the others.
std::string RecordOf(const SqlRow& row, const std::vector<std::size_t>& keyColumns) {
    // Starts from the key columns in key order, then adds the others in table order. For the
    // members table the key columns {1, 0} give the order 1, 0, 2, so b comes first, then a, then
    // note.
    std::vector<std::size_t> order = keyColumns;
    for (std::size_t i = 0; i < row.values.size(); ++i) {
        if (std::find(keyColumns.begin(), keyColumns.end(), i) == keyColumns.end())
            order.push_back(i);
    }
    std::string types;
    std::string body;
    for (const std::size_t i : order) {
        const auto [type, bytes] = Stored(row.values[i]);
        AppendVarint(types, type);
        body += bytes;
    }
    // The header length counts itself.
    std::uint64_t length = types.size() + 1;
    // From 128 on the length needs a second varint byte, which it must count too: 127 bytes of
    // serial types make 128, stored as 129.
    if (length >= 0x80) ++length;
    std::string record;
    AppendVarint(record, length);
    return record + types + body;
}

// Compares every field, including those the type does not use, so both sides must leave unused
// fields at the same defaults. Reals must be exactly equal, and an integer never equals a real of
// the same amount.
bool SameValue(const SqlValue& a, const SqlValue& b) {
    return a.type == b.type && a.integer == b.integer && a.real == b.real && a.bytes == b.bytes;
}

// A delivered value as the engine would read it.
SqlValue ValueOf(const StreamValue& value) {
    // A value that fits none of the branches, such as a NULL or a float with fewer than eight
    // bytes, is returned as a default SqlValue.
    SqlValue out;
    const std::int64_t type = value.serialType;
    const std::string bytes = value.bytes.value_or("");
    if (type >= 1 && type <= 6) {
        std::uint64_t bits = 0;
        for (const char c : bytes) bits = bits << 8 | static_cast<unsigned char>(c);
        const std::size_t width = bytes.size() * 8;
        // Extends the sign of integers narrower than eight bytes: the single byte FF becomes -1,
        // not 255. The width test also keeps the shift below 64, where it would be undefined.
        if (width > 0 && width < 64 && (bits >> (width - 1)) != 0) bits |= ~0ull << width;
        out.type = SQLITE_INTEGER;
        out.integer = static_cast<std::int64_t>(bits);
    } else if (type == 8 || type == 9) {
        out.type = SQLITE_INTEGER;
        // Serial types 8 and 9 have no content bytes; the type alone says 0 or 1.
        out.integer = type - 8;
    } else if (type == 7 && bytes.size() == 8) {
        std::uint64_t bits = 0;
        for (const char c : bytes) bits = bits << 8 | static_cast<unsigned char>(c);
        out.type = SQLITE_FLOAT;
        std::memcpy(&out.real, &bits, sizeof bits);
    } else if (type >= 12) {
        out.type = type % 2 == 1 ? SQLITE_TEXT : SQLITE_BLOB;
        out.bytes = bytes;
    }
    return out;
}

// Turns a row's key into text that can serve as a map key, the type included so that the number 7
// and the text '7' stay apart. The members key b = 1, a = 'user07' gives "1:1:|3:0:user07|". A row
// too short to hold the key gives an empty string, which no complete row produces. Reals are not
// part of the text, so key columns must be integers, text or blobs.
std::string KeyText(const std::vector<SqlValue>& values, const std::vector<std::size_t>& keys) {
    std::string text;
    for (const std::size_t k : keys) {
        if (k >= values.size()) return "";
        const SqlValue& v = values[k];
        text += std::to_string(v.type) + ":" + std::to_string(v.integer) + ":" + v.bytes + "|";
    }
    return text;
}

// Returns 0 to `most` lowercase letters. The generator is taken by reference, so successive calls
// continue one seeded sequence and the rows of a table differ in length and content.
std::string Letters(std::mt19937& random, std::size_t most) {
    std::string text;
    const std::size_t length = std::uniform_int_distribution<std::size_t>(0, most)(random);
    for (std::size_t i = 0; i < length; ++i) {
        text.push_back(static_cast<char>('a' + std::uniform_int_distribution<int>(0, 25)(random)));
    }
    return text;
}

// Makes the database, deletes the rows `deletes` select (each a WHERE clause, in turn) and
// notes what stands in the files afterwards. With `wal`, the rows are checkpointed into the
// database and the deletes stay in the log beside it. With `drop`, the table is dropped after
// them, its rows left deleted with it, beside a live table of the same shape (`create` run
// again on "live_" and the table's name) holding the same inserts.
KeyedTruth Build(const std::string& dir, const std::string& table, const std::string& create,
                 const std::vector<std::string>& inserts, const std::vector<std::string>& deletes,
                 std::vector<std::size_t> keyColumns, bool wal = false, bool drop = false) {
    KeyedTruth truth;
    truth.path = dir + "/" + table + ".db";
    truth.table = table;
    truth.keyColumns = std::move(keyColumns);
    {
        DbBuilder db(truth.path);
        if (wal) UseWal(db);
        db.Exec(create);
        db.Exec("BEGIN");
        for (const std::string& insert : inserts) db.Exec(insert);
        db.Exec("COMMIT");
        if (drop) {
            const std::string twin = "live_" + table;
            // Replaces the first occurrence of the table's name, so in `create` the name must not
            // appear earlier than where the table is named. The change is made on a copy.
            db.Exec(std::string(create).replace(create.find(table), table.size(), twin));
            // The twin is filled before any delete runs, so it keeps every inserted row.
            db.Exec("INSERT INTO " + twin + " SELECT * FROM " + table);
        }
        if (wal) Checkpoint(db);
        for (const std::string& where : deletes) {
            // Rows are read just before the statement that removes them, so one that two clauses
            // select is noted once. In the log situation "n % 7 = 2" takes 214 rows, and "n
            // BETWEEN 300 AND 500" then finds 172 of its 201, because 29 are already gone.
            for (SqlRow& row : db.Query("SELECT * FROM " + table + " WHERE " + where)) {
                truth.deleted.push_back(std::move(row));
            }
            db.Exec("DELETE FROM " + table + " WHERE " + where);
        }
        if (drop) {
            truth.deleted = db.Query("SELECT * FROM " + table);
            db.Exec("DROP TABLE " + table);
        }
        // After a drop there is no table left to query, so a SELECT that yields no rows leaves the
        // live list empty.
        truth.live = db.Query(drop ? "SELECT 0 WHERE 0" : "SELECT * FROM " + table);
        db.Close();
    }
    // Read only after Close. The log's bytes are joined to the database's, so a record standing in
    // either one counts as surviving. It must stand there whole and in one run.
    const std::string file = ReadFileBytes(truth.path) + ReadFileBytes(WalBeside(truth.path));
    for (const SqlRow& row : truth.deleted) {
        truth.survives.push_back(file.find(RecordOf(row, truth.keyColumns)) != std::string::npos);
    }
    return truth;
}

// The number in the key is padded to five digits, so text order equals the order of n. A range of
// n is therefore a run of neighbouring keys in the b-tree, while a modulus picks keys scattered
// over it. The fixed seed makes every call repeat the same rows.
std::vector<std::string> KeyValueRows(std::size_t count) {
    std::mt19937 random(7);
    std::vector<std::string> inserts;
    char key[32];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(key, sizeof key, "setting.%05u", static_cast<unsigned>(i));
        inserts.push_back("INSERT INTO kv VALUES ('" + std::string(key) + "', 'value " +
                          Letters(random, 200) + "', " + std::to_string(i) + ")");
    }
    return inserts;
}

const char* const kKeyValue =
    "CREATE TABLE kv (k TEXT PRIMARY KEY, v TEXT, n INTEGER) WITHOUT ROWID";

}  // namespace

const std::vector<KeyedSituation>& KeyedSituations() {
    // Built once, on the first call; no database is made until a situation's function is called
    // with a directory.
    static const std::vector<KeyedSituation> situations = {
        {"text key, rows deleted one by one",
         [](const std::string& dir) {
             // The first clause takes 200 scattered rows; the second takes the one with the
             // highest key, at the very end of the tree.
             return Build(dir, "kv", kKeyValue, KeyValueRows(2000), {"n % 10 = 3", "n = 1999"},
                          {0});
         }},
        {"text key, rows deleted in bulk",
         [](const std::string& dir) {
             return Build(dir, "kv", kKeyValue, KeyValueRows(2000), {"n BETWEEN 700 AND 1300"},
                          {0});
         }},
        {"text key, deleted in log frames",
         [](const std::string& dir) {
             return Build(dir, "kv", kKeyValue, KeyValueRows(1500),
                          {"n % 7 = 2", "n BETWEEN 300 AND 500"}, {0}, true);
         }},
        {"text key, table dropped beside a live one of its shape",
         [](const std::string& dir) {
             return Build(dir, "kv", kKeyValue, KeyValueRows(1200), {}, {0}, false, true);
         }},
        {"integer key",
         [](const std::string& dir) {
             std::mt19937 random(11);
             std::vector<std::string> inserts;
             for (int i = 0; i < 1500; ++i) {
                 // SQLite stores a whole number in a REAL column as an integer, while Stored would
                 // give it serial type 7. The .25 keeps every score out of that case.
                 inserts.push_back("INSERT INTO scores VALUES (" + std::to_string(i * 7 + 1) +
                                   ", 'name " + Letters(random, 60) + "', " + std::to_string(i) +
                                   ".25)");
             }
             return Build(dir, "scores",
                          "CREATE TABLE scores (id INTEGER PRIMARY KEY, name TEXT, score REAL) "
                          "WITHOUT ROWID",
                          inserts, {"id % 5 = 0", "id BETWEEN 3000 AND 6000"}, {0});
         }},
        {"composite key out of table order",
         [](const std::string& dir) {
             std::mt19937 random(13);
             std::vector<std::string> inserts;
             char user[16];
             for (int i = 0; i < 1200; ++i) {
                 // Fifty users for each b from 0 to 23 make every (b, a) pair unique. "b % 4 = 1"
                 // removes six runs of 50 rows that are adjacent in key order; "a = 'user07'" then
                 // takes one row from each of the 18 other values of b.
                 std::snprintf(user, sizeof user, "user%02d", i % 50);
                 inserts.push_back("INSERT INTO members VALUES ('" + std::string(user) + "', " +
                                   std::to_string(i / 50) + ", 'note " + Letters(random, 150) +
                                   "')");
             }
             return Build(dir, "members",
                          "CREATE TABLE members (a TEXT, b INTEGER, note TEXT, PRIMARY KEY (b, a)) "
                          "WITHOUT ROWID",
                          inserts, {"b % 4 = 1", "a = 'user07'"}, {1, 0});
         }},
    };
    return situations;
}

StreamRun ExtendedRun(const std::string& path) {
    StreamOptions options;
    options.extended = true;
    return RunStream(path, options);
}

// Sorts each reported row of the table into found, partial, live or invented. Found and partial
// are sets of positions in truth.deleted, so a row reported several times counts once, whereas
// live and invented count every report.
KeyedScore ScoreKeyed(const KeyedTruth& truth, const StreamRun& run) {
    KeyedScore score;
    score.deleted = truth.deleted.size();
    std::map<std::string, std::size_t> deleted;
    for (std::size_t i = 0; i < truth.deleted.size(); ++i) {
        deleted[KeyText(truth.deleted[i].values, truth.keyColumns)] = i;
        if (truth.survives[i]) ++score.survive;
    }
    std::set<std::string> live;
    for (const SqlRow& row : truth.live) live.insert(KeyText(row.values, truth.keyColumns));
    std::set<std::size_t> found;
    std::set<std::size_t> partial;
    for (const StreamRow& row : run.rows) {
        // Rows under another table's name, such as the live twin's, and rows flagged as live
        // copies count neither for nor against the run.
        if (row.table != truth.table || (row.flags & DBSALVAGE_ROW_LIVE_COPY) != 0) continue;
        // The table has no rowid, so any rowid status other than none is counted, even when the
        // row's values turn out right.
        if (row.rowidStatus != DBSALVAGE_ROWID_NONE) ++score.withRowid;
        std::vector<SqlValue> values;
        for (const StreamValue& value : row.values) values.push_back(ValueOf(value));
        const std::string key = KeyText(values, truth.keyColumns);
        const auto written = deleted.find(key);
        if (written != deleted.end()) {
            const SqlRow& expected = truth.deleted[written->second];
            // `same` asks for every column, whole and equal. `held` is weaker: no more values than
            // were written, and no whole value that differs. A row with the right k and n but a
            // lost v is therefore not same but held, and counts as partial.
            bool same = values.size() == expected.values.size();
            bool held = values.size() <= expected.values.size();
            for (std::size_t i = 0; i < values.size() && i < expected.values.size(); ++i) {
                const bool whole =
                    (row.values[i].flags & (DBSALVAGE_VALUE_LOST | DBSALVAGE_VALUE_PARTIAL)) == 0;
                const bool equal = SameValue(values[i], expected.values[i]);
                same = same && whole && equal;
                if (whole && !equal) held = false;
            }
            if (same) {
                found.insert(written->second);
                continue;
            }
            if (held) {
                partial.insert(written->second);
                continue;
            }
        }
        // Reached when the key is not a deleted row's, or when a whole value contradicts the
        // deleted row of that key. The key alone decides between live and invented here.
        const bool isLive = live.count(key) != 0;
        ++(isLive ? score.liveReported : score.invented);
        score.wrong.push_back((isLive ? "live: " : "invented: ") + Describe(row));
    }
    score.found = found.size();
    for (const std::size_t i : found) {
        if (truth.survives[i]) ++score.foundSurviving;
        // A row reported whole once and in part another time counts as found only.
        partial.erase(i);
    }
    score.partial = partial.size();
    return score;
}

namespace {

// An index whose deleted entries are checked. An empty `create` marks the one SQLite makes by
// itself for the UNIQUE column. The rowid must come last in `terms`, because ScoreIndexed
// identifies an entry by its last value.
struct IndexCase {
    std::string name;
    std::string create;
    std::string terms;      // what its record holds, as a SELECT list, the rowid last
    std::string predicate;  // of a partial index, else "1"
};

// Messages with a guid (UNIQUE), a handle and a date, indexed as apps index them; `deletes`
// removes rows, then new long rows take the space their cells left. With `drop`, the rows
// `deletes` names go with the whole table instead: DROP TABLE frees its pages and those of its
// indexes, automatic ones too, and deletes their schema rows; a live table of contacts, with a
// UNIQUE text column and an index of its own whose entries are of the same form, stays.
IndexedTruth BuildIndexed(const std::string& dir, const std::string& deletes, bool drop = false) {
    const std::vector<IndexCase> indexes = {
        {"sqlite_autoindex_message_1", "", "guid, rowid", "1"},
        {"message_handle_date", "CREATE INDEX message_handle_date ON message (handle, date)",
         "handle, date, rowid", "1"},
        {"message_urgent", "CREATE INDEX message_urgent ON message (date) WHERE urgent = 1",
         "date, rowid", "urgent = 1"},
        {"message_lower", "CREATE INDEX message_lower ON message (lower(handle))",
         "lower(handle), rowid", "1"},
    };
    IndexedTruth truth;
    truth.path = dir + "/messages.db";
    truth.table = "message";
    {
        DbBuilder db(truth.path);
        if (drop) {
            db.Exec("CREATE TABLE contact (id INTEGER PRIMARY KEY, guid TEXT UNIQUE, handle TEXT)");
            db.Exec("CREATE INDEX contact_handle ON contact (handle)");
            db.Exec("BEGIN");
            for (int i = 1; i <= 300; ++i) {
                db.Exec("INSERT INTO contact VALUES (" + std::to_string(i) + ", 'C0DE" +
                        std::to_string(100000 + i * 37) + "-2A4B', '+4477119" +
                        std::to_string(20000 + i) + "')");
            }
            db.Exec("COMMIT");
        }
        db.Exec(
            "CREATE TABLE message (id INTEGER PRIMARY KEY, guid TEXT UNIQUE, handle TEXT, "
            "date INTEGER, urgent INTEGER, body TEXT)");
        // The indexes exist before the first insert, so their entries are added row by row among
        // those already there.
        for (const IndexCase& made : indexes) {
            if (!made.create.empty()) db.Exec(made.create);
        }
        std::mt19937 random(17);
        db.Exec("BEGIN");
        for (int i = 1; i <= 1500; ++i) {
            char guid[48];
            std::snprintf(guid, sizeof guid, "7F3A%04X-1C2B-4D5E-8F90-%012d", i, i * 7919);
            db.Exec("INSERT INTO message VALUES (" + std::to_string(i) + ", '" + guid +
                    "', '+4477009" + std::to_string(10000 + i % 41) + "', " +
                    std::to_string(1700000000 + 61 * i) + ", " + (i % 4 == 0 ? "1" : "0") + ", '" +
                    Letters(random, 120) + "')");
        }
        db.Exec("COMMIT");
        for (SqlRow& row : db.Query("SELECT id FROM message WHERE " + deletes)) {
            truth.deletedRows.push_back(row.values[0].integer);
        }
        for (const IndexCase& made : indexes) {
            IndexTruth index;
            index.index = made.name;
            // The engine evaluates the terms itself, lower(handle) included, so the truth holds
            // what the index stored. The parentheses keep an OR in either condition from changing
            // the meaning. With "id % 6 = 0", 250 rows go; three indexes lose 250 entries each and
            // the partial one loses the 125 whose id is a multiple of 12.
            index.deleted = db.Query("SELECT " + made.terms + " FROM message WHERE (" + deletes +
                                     ") AND (" + made.predicate + ")");
            truth.indexes.push_back(std::move(index));
        }
        // Must follow the queries above, which read the rows and index terms while they still
        // exist.
        db.Exec(drop ? "DROP TABLE message" : "DELETE FROM message WHERE " + deletes);
        db.Exec("BEGIN");
        // Ids from 5000 cannot collide with the first 1500. After a drop the bounds are equal and
        // nothing is inserted, as the table is gone.
        for (int i = 5000; i < (drop ? 5000 : 5120); ++i) {
            db.Exec("INSERT INTO message VALUES (" + std::to_string(i) + ", 'new-" +
                    std::to_string(i) + "', '+440000000', " + std::to_string(1800000000 + i) +
                    ", 0, '" + std::string(900, 'L') + "')");
        }
        db.Exec("COMMIT");
        for (SqlRow& row : db.Query(drop ? "SELECT 0 WHERE 0" : "SELECT id FROM message")) {
            truth.liveRows.push_back(row.values[0].integer);
        }
        db.Close();
    }
    const std::string file = ReadFileBytes(truth.path);
    for (IndexTruth& index : truth.indexes) {
        std::vector<std::size_t> all;
        for (const SqlRow& entry : index.deleted) {
            // An index record holds its values in their order: no key goes first.
            all.resize(entry.values.size());
            for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
            // Tests the index entry's own record, not the table row's, so an entry can survive
            // where its row does not, and the other way round.
            index.survives.push_back(file.find(RecordOf(entry, all)) != std::string::npos);
        }
    }
    return truth;
}

}  // namespace

const std::vector<IndexedSituation>& IndexedSituations() {
    static const std::vector<IndexedSituation> situations = {
        {"indexed messages, deleted one by one, cells written over",
         [](const std::string& dir) { return BuildIndexed(dir, "id % 6 = 0"); }},
        {"indexed messages, deleted in bulk, cells written over",
         [](const std::string& dir) { return BuildIndexed(dir, "id BETWEEN 400 AND 900"); }},
        {"indexed messages, their table dropped beside a live table of contacts",
         [](const std::string& dir) { return BuildIndexed(dir, "1", true); }},
    };
    return situations;
}

// First collects which deleted table rows the run recovered, then scores each index's entries by
// themselves. There is no partial count: an entry that is not equal in every value is listed as
// wrong.
IndexScore ScoreIndexed(const IndexedTruth& truth, const StreamRun& run) {
    IndexScore score;
    score.deletedRows = truth.deletedRows.size();
    const std::set<std::int64_t> deletedRows(truth.deletedRows.begin(), truth.deletedRows.end());
    const std::set<std::int64_t> liveRows(truth.liveRows.begin(), truth.liveRows.end());
    std::set<std::int64_t> rowsFound;
    for (const StreamRow& row : run.rows) {
        // A table row counts as found by its rowid alone, provided the run decoded that rowid; its
        // values are not compared.
        if (row.table == truth.table && row.rowidStatus == DBSALVAGE_ROWID_DECODED &&
            deletedRows.count(row.rowid) != 0) {
            rowsFound.insert(row.rowid);
        }
    }
    score.rowsFound = rowsFound.size();
    for (const IndexTruth& index : truth.indexes) {
        std::map<std::int64_t, std::size_t> byRowid;
        for (std::size_t i = 0; i < index.deleted.size(); ++i) {
            // The rowid is unique within an index, so it leads to the one written entry that a
            // reported one can be compared with.
            byRowid[index.deleted[i].values.back().integer] = i;
            if (index.survives[i]) ++score.survive;
        }
        score.entries += index.deleted.size();
        std::set<std::size_t> found;
        for (const StreamRow& row : run.rows) {
            if (row.table != index.index || (row.flags & DBSALVAGE_ROW_LIVE_COPY) != 0) continue;
            std::vector<SqlValue> values;
            for (const StreamValue& value : row.values) values.push_back(ValueOf(value));
            const std::int64_t rowid = values.empty() ? 0 : values.back().integer;
            const auto written = byRowid.find(rowid);
            bool same = written != byRowid.end() &&
                        values.size() == index.deleted[written->second].values.size();
            // `same` is tested before each access, so nothing is read from the deleted entry when
            // the rowid is unknown or the number of values differs.
            for (std::size_t i = 0; same && i < values.size(); ++i) {
                same = SameValue(values[i], index.deleted[written->second].values[i]);
            }
            if (same) {
                found.insert(written->second);
                continue;
            }
            const bool isLive = liveRows.count(rowid) != 0;
            ++(isLive ? score.liveReported : score.invented);
            score.wrong.push_back((isLive ? "live: " : "invented: ") + Describe(row));
        }
        score.found += found.size();
        for (const std::size_t i : found) {
            if (index.survives[i]) ++score.foundSurviving;
            // Counts entries whose table row the run did not recover, so the index is the only
            // trace of that row. A row with entries in several indexes is counted once for each of
            // them.
            if (rowsFound.count(index.deleted[i].values.back().integer) == 0) ++score.onlyEntry;
        }
    }
    return score;
}
