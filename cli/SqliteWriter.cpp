// sqlite: a new database written by the SQLite engine in one transaction. Each source table
// becomes a table of the same name (or a stated other: cli/SqliteLayout.h) with the provenance
// columns and its own columns as csv names them (cli/Columns.h), each time column followed by
// its reading; every value is stored with its own storage class: integers as INTEGER, reals as
// REAL, text as TEXT in UTF-8, blobs as BLOB, NULL and lost values as NULL. Tables of the same
// name from several databases share one output table when their columns agree, and are
// numbered otherwise. Every name from the evidence is quoted as an identifier, so none can
// change what the statements do.
//
// Each table written under another name than its own is said on standard error; the output's
// own tables record the run, where every source table's rows went, and the evidence
// (cli/SqliteRecord.h). A table or row the engine still refuses is reported and the others go
// on; when the output itself fails, what was written is committed marked unfinished, or, when
// even that fails, the file is removed, so that no partial output looks complete.
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cli/Sqlite.h"
#include "cli/SqliteLayout.h"
#include "cli/SqliteRecord.h"
#include "cli/Values.h"
#include "cli/Writer.h"
#include "platform/File.h"

namespace cli {

namespace {

class SqliteWriter final : public Writer {
public:
    SqliteWriter(std::string path, WriterOptions options, const RunRecord& run)
        : path_(std::move(path)), options_(options), run_(run), layouts_(OwnSqliteTables()) {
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
        record_ = std::make_unique<SqliteRecord>(db_, run_);
        return record_->Create() || Failed();
    }

    bool BeginTable(const DatabaseData& db, const TableData& table) override {
        if (db_ == nullptr || OutputFailed()) return false;
        inserts_.clear();
        mappings_.clear();
        layout_ = nullptr;
        rowsWritten_ = 0;
        std::string note;
        std::vector<Part> pending;
        Layout* layout = layouts_.Find(table, ColumnLimit(), &pending, &note);
        if (layout == nullptr) return Lost(db, table, note);
        if (layout->parts.empty() && !MakeLayout(db, table, *layout, std::move(pending), note)) {
            return false;
        }
        for (const Part& part : layout->parts) {
            Statement insert;
            const std::size_t width = part.columns.size() + kProvenanceColumns.size() +
                                      (layout->parts.size() > 1 ? 1 : 0);
            std::string sql = "INSERT INTO " + QuotedIdentifier(part.name) + " VALUES (";
            for (std::size_t i = 0; i < width; ++i) sql += i == 0 ? "?" : ", ?";
            if (!insert.Prepare(db_, sql + ")")) return Failed();
            inserts_.push_back(std::move(insert));
        }
        layout_ = layout;
        for (std::size_t i = 0; i < layout->parts.size(); ++i) {
            const Part& part = layout->parts[i];
            const std::optional<std::int64_t> mapping =
                record_->Map(db, table, part.name.c_str(), static_cast<std::int64_t>(i + 1),
                             static_cast<std::int64_t>(part.first + 1),
                             static_cast<std::int64_t>(part.count), i == 0 ? note : "");
            if (!mapping) return Failed();
            mappings_.push_back(*mapping);
        }
        return true;
    }

    // The provenance's texts and each value read by its serial type; the writing binds them.
    void Prepare(const DatabaseData& db, const TableData& table, const RowData& row,
                 PreparedRow& prepared) const override {
        prepared.texts = ProvenanceTexts(db, table, row, options_.raw);
        prepared.shown.resize(row.values.size());
        for (std::size_t i = 0; i < row.values.size(); ++i) {
            prepared.shown[i] = ShowValue(row.values[i], db.encoding);
        }
    }

    bool WritePrepared(const DatabaseData& db, const TableData& table, const RowData& row,
                       PreparedRow& prepared) override {
        if (layout_ == nullptr || OutputFailed()) return false;
        const bool split = layout_->parts.size() > 1;
        // The parts of one row are written together or not at all.
        if (split && !Exec("SAVEPOINT split_row")) return false;
        const std::vector<std::string>& provenance = prepared.texts;
        const std::vector<ShownValue>& shown = prepared.shown;
        std::string refused;
        for (std::size_t p = 0; p < layout_->parts.size() && refused.empty(); ++p) {
            sqlite3_stmt* insert = inserts_[p].get();
            sqlite3_reset(insert);
            sqlite3_clear_bindings(insert);
            const int bound =
                BindPart(insert, layout_->parts[p], split, provenance, table, row, shown);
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
        if (!record_->SetRows(mappings_, rowsWritten_)) return Failed();
        mappings_.clear();
        return true;
    }

    bool EndDatabase(const DatabaseData& db, const DatabaseFacts& facts) override {
        if (db_ == nullptr || OutputFailed()) return false;
        return record_->AddEvidence(db, facts) || Failed();
    }

    bool Finish() override {
        if (db_ == nullptr) return false;
        inserts_.clear();
        layout_ = nullptr;
        // A transaction the engine rolled back on its own (a full disk, say) holds nothing.
        const bool failedBefore = OutputFailed();
        const RunEnd end = EndOfRun(run_, failure(), tablesLost_, rowsLost_);
        const bool committed = sqlite3_get_autocommit(db_) == 0 &&
                               (record_->Complete(end) || Failed()) && Exec("COMMIT");
        const bool closed = sqlite3_close_v2(db_) == SQLITE_OK;
        db_ = nullptr;
        if (!committed) {
            // What an unfinished transaction leaves (pages written early, a hot journal) would
            // read as an empty output, or as a complete one: the file is removed instead.
            platform::RemoveFile(path_ + "-journal");
            const bool removed = platform::RemoveFile(path_);
            Note(path_ + (removed ? ": removed: what was written could not be committed"
                                  : ": what was written could not be committed"));
            return failure().empty() ? Failed("cannot be committed") : Fail(failure());
        }
        if (failedBefore) {
            Note(path_ +
                 ": holds the rows written before the output failed, marked unfinished in "
                 "_dbsalvage_run");
            return false;
        }
        return closed || Fail(path_ + ": cannot close the output database");
    }

private:
    // The output failed, for `reason` (by default the engine's last error).
    bool Failed(const char* reason = nullptr) {
        if (reason == nullptr) reason = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        return Fail(path_ + ": " + reason);
    }

    bool Exec(const std::string& sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return Failed();
        return true;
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

    // The most columns one output table can have: SQLite's limits on a table's columns and on
    // the values one statement binds.
    std::size_t ColumnLimit() const {
        const int limit = std::min(sqlite3_limit(db_, SQLITE_LIMIT_COLUMN, -1),
                                   sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1));
        return static_cast<std::size_t>(std::max(0, limit));
    }

    // A new output table (or tables, when split), made whole or not at all; said on standard
    // error when its name or its layout is not the source table's.
    bool MakeLayout(const DatabaseData& db, const TableData& table, Layout& layout,
                    std::vector<Part> parts, const std::string& note) {
        if (!Exec("SAVEPOINT new_table")) return false;
        std::string error;
        const bool created = Create(layout, parts, &error);
        if (!created && !Exec("ROLLBACK TO new_table")) return false;
        if (!Exec("RELEASE new_table") || OutputFailed()) return false;
        if (!created) {
            layouts_.Forget(&layout);
            return Lost(db, table, error);
        }
        layouts_.Made(layout, std::move(parts));
        if (!note.empty()) {
            Note(path_ + ": " + Shown(table, db) + " is written as " + Names(layout) + ": " + note);
        }
        return true;
    }

    // Creates the tables of the parts of a new layout.
    bool Create(const Layout& layout, const std::vector<Part>& parts, std::string* error) {
        const std::size_t provenance = kProvenanceColumns.size();
        for (const Part& part : parts) {
            std::string create = "CREATE TABLE " + QuotedIdentifier(part.name) + " (";
            if (parts.size() > 1) {
                create += QuotedIdentifier(layout.rowNumber) + " INTEGER PRIMARY KEY, ";
            }
            for (std::size_t i = 0; i < provenance; ++i) {
                create += (i == 0 ? "" : ", ") + QuotedIdentifier(layout.columns[i]);
            }
            for (const std::size_t column : part.columns) {
                create += ", " + QuotedIdentifier(layout.columns[provenance + column]);
            }
            if (sqlite3_exec(db_, (create + ")").c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
                if (IsOutputFault(sqlite3_extended_errcode(db_))) return Failed();
                *error = sqlite3_errmsg(db_);
                return false;
            }
        }
        return true;
    }

    // The table cannot be written: said in the mapping and to the run, which goes on.
    bool Lost(const DatabaseData& db, const TableData& table, const std::string& reason) {
        ++tablesLost_;
        if (!record_->Map(db, table, nullptr, 0, 0, 0, "not written: " + reason)) return Failed();
        return FailItem(path_ + ": " + Shown(table, db) + " is not written: " + reason);
    }

    // Binds one part's values of a row: its row_number when split, the provenance (its numbers,
    // rowid, page and offset, as integers), its columns. Answers the first binding's error;
    // SQLITE_TOOBIG for a value over SQLite's length limit.
    int BindPart(sqlite3_stmt* insert, const Part& part, bool split,
                 const std::vector<std::string>& provenance, const TableData& table,
                 const RowData& row, const std::vector<ShownValue>& shown) {
        int index = 1;
        int bound = SQLITE_OK;
        const auto keep = [&bound](int code) {
            if (bound == SQLITE_OK) bound = code;
        };
        if (split) keep(sqlite3_bind_int64(insert, index++, layout_->nextRow));
        for (std::size_t i = 0; i < provenance.size(); ++i, ++index) {
            const std::string& text = provenance[i];
            if (ProvenanceIsNumber(i) && !text.empty()) {
                keep(sqlite3_bind_int64(insert, index, std::stoll(text)));
            } else if (!text.empty()) {
                keep(BindText(insert, index, text));
            }
        }
        for (const std::size_t c : part.columns) {
            const ValueColumn& column = table.columns[c];
            if (column.field < row.values.size()) {
                keep(BindColumn(insert, index, column, table, row.values[column.field],
                                shown[column.field]));
            }
            ++index;
        }
        return bound;
    }

    int BindColumn(sqlite3_stmt* insert, int index, const ValueColumn& column,
                   const TableData& table, const ValueData& value, const ShownValue& shown) {
        if (column.kind == ValueColumn::Kind::Value) return Bind(insert, index, value, shown);
        // Raw values are bytes, not read as anything.
        if (options_.raw) return SQLITE_OK;
        const std::optional<TimeReading> time = ValueTime(table, column.field, shown);
        if (!time) return SQLITE_OK;
        return BindText(insert, index,
                        column.kind == ValueColumn::Kind::Utc ? time->utc : EpochName(time->epoch));
    }

    int Bind(sqlite3_stmt* insert, int index, const ValueData& value, const ShownValue& shown) {
        if (options_.raw) {
            if (!value.hasBytes) return SQLITE_OK;
            return sqlite3_bind_blob64(insert, index, value.bytes.data(), value.bytes.size(),
                                       SQLITE_TRANSIENT);
        }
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
    std::unique_ptr<SqliteRecord> record_;
    Layouts layouts_;
    // The table being written: its layout, an insert per part, its rows of _dbsalvage_tables.
    Layout* layout_ = nullptr;
    std::vector<Statement> inserts_;
    std::vector<std::int64_t> mappings_;
    std::int64_t rowsWritten_ = 0;
    std::uint64_t tablesLost_ = 0;
    std::uint64_t rowsLost_ = 0;
};

}  // namespace

std::unique_ptr<Writer> MakeSqliteWriter(const std::string& path, WriterOptions options,
                                         const RunRecord& run) {
    auto writer = std::make_unique<SqliteWriter>(path, options, run);
    writer->Open();
    return writer;
}

}  // namespace cli
