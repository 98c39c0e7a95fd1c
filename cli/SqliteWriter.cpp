// sqlite: a new database written by the SQLite engine in one transaction. Each source table
// becomes a table of the same name with the provenance columns and its column names (a
// provenance column whose name a source column already has gets a leading "_"); every value is
// stored with its own storage class: integers as INTEGER, reals as REAL, text as TEXT in UTF-8,
// blobs as BLOB, NULL and lost values as NULL. Tables of the same name from several databases
// share one output table when their columns agree, and are numbered otherwise. Every name from
// the evidence is quoted as an identifier, so none can change what the statements do.
//
// A table that cannot be written as it is named is written all the same, in a stated way:
//   - a name beginning with "sqlite_" (sqlite_sequence, sqlite_stat1, the schema rows the
//     extended recovery gives as sqlite_master), which SQLite keeps for itself, gets a leading
//     "_": _sqlite_sequence;
//   - a name taken in the output (one of the output's own tables, a table of that name with
//     other columns, a part of a split table) is numbered: NAME_2, NAME_3, ...;
//   - a table whose columns and the provenance's are more than a SQLite table can hold (2000
//     by default) is split into parts NAME, NAME_part2, ..., each with the provenance, a
//     row_number that is the same in every part of one row (the parts join on it), and the next
//     columns of the source table in their order.
// Each such table is said on standard error, and _dbsalvage_tables maps every source table of
// every database to the output tables that hold its rows (or says why it holds none).
// _dbsalvage_run records the run: the command line, when it began, how it ended; its
// `finished` is 1 only when the run came to its end with everything it found written. A table
// or row the engine still refuses is reported and the others go on; when the output itself
// fails, what was written is committed marked unfinished, or, when even that fails, the file is
// removed, so that no partial output looks complete.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/Case.h"
#include "cli/Text.h"
#include "cli/Values.h"
#include "cli/Writer.h"
#include "platform/File.h"

namespace cli {

namespace {

constexpr const char* kRunTable = "_dbsalvage_run";
constexpr const char* kTablesTable = "_dbsalvage_tables";

// The output's own tables, created first.
constexpr const char* kOwnTables[] = {
    "CREATE TABLE _dbsalvage_run ("
    "version TEXT, command_line TEXT, options TEXT, started TEXT, seconds REAL, "
    "finished INTEGER, status INTEGER, outcome TEXT, problems TEXT)",
    "CREATE TABLE _dbsalvage_tables ("
    "file TEXT, source_table TEXT, output_table TEXT, part INTEGER, first_column INTEGER, "
    "column_count INTEGER, rows INTEGER, note TEXT)",
};

std::string QuotedIdentifier(const std::string& name) {
    std::string quoted = "\"";
    for (const char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// Lower-case ASCII, for SQLite's case-insensitive identifiers.
std::string Folded(std::string name) {
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

// Whether an error of the engine means the output itself can no longer be written (rather than
// one statement being refused).
bool IsOutputFault(int code) {
    switch (code & 0xFF) {
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_NOMEM:
        case SQLITE_CANTOPEN:
        case SQLITE_READONLY:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_PERM:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_PROTOCOL:
        case SQLITE_NOLFS:
        case SQLITE_ABORT:
            return true;
        default:
            return false;
    }
}

std::string JsonList(const std::vector<std::string>& items) {
    std::string json = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        json += (i == 0 ? "" : ",") + JsonString(items[i], true);
    }
    return json + "]";
}

// A prepared statement, finalized when it goes.
class Statement {
public:
    Statement() = default;
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(Statement&& other) noexcept : statement_(other.statement_) {
        other.statement_ = nullptr;
    }
    Statement& operator=(Statement&& other) noexcept {
        std::swap(statement_, other.statement_);
        return *this;
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Prepare(sqlite3* db, const std::string& sql) {
        sqlite3_finalize(statement_);
        statement_ = nullptr;
        return sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) == SQLITE_OK;
    }
    sqlite3_stmt* get() const { return statement_; }

private:
    sqlite3_stmt* statement_ = nullptr;
};

// One table of the output, holding the fields [first, first + count) of a source table.
struct Part {
    std::string name;
    std::size_t first = 0;
    std::size_t count = 0;
};

// How the rows of source tables of one name and columns are laid out in the output.
struct Layout {
    std::vector<std::string> columns;      // the provenance's, then the source table's, as named
    std::string rowNumber = "row_number";  // the joining column of split tables
    std::string note;          // why its name is not the source table's, or why it is split
    std::vector<Part> parts;   // one, unless the table is split
    std::int64_t nextRow = 1;  // split tables: row_number of the next row
};

class SqliteWriter final : public Writer {
public:
    SqliteWriter(std::string path, WriterOptions options, const RunRecord& run)
        : path_(std::move(path)), options_(options), run_(run) {
        outputName_ = path_;
    }
    ~SqliteWriter() override {
        inserts_.clear();
        if (db_ != nullptr) sqlite3_close_v2(db_);
    }

    bool Open() {
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW;
        if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK) return Failed();
        if (!Exec("BEGIN")) return false;
        for (const char* create : kOwnTables) {
            if (!Exec(create)) return false;
        }
        taken_.insert(Folded(kRunTable));
        taken_.insert(Folded(kTablesTable));
        own_.insert(Folded(kRunTable));
        own_.insert(Folded(kTablesTable));
        std::string options = "{";
        for (const auto& [name, value] : run_.options) {
            options += (options.size() == 1 ? "" : ",") + JsonString(name, true) + ":" +
                       JsonString(value, true);
        }
        options += "}";
        const auto started =
            std::chrono::duration_cast<std::chrono::seconds>(run_.started.time_since_epoch());
        Statement insert;
        if (!insert.Prepare(db_, std::string("INSERT INTO ") + kRunTable +
                                     " (version, command_line, options, started, finished, "
                                     "outcome) VALUES (?, ?, ?, ?, 0, 'running')")) {
            return Failed();
        }
        BindText(insert.get(), 1, run_.version);
        BindText(insert.get(), 2, JsonList(run_.commandLine));
        BindText(insert.get(), 3, options);
        BindText(insert.get(), 4, UtcText(started.count(), -1));
        return Step(insert.get()) || Failed();
    }

    bool BeginTable(const DatabaseData& db, const TableData& table) override {
        if (db_ == nullptr || OutputFailed()) return false;
        inserts_.clear();
        mappings_.clear();
        layout_ = nullptr;
        rowsWritten_ = 0;
        std::vector<std::string> columns = Columns(table);
        std::string note;
        Layout* layout = FindLayout(table, columns, &note);
        if (layout == nullptr) return Lost(db, table, note);
        if (layout->parts.empty()) {
            // A new output table (or tables, when split), made whole or not at all.
            if (!Exec("SAVEPOINT new_table")) return false;
            std::string error;
            const bool created = Create(*layout, &error);
            if (!created && !Exec("ROLLBACK TO new_table")) return false;
            if (!Exec("RELEASE new_table") || OutputFailed()) return false;
            if (!created) {
                ForgetLayout(layout);
                return Lost(db, table, error);
            }
            for (const Part& part : layout->parts) taken_.insert(Folded(part.name));
            if (!note.empty()) {
                Note(path_ + ": " + Shown(table, db) + " is written as " + Names(*layout) + ": " +
                     note);
            }
        }
        for (const Part& part : layout->parts) {
            Statement insert;
            const std::size_t width =
                part.count + kProvenanceColumns.size() + (layout->parts.size() > 1 ? 1 : 0);
            std::string sql = "INSERT INTO " + QuotedIdentifier(part.name) + " VALUES (";
            for (std::size_t i = 0; i < width; ++i) sql += i == 0 ? "?" : ", ?";
            if (!insert.Prepare(db_, sql + ")")) return Failed();
            inserts_.push_back(std::move(insert));
        }
        layout_ = layout;
        for (std::size_t i = 0; i < layout->parts.size(); ++i) {
            const Part& part = layout->parts[i];
            if (!Map(db, table, part.name.c_str(), static_cast<std::int64_t>(i + 1),
                     static_cast<std::int64_t>(part.first + 1),
                     static_cast<std::int64_t>(part.count), i == 0 ? note : std::string())) {
                return false;
            }
        }
        return true;
    }

    bool Row(const DatabaseData& db, const TableData& table, const RowData& row) override {
        if (layout_ == nullptr || OutputFailed()) return false;
        const bool split = layout_->parts.size() > 1;
        // The parts of one row are written together or not at all.
        if (split && !Exec("SAVEPOINT split_row")) return false;
        const std::vector<std::string> provenance = ProvenanceTexts(db, table, row, options_.raw);
        std::string refused;
        for (std::size_t p = 0; p < layout_->parts.size() && refused.empty(); ++p) {
            const Part& part = layout_->parts[p];
            sqlite3_stmt* insert = inserts_[p].get();
            sqlite3_reset(insert);
            sqlite3_clear_bindings(insert);
            int index = 1;
            // The first binding that fails; SQLITE_TOOBIG for a value over SQLite's length limit.
            int bound = SQLITE_OK;
            const auto keep = [&bound](int code) {
                if (bound == SQLITE_OK) bound = code;
            };
            if (split) keep(sqlite3_bind_int64(insert, index++, layout_->nextRow));
            for (std::size_t i = 0; i < provenance.size(); ++i) {
                const std::string& text = provenance[i];
                // The numbers of the provenance (rowid, page, offset, the live rowids of
                // older_version_of and same_as_live) are stored as integers.
                const bool number = i == 2 || i == 5 || i == 6 || i == 12 || i == 13;
                if (number && !text.empty()) {
                    keep(sqlite3_bind_int64(insert, index, std::stoll(text)));
                } else if (!text.empty()) {
                    keep(BindText(insert, index, text));
                }
                ++index;
            }
            for (std::size_t i = part.first; i < part.first + part.count; ++i) {
                if (i < row.values.size()) keep(Bind(insert, index, row.values[i], db.encoding));
                ++index;
            }
            if (bound == SQLITE_TOOBIG) {
                refused = "a value is longer than SQLite stores";
            } else if (bound != SQLITE_OK) {
                return Failed(sqlite3_errstr(bound));
            } else if (sqlite3_step(insert) != SQLITE_DONE) {
                if (IsOutputFault(sqlite3_extended_errcode(db_)) || sqlite3_get_autocommit(db_)) {
                    return Failed();
                }
                refused = sqlite3_errmsg(db_);
            }
        }
        if (split && !refused.empty() && !Exec("ROLLBACK TO split_row")) return false;
        if (split && !Exec("RELEASE split_row")) return false;
        if (!refused.empty()) {
            ++rowsLost_;
            return FailItem(path_ + ": a row of " + Shown(table, db) + " (page " +
                            std::to_string(row.page) + ", offset " + std::to_string(row.offset) +
                            ") is not written: " + refused);
        }
        if (split) ++layout_->nextRow;
        ++rowsWritten_;
        return true;
    }

    bool EndTable(const DatabaseData&, const TableData&, std::uint64_t) override {
        if (db_ == nullptr || OutputFailed()) return false;
        inserts_.clear();
        layout_ = nullptr;
        Statement update;
        if (!update.Prepare(
                db_, std::string("UPDATE ") + kTablesTable + " SET rows = ? WHERE rowid = ?")) {
            return Failed();
        }
        for (const std::int64_t mapping : mappings_) {
            sqlite3_reset(update.get());
            sqlite3_bind_int64(update.get(), 1, rowsWritten_);
            sqlite3_bind_int64(update.get(), 2, mapping);
            if (!Step(update.get())) return Failed();
        }
        mappings_.clear();
        return true;
    }

    bool Finish() override {
        if (db_ == nullptr) return false;
        inserts_.clear();
        layout_ = nullptr;
        // A transaction the engine rolled back on its own (a full disk, say) holds nothing.
        const bool failedBefore = OutputFailed();
        const bool committed = sqlite3_get_autocommit(db_) == 0 && Record() && Exec("COMMIT");
        const bool closed = sqlite3_close_v2(db_) == SQLITE_OK;
        db_ = nullptr;
        if (!committed) {
            // What an unfinished transaction leaves (pages written early, a hot journal) would
            // read as an empty output, or as a complete one: the file is removed instead.
            platform::RemoveFile(path_ + "-journal");
            const bool removed = platform::RemoveFile(path_);
            Note(path_ + (removed ? ": removed: what was written could not be committed"
                                  : ": what was written could not be committed"));
            return failure_.empty() ? Failed("cannot be committed") : Fail(failure_);
        }
        if (failedBefore) {
            Note(path_ +
                 ": holds the rows written before the output failed, marked unfinished in " +
                 kRunTable);
            return false;
        }
        return closed || Fail(path_ + ": cannot close the output database");
    }

private:
    // The output failed, for `reason` (by default the engine's last error).
    bool Failed(const char* reason = nullptr) {
        if (reason == nullptr) reason = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        std::string message = path_ + ": " + reason;
        if (failure_.empty()) failure_ = message;
        return Fail(std::move(message));
    }

    bool Exec(const std::string& sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return Failed();
        return true;
    }

    static bool Step(sqlite3_stmt* statement) { return sqlite3_step(statement) == SQLITE_DONE; }

    static int BindText(sqlite3_stmt* statement, int index, const std::string& text) {
        return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8);
    }

    // "table NAME of DATABASE", for messages.
    static std::string Shown(const TableData& table, const DatabaseData& db) {
        return "table " + table.name + " of " + db.path;
    }

    static std::string Names(const Layout& layout) {
        if (layout.parts.size() == 1) return layout.parts[0].name;
        return std::to_string(layout.parts.size()) + " tables, " + layout.parts.front().name +
               " to " + layout.parts.back().name + ", joined on " + layout.rowNumber;
    }

    // The provenance columns, then the table's own; names kept unique.
    static std::vector<std::string> Columns(const TableData& table) {
        std::set<std::string> taken;
        std::vector<std::string> fields;
        for (std::size_t i = 0; i < table.fields.size(); ++i) {
            std::string name =
                table.fields[i].empty() ? "column_" + std::to_string(i + 1) : table.fields[i];
            const std::string base = name;
            for (int n = 2; taken.count(Folded(name)) != 0; ++n) {
                name = base + "_" + std::to_string(n);
            }
            taken.insert(Folded(name));
            fields.push_back(name);
        }
        std::vector<std::string> columns;
        for (std::string name : kProvenanceColumns) {
            while (taken.count(Folded(name)) != 0) name = "_" + name;
            taken.insert(Folded(name));
            columns.push_back(name);
        }
        columns.insert(columns.end(), fields.begin(), fields.end());
        return columns;
    }

    // The most columns one output table can have: SQLite's limits on a table's columns and on
    // the values one statement binds.
    int ColumnLimit() const {
        return std::min(sqlite3_limit(db_, SQLITE_LIMIT_COLUMN, -1),
                        sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1));
    }

    // The layout rows of `table` go to: an output table of its name with the same columns, or a
    // new one (its parts in pending_, not made yet) under the first name free for it. Null, with
    // the reason in `note`, when it cannot be laid out; `note` otherwise says why the name
    // differs from the source's or why the table is split, when it does or is.
    Layout* FindLayout(const TableData& table, const std::vector<std::string>& columns,
                       std::string* note) {
        std::string wanted = table.name.empty() ? std::string("table") : table.name;
        std::vector<std::string> reasons;
        if (Folded(wanted).compare(0, 7, "sqlite_") == 0) {
            wanted = "_" + wanted;
            reasons.emplace_back("names beginning with sqlite_ are the engine's own");
        }
        const std::size_t provenance = kProvenanceColumns.size();
        const std::size_t fields = columns.size() - provenance;
        const std::size_t limit = static_cast<std::size_t>(std::max(0, ColumnLimit()));
        std::size_t perPart = fields;
        std::string split;
        if (columns.size() > limit) {
            if (limit <= provenance + 1) {
                *note = "the provenance leaves no room for its columns in a SQLite table";
                return nullptr;
            }
            perPart = limit - provenance - 1;
            split = std::to_string(fields) + " columns, with the " + std::to_string(provenance) +
                    " of the provenance, are more than the " + std::to_string(limit) +
                    " a SQLite table can hold";
        }
        std::string taken;
        for (int n = 1;; ++n) {
            const std::string name = n == 1 ? wanted : wanted + "_" + std::to_string(n);
            const std::string folded = Folded(name);
            const auto existing = layouts_.find(folded);
            if (existing != layouts_.end() && existing->second.columns == columns) {
                *note = existing->second.note;
                return &existing->second;
            }
            std::vector<Part> parts;
            for (std::size_t first = 0; parts.empty() || first < fields; first += perPart) {
                const std::size_t number = parts.size() + 1;
                parts.push_back({number == 1 ? name : name + "_part" + std::to_string(number),
                                 first, std::min(perPart, fields - first)});
                if (perPart == 0) break;
            }
            bool free = true;
            for (const Part& part : parts) free = free && taken_.count(Folded(part.name)) == 0;
            if (!free) {
                if (taken.empty()) {
                    taken = existing != layouts_.end() ? "a table of that name with other "
                                                         "columns is in the output"
                            : own_.count(folded) != 0  ? "the output keeps a table of that name"
                                                       : "the name is taken in the output";
                }
                continue;
            }
            if (!taken.empty()) reasons.push_back(taken);
            if (!split.empty()) reasons.push_back(split);
            Layout& layout = layouts_[folded];
            layout.columns = columns;
            for (const std::string& reason : reasons) {
                layout.note += (layout.note.empty() ? "" : "; ") + reason;
            }
            std::set<std::string> inUse;
            for (const std::string& column : columns) inUse.insert(Folded(column));
            while (inUse.count(Folded(layout.rowNumber)) != 0) {
                layout.rowNumber = "_" + layout.rowNumber;
            }
            pending_ = std::move(parts);
            *note = layout.note;
            return &layout;
        }
    }

    void ForgetLayout(const Layout* layout) {
        for (auto it = layouts_.begin(); it != layouts_.end(); ++it) {
            if (&it->second == layout) {
                layouts_.erase(it);
                return;
            }
        }
    }

    // Creates the tables of a new layout (its parts waiting in pending_).
    bool Create(Layout& layout, std::string* error) {
        const std::size_t provenance = kProvenanceColumns.size();
        const bool split = pending_.size() > 1;
        for (const Part& part : pending_) {
            std::string create = "CREATE TABLE " + QuotedIdentifier(part.name) + " (";
            if (split) create += QuotedIdentifier(layout.rowNumber) + " INTEGER PRIMARY KEY, ";
            for (std::size_t i = 0; i < provenance; ++i) {
                create += (i == 0 ? "" : ", ") + QuotedIdentifier(layout.columns[i]);
            }
            for (std::size_t i = part.first; i < part.first + part.count; ++i) {
                create += ", " + QuotedIdentifier(layout.columns[provenance + i]);
            }
            if (sqlite3_exec(db_, (create + ")").c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
                if (IsOutputFault(sqlite3_extended_errcode(db_))) return Failed();
                *error = sqlite3_errmsg(db_);
                return false;
            }
        }
        layout.parts = std::move(pending_);
        pending_.clear();
        return true;
    }

    // One row of _dbsalvage_tables; its rowid is kept so that EndTable can give its rows.
    bool Map(const DatabaseData& db, const TableData& table, const char* output, std::int64_t part,
             std::int64_t first, std::int64_t count, const std::string& note) {
        Statement insert;
        if (!insert.Prepare(db_, std::string("INSERT INTO ") + kTablesTable +
                                     " (file, source_table, output_table, part, first_column, "
                                     "column_count, note) VALUES (?, ?, ?, ?, ?, ?, ?)")) {
            return Failed();
        }
        sqlite3_stmt* statement = insert.get();
        BindText(statement, 1, db.path);
        BindText(statement, 2, table.name);
        if (output != nullptr) {
            BindText(statement, 3, output);
            sqlite3_bind_int64(statement, 4, part);
            sqlite3_bind_int64(statement, 5, first);
            sqlite3_bind_int64(statement, 6, count);
        }
        if (!note.empty()) BindText(statement, 7, note);
        if (!Step(statement)) return Failed();
        if (output != nullptr) mappings_.push_back(sqlite3_last_insert_rowid(db_));
        return true;
    }

    // The table cannot be written: said in the mapping and to the run, which goes on.
    bool Lost(const DatabaseData& db, const TableData& table, const std::string& reason) {
        ++tablesLost_;
        if (!Map(db, table, nullptr, 0, 0, 0, "not written: " + reason)) return false;
        return FailItem(path_ + ": " + Shown(table, db) + " is not written: " + reason);
    }

    // Completes the record of the run in _dbsalvage_run.
    bool Record() {
        std::string outcome = "ended";
        if (run_.interrupted) {
            outcome = "interrupted: the rows found until then are here";
        } else if (OutputFailed()) {
            outcome = "the output failed: " + failure_;
        } else if (tablesLost_ != 0 || rowsLost_ != 0) {
            outcome = std::to_string(tablesLost_) + " tables and " + std::to_string(rowsLost_) +
                      " rows could not be written (see " + kTablesTable + ")";
        }
        Statement update;
        if (!update.Prepare(db_, std::string("UPDATE ") + kRunTable +
                                     " SET seconds = ?, finished = ?, status = ?, outcome = ?, "
                                     "problems = ?")) {
            return Failed();
        }
        sqlite3_bind_double(update.get(), 1, run_.seconds);
        sqlite3_bind_int(update.get(), 2, outcome == "ended" ? 1 : 0);
        sqlite3_bind_int(update.get(), 3, run_.status);
        BindText(update.get(), 4, outcome);
        BindText(update.get(), 5, JsonList(run_.problems));
        return Step(update.get()) || Failed();
    }

    int Bind(sqlite3_stmt* insert, int index, const ValueData& value, TextEncoding encoding) {
        if (options_.raw) {
            if (!value.hasBytes) return SQLITE_OK;
            return sqlite3_bind_blob64(insert, index, value.bytes.data(), value.bytes.size(),
                                       SQLITE_TRANSIENT);
        }
        const ShownValue shown = ShowValue(value, encoding);
        switch (shown.kind) {
            case ValueKind::Null:
                return SQLITE_OK;
            case ValueKind::Integer:
                return sqlite3_bind_int64(insert, index, shown.integer);
            case ValueKind::Real:
                return sqlite3_bind_double(insert, index, shown.real);
            case ValueKind::Text:
                return BindText(insert, index, shown.text);
            case ValueKind::Blob:
                return sqlite3_bind_blob64(insert, index, shown.text.data(), shown.text.size(),
                                           SQLITE_TRANSIENT);
        }
        return SQLITE_OK;
    }

    std::string path_;
    WriterOptions options_;
    const RunRecord& run_;
    sqlite3* db_ = nullptr;
    std::map<std::string, Layout> layouts_;  // folded name of the first part -> its layout
    std::set<std::string> taken_;            // folded names of every table of the output
    std::set<std::string> own_;              // folded names of the output's own tables
    std::vector<Part> pending_;              // the parts of a layout being made
    // The table being written: its layout, an insert per part, its rows of _dbsalvage_tables.
    Layout* layout_ = nullptr;
    std::vector<Statement> inserts_;
    std::vector<std::int64_t> mappings_;
    std::int64_t rowsWritten_ = 0;
    std::uint64_t tablesLost_ = 0;
    std::uint64_t rowsLost_ = 0;
    std::string failure_;  // the output's first failure, for the record of the run
};

}  // namespace

std::unique_ptr<Writer> MakeSqliteWriter(const std::string& path, WriterOptions options,
                                         const RunRecord& run) {
    auto writer = std::make_unique<SqliteWriter>(path, options, run);
    writer->Open();
    return writer;
}

}  // namespace cli
