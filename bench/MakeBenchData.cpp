// Makes the benchmark databases with the SQLite engine, the same bytes from the same seed:
//
//   big.db     two dozen tables of mixed schemas and sizes (some named as phone apps name
//              theirs, so their profiles run), rows deleted singly and in bulk, a freelist of
//              many trunks, records on overflow pages; about 256 MB at scale 1
//   wal.db     a database in WAL mode and its -wal file: a checkpointed store, then thousands
//              of frames of deletes, updates and inserts never checkpointed
//   phone/     a few hundred small databases, as a phone extraction holds them
//   hostile/   small databases whose headers claim what no file holds: a hot journal giving the
//              database 2^32 - 1 pages before its transaction, a header giving 2^31 pages; the
//              benchmark's peak memory on them shows that no claim is believed past the files
//
//     dbsalvage_make_bench_data DIR [--seed N] [--scale F]
//
// Every database is written with secure_delete off, so deleted rows stay in the file.
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// splitmix64: the same sequence on every platform.
class Generator {
public:
    explicit Generator(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::int64_t Below(std::int64_t bound) {
        return static_cast<std::int64_t>(Next() % static_cast<std::uint64_t>(bound));
    }

private:
    std::uint64_t state_;
};

const char* const kWords[] = {"amber",  "brook",  "cedar",   "dune",   "ember",  "fjord",  "grove",
                              "harbor", "isle",   "juniper", "kelp",   "lagoon", "meadow", "nectar",
                              "orchid", "pebble", "quartz",  "ridge",  "summit", "tundra", "umber",
                              "valley", "willow", "xenon",   "yarrow", "zephyr", "café",   "naïve"};

std::string Words(Generator& generator, std::int64_t length) {
    std::string text;
    while (static_cast<std::int64_t>(text.size()) < length) {
        if (!text.empty()) text.push_back(' ');
        text += kWords[generator.Below(sizeof kWords / sizeof kWords[0])];
    }
    return text;
}

std::string Bytes(Generator& generator, std::int64_t length) {
    std::string bytes(static_cast<std::size_t>(length), '\0');
    for (char& b : bytes) b = static_cast<char>(generator.Next() & 0xFF);
    return bytes;
}

class Database {
public:
    explicit Database(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
            throw std::runtime_error("cannot create " + path);
        }
    }
    ~Database() { sqlite3_close(db_); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void Exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error != nullptr ? error : "unknown error";
            sqlite3_free(error);
            throw std::runtime_error(message + " in: " + sql);
        }
    }
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// A column's kind, which says what values the generator puts in it.
enum class Kind { Text, Words, Integer, Time, Real, Blob, Flag, Phone };

struct Column {
    const char* name;
    const char* type;
    Kind kind;
    int size;  // typical length of a text, words or blob value
};

struct TableLayout {
    std::string name;
    std::vector<Column> columns;
    double share;  // of the database's bytes
};

// The tables: phone-app names first (their profiles are chosen by name), then generic tables
// of 1 to 20 columns.
std::vector<TableLayout> Tables() {
    std::vector<TableLayout> tables = {
        {"message",
         {{"guid", "TEXT", Kind::Text, 36},
          {"text", "TEXT", Kind::Words, 80},
          {"handle_id", "INTEGER", Kind::Integer, 0},
          {"date", "INTEGER", Kind::Time, 0}},
         0.12},
        {"handle",
         {{"id", "TEXT", Kind::Phone, 0},
          {"country", "TEXT", Kind::Text, 2},
          {"service", "TEXT", Kind::Text, 8}},
         0.01},
        {"call",
         {{"address", "TEXT", Kind::Phone, 0},
          {"date", "INTEGER", Kind::Time, 0},
          {"duration", "INTEGER", Kind::Integer, 0},
          {"flags", "INTEGER", Kind::Flag, 0},
          {"name", "TEXT", Kind::Words, 12}},
         0.05},
        {"ZWAMESSAGE",
         {{"ZISFROMME", "INTEGER", Kind::Flag, 0},
          {"ZMESSAGEDATE", "TIMESTAMP", Kind::Real, 0},
          {"ZFROMJID", "VARCHAR", Kind::Text, 28},
          {"ZTEXT", "VARCHAR", Kind::Words, 120}},
         0.10},
        {"bookmarks",
         {{"title", "TEXT", Kind::Words, 30},
          {"url", "TEXT", Kind::Text, 60},
          {"parent", "INTEGER", Kind::Integer, 0}},
         0.02},
        {"ABPerson",
         {{"First", "TEXT", Kind::Words, 8},
          {"Last", "TEXT", Kind::Words, 10},
          {"Organization", "TEXT", Kind::Words, 16},
          {"CreationDate", "INTEGER", Kind::Time, 0}},
         0.02},
    };
    const std::vector<std::vector<Column>> generic = {
        {{"payload", "BLOB", Kind::Blob, 9000}},
        {{"title", "TEXT", Kind::Words, 40}, {"body", "TEXT", Kind::Words, 600}},
        {{"k", "INTEGER", Kind::Integer, 0}, {"v", "REAL", Kind::Real, 0}},
        {{"name", "VARCHAR(64)", Kind::Words, 20},
         {"price", "DECIMAL(10,2)", Kind::Real, 0},
         {"bought", "DATETIME", Kind::Text, 19},
         {"gift", "BOOLEAN", Kind::Flag, 0}},
        {{"a", "", Kind::Integer, 0}, {"b", "", Kind::Words, 30}, {"c", "", Kind::Blob, 20}},
    };
    const double shares[] = {0.06, 0.08, 0.03, 0.05, 0.02, 0.04, 0.01, 0.03, 0.02,
                             0.05, 0.01, 0.03, 0.02, 0.04, 0.01, 0.03, 0.02, 0.03};
    for (int i = 0; i < 18; ++i) {
        TableLayout table{"store_" + std::to_string(i + 1),
                          generic[static_cast<std::size_t>(i) % 5], shares[i]};
        if (i % 5 == 4) {
            // Twenty columns: a wide row, as some apps keep.
            for (int c = 0; c < 17; ++c) {
                static const char* const kNames[] = {"c01", "c02", "c03", "c04", "c05", "c06",
                                                     "c07", "c08", "c09", "c10", "c11", "c12",
                                                     "c13", "c14", "c15", "c16", "c17"};
                table.columns.push_back({kNames[c], c % 3 == 0 ? "INTEGER" : "TEXT",
                                         c % 3 == 0 ? Kind::Integer : Kind::Words, 6 + c});
            }
        }
        tables.push_back(table);
    }
    return tables;
}

std::string CreateStatement(const TableLayout& table) {
    std::string sql = "CREATE TABLE \"" + table.name + "\" (ROWID INTEGER PRIMARY KEY";
    for (const Column& column : table.columns) {
        sql += std::string(", \"") + column.name + "\"";
        if (*column.type != '\0') sql += std::string(" ") + column.type;
    }
    return sql + ")";
}

void BindValue(sqlite3_stmt* statement, int index, const Column& column, std::int64_t row,
               Generator& generator) {
    switch (column.kind) {
        case Kind::Text: {
            std::string text;
            for (int i = 0; i < column.size; ++i) {
                text.push_back(static_cast<char>('A' + generator.Below(26)));
            }
            sqlite3_bind_text(statement, index, text.c_str(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
            return;
        }
        case Kind::Words: {
            // Most values short, a few long enough to spill to overflow pages.
            const std::int64_t length =
                generator.Below(50) == 0 ? column.size * 12 : 1 + generator.Below(column.size * 2);
            const std::string text = Words(generator, length);
            sqlite3_bind_text(statement, index, text.c_str(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
            return;
        }
        case Kind::Integer:
            sqlite3_bind_int64(statement, index,
                               generator.Below(4) == 0 ? row : generator.Below(1 << 20) - 1000);
            return;
        case Kind::Time:
            sqlite3_bind_int64(statement, index, 1600000000 + row * 37 + generator.Below(30));
            return;
        case Kind::Real:
            sqlite3_bind_double(statement, index,
                                static_cast<double>(generator.Below(1000000)) / 100.0);
            return;
        case Kind::Blob: {
            const std::int64_t length = 1 + generator.Below(column.size * 2);
            const std::string bytes = Bytes(generator, length);
            sqlite3_bind_blob(statement, index, bytes.data(), static_cast<int>(bytes.size()),
                              SQLITE_TRANSIENT);
            return;
        }
        case Kind::Flag:
            sqlite3_bind_int(statement, index, static_cast<int>(generator.Below(2)));
            return;
        case Kind::Phone: {
            const std::string number = "+1555" + std::to_string(1000000 + generator.Below(8999999));
            sqlite3_bind_text(statement, index, number.c_str(), static_cast<int>(number.size()),
                              SQLITE_TRANSIENT);
            return;
        }
    }
}

// Inserts rows until the table holds about `bytes` bytes of values.
std::int64_t Fill(Database& db, const TableLayout& table, std::int64_t bytes,
                  Generator& generator) {
    std::string sql = "INSERT INTO \"" + table.name + "\" VALUES (NULL";
    for (std::size_t i = 0; i < table.columns.size(); ++i) sql += ", ?";
    sql += ")";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db.handle()));
    }
    std::int64_t rows = 0;
    std::int64_t written = 0;
    db.Exec("BEGIN");
    while (written < bytes) {
        ++rows;
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            BindValue(statement, static_cast<int>(i + 1), table.columns[i], rows, generator);
        }
        if (sqlite3_step(statement) != SQLITE_DONE) {
            throw std::runtime_error(sqlite3_errmsg(db.handle()));
        }
        sqlite3_reset(statement);
        written += 24 + static_cast<std::int64_t>(table.columns.size()) * 10;
        for (const Column& column : table.columns) written += column.size;
    }
    db.Exec("COMMIT");
    sqlite3_finalize(statement);
    return rows;
}

// Deletes about one row in `every` singly, then, for some tables, a bulk range whose pages go
// to the freelist.
void Thin(Database& db, const TableLayout& table, std::int64_t rows, std::int64_t every, bool bulk,
          Generator& generator) {
    const std::string name = "\"" + table.name + "\"";
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db.handle(), ("DELETE FROM " + name + " WHERE ROWID = ?").c_str(), -1,
                       &statement, nullptr);
    db.Exec("BEGIN");
    for (std::int64_t row = 1; row <= rows; ++row) {
        if (generator.Below(every) != 0) continue;
        sqlite3_bind_int64(statement, 1, row);
        sqlite3_step(statement);
        sqlite3_reset(statement);
    }
    db.Exec("COMMIT");
    sqlite3_finalize(statement);
    if (bulk) {
        const std::int64_t first = rows / 3;
        const std::int64_t last = first + rows / 4;
        db.Exec("DELETE FROM " + name + " WHERE ROWID BETWEEN " + std::to_string(first) + " AND " +
                std::to_string(last));
    }
}

void Settings(Database& db, int pageSize) {
    db.Exec("PRAGMA page_size=" + std::to_string(pageSize) +
            "; PRAGMA auto_vacuum=NONE; PRAGMA secure_delete=OFF; PRAGMA journal_mode=DELETE;");
}

void MakeBig(const std::string& path, std::uint64_t seed, double scale) {
    std::filesystem::remove(path);
    Database db(path);
    Settings(db, 4096);
    Generator generator(seed);
    const auto total = static_cast<std::int64_t>(333.0 * 1024 * 1024 * scale);
    const std::vector<TableLayout> tables = Tables();
    std::vector<std::int64_t> rows;
    for (const TableLayout& table : tables) {
        db.Exec(CreateStatement(table));
        rows.push_back(Fill(db, table,
                            static_cast<std::int64_t>(table.share * static_cast<double>(total)),
                            generator));
    }
    for (std::size_t i = 0; i < tables.size(); ++i) {
        Thin(db, tables[i], rows[i], 12 + static_cast<std::int64_t>(i % 5) * 6, i % 3 == 0,
             generator);
    }
    // A dropped table: its pages join the freelist, its rows stay in them.
    db.Exec("DROP TABLE \"store_7\"");
}

void MakeWal(const std::string& path, std::uint64_t seed, double scale) {
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    {
        Database db(path);
        Settings(db, 4096);
        db.Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
        sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        Generator generator(seed ^ 0x5A5A);
        const auto total = static_cast<std::int64_t>(48.0 * 1024 * 1024 * scale);
        std::vector<TableLayout> tables = Tables();
        tables.resize(9);
        std::vector<std::int64_t> rows;
        for (const TableLayout& table : tables) {
            db.Exec(CreateStatement(table));
            rows.push_back(Fill(db, table, total / 9, generator));
        }
        db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
        // Only the log holds what follows: deletes, updates and a table it creates.
        for (std::size_t i = 0; i < tables.size(); ++i) {
            Thin(db, tables[i], rows[i], 6, i == 2, generator);
        }
        db.Exec("UPDATE \"message\" SET text = upper(text) WHERE ROWID % 5 = 0");
        TableLayout late = tables[1];
        late.name = "handle_archive";
        db.Exec(CreateStatement(late));
        const std::int64_t lateRows = Fill(db, late, total / 20, generator);
        Thin(db, late, lateRows, 4, false, generator);
    }
    std::filesystem::remove(path + "-shm");
}

void MakePhone(const std::string& directory, std::uint64_t seed, double scale) {
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    Generator generator(seed ^ 0xA5A5);
    const std::vector<TableLayout> tables = Tables();
    const int count = std::max(8, static_cast<int>(std::lround(300 * scale)));
    for (int n = 0; n < count; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/app%03d.db", n);
        Database db(directory + name);
        Settings(db, n % 4 == 0 ? 1024 : 4096);
        for (int t = 0; t < 3; ++t) {
            const TableLayout& table = tables[static_cast<std::size_t>(
                generator.Below(static_cast<std::int64_t>(tables.size())))];
            if (t > 0 && generator.Below(2) == 0) continue;
            try {
                db.Exec(CreateStatement(table));
            } catch (const std::runtime_error&) {
                continue;  // the same table drawn twice
            }
            const std::int64_t rows = Fill(db, table, 20000 + generator.Below(300000), generator);
            Thin(db, table, rows, 8, generator.Below(3) == 0, generator);
        }
    }
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Writes `value` big-endian at `offset` of the file at `path`.
void Patch32(const std::string& path, std::size_t offset, std::uint32_t value) {
    std::string bytes = ReadAll(path);
    if (bytes.size() < offset + 4) throw std::runtime_error(path + " is too short to patch");
    for (int i = 0; i < 4; ++i) {
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
    }
    WriteAll(path, bytes);
}

// A database of one message table with rows deleted, at `path`.
void MakeMessages(const std::string& path, Generator& generator) {
    Database db(path);
    Settings(db, 4096);
    TableLayout table = Tables()[0];
    db.Exec(CreateStatement(table));
    const std::int64_t rows = Fill(db, table, 400 * 1024, generator);
    Thin(db, table, rows, 5, false, generator);
}

void MakeHostile(const std::string& directory, std::uint64_t seed) {
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    Generator generator(seed ^ 0x3C3C);
    // A hot journal whose header gives the database 2^32 - 1 pages before its transaction
    // (rollback journal header, big-endian: 0 magic (8), 8 record count, 12 nonce, 16 the
    // database's size in pages before the transaction, 20 sector size, 24 page size).
    const std::string live = directory + "/journal-live.tmp";
    const std::string journaled = directory + "/journal-claim.db";
    MakeMessages(live, generator);
    {
        Database db(live);
        db.Exec("PRAGMA cache_size=2; BEGIN; UPDATE \"" + Tables()[0].name +
                "\" SET ROWID = ROWID + 1000000;");
        WriteAll(journaled, ReadAll(live));
        WriteAll(journaled + "-journal", ReadAll(live + "-journal"));
        db.Exec("ROLLBACK");
    }
    std::filesystem::remove(live);
    Patch32(journaled + "-journal", 16, 0xFFFFFFFFu);
    // A database header giving 2^31 pages (offset 28, valid for the change counter at 24, as
    // offset 92 says) for a file of a few hundred.
    const std::string claimed = directory + "/pages-claim.db";
    MakeMessages(claimed, generator);
    Patch32(claimed, 28, 0x80000000u);
}

int Usage() {
    std::fprintf(stderr, "usage: dbsalvage_make_bench_data DIR [--seed N] [--scale F]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string directory = argv[1];
    std::uint64_t seed = 20261223;
    double scale = 1.0;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--seed") {
            seed = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (option == "--scale") {
            scale = std::strtod(argv[i + 1], nullptr);
        } else {
            return Usage();
        }
    }
    if (!(scale > 0)) return Usage();
    try {
        std::filesystem::create_directories(directory);
        MakeBig(directory + "/big.db", seed, scale);
        MakeWal(directory + "/wal.db", seed, scale);
        MakePhone(directory + "/phone", seed, scale);
        MakeHostile(directory + "/hostile", seed);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "dbsalvage_make_bench_data: %s\n", error.what());
        return 1;
    }
    return 0;
}
