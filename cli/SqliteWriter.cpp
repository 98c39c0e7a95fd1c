// sqlite: a new database written by the SQLite engine in one transaction. Each source table
// becomes a table of the same name with its column names and the provenance columns (a
// provenance column whose name a source column already has gets a leading "_"); every value is
// stored with its own storage class: integers as INTEGER, reals as REAL, text as TEXT in UTF-8,
// blobs as BLOB, NULL and lost values as NULL. Tables of the same name from several databases
// share one output table when their columns agree, and are numbered otherwise. Every name from
// the evidence is quoted as an identifier, so none can change what the statements do.
#include <sqlite3.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/Values.h"
#include "cli/Writer.h"

namespace cli {

namespace {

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

class SqliteWriter final : public Writer {
public:
    SqliteWriter(std::string path, WriterOptions options)
        : path_(std::move(path)), options_(options) {}
    ~SqliteWriter() override {
        sqlite3_finalize(insert_);
        if (db_ != nullptr) sqlite3_close(db_);
    }

    bool Open() {
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW;
        if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK) return Failed();
        return Exec("BEGIN");
    }

    bool BeginTable(const DatabaseData&, const TableData& table) override {
        if (db_ == nullptr) return false;
        sqlite3_finalize(insert_);
        insert_ = nullptr;
        std::vector<std::string> columns = Columns(table);
        std::string name = OutputTableName(table.name, columns);
        if (created_.count(Folded(name)) == 0) {
            std::string create = "CREATE TABLE " + QuotedIdentifier(name) + " (";
            for (std::size_t i = 0; i < columns.size(); ++i) {
                create += (i == 0 ? "" : ", ") + QuotedIdentifier(columns[i]);
            }
            if (!Exec(create + ")")) return false;
            created_[Folded(name)] = columns;
        }
        std::string insert = "INSERT INTO " + QuotedIdentifier(name) + " VALUES (";
        for (std::size_t i = 0; i < columns.size(); ++i) insert += i == 0 ? "?" : ", ?";
        insert += ")";
        if (sqlite3_prepare_v2(db_, insert.c_str(), -1, &insert_, nullptr) != SQLITE_OK) {
            return Failed();
        }
        columnCount_ = static_cast<int>(columns.size());
        return true;
    }

    bool Row(const DatabaseData& db, const TableData& table, const RowData& row) override {
        if (insert_ == nullptr) return false;
        sqlite3_reset(insert_);
        sqlite3_clear_bindings(insert_);
        int index = 1;
        for (const std::string& text : ProvenanceTexts(db, table, row)) {
            // The numbers of the provenance (rowid, page, offset) are stored as integers.
            const bool number = index == 3 || index == 6 || index == 7;
            if (number && !text.empty()) {
                sqlite3_bind_int64(insert_, index, std::stoll(text));
            } else if (!text.empty()) {
                sqlite3_bind_text(insert_, index, text.c_str(), static_cast<int>(text.size()),
                                  SQLITE_TRANSIENT);
            }
            ++index;
        }
        for (const ValueData& value : row.values) {
            if (index > columnCount_) break;
            Bind(index++, value, db.encoding);
        }
        if (sqlite3_step(insert_) != SQLITE_DONE) return Failed();
        return true;
    }

    bool EndTable(const DatabaseData&, const TableData&, std::uint64_t) override { return true; }

    bool Finish() override {
        if (db_ == nullptr) return false;
        sqlite3_finalize(insert_);
        insert_ = nullptr;
        const bool committed = Exec("COMMIT");
        const bool closed = sqlite3_close(db_) == SQLITE_OK;
        db_ = nullptr;
        return committed && (closed || Fail(path_ + ": cannot close the output database"));
    }

private:
    bool Failed() {
        return Fail(path_ + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory"));
    }

    bool Exec(const std::string& sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return Failed();
        return true;
    }

    // The provenance columns, then the table's own; names kept unique.
    static std::vector<std::string> Columns(const TableData& table) {
        std::set<std::string> taken;
        std::vector<std::string> fields;
        for (std::size_t i = 0; i < table.fields.size(); ++i) {
            std::string name =
                table.fields[i].empty() ? "column_" + std::to_string(i + 1) : table.fields[i];
            for (int n = 2; taken.count(Folded(name)) != 0; ++n) {
                name = table.fields[i] + "_" + std::to_string(n);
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

    std::string OutputTableName(const std::string& source,
                                const std::vector<std::string>& columns) {
        std::string name = source.empty() ? "table" : source;
        for (int n = 2;; ++n) {
            const auto existing = created_.find(Folded(name));
            if (existing == created_.end() || existing->second == columns) return name;
            name = source + "_" + std::to_string(n);
        }
    }

    void Bind(int index, const ValueData& value, TextEncoding encoding) {
        if (options_.raw) {
            if (value.hasBytes) {
                sqlite3_bind_blob64(insert_, index, value.bytes.data(), value.bytes.size(),
                                    SQLITE_TRANSIENT);
            }
            return;
        }
        const ShownValue shown = ShowValue(value, encoding);
        switch (shown.kind) {
            case ValueKind::Null:
                break;
            case ValueKind::Integer:
                sqlite3_bind_int64(insert_, index, shown.integer);
                break;
            case ValueKind::Real:
                sqlite3_bind_double(insert_, index, shown.real);
                break;
            case ValueKind::Text:
                sqlite3_bind_text64(insert_, index, shown.text.data(), shown.text.size(),
                                    SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            case ValueKind::Blob:
                sqlite3_bind_blob64(insert_, index, shown.text.data(), shown.text.size(),
                                    SQLITE_TRANSIENT);
                break;
        }
    }

    std::string path_;
    WriterOptions options_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    int columnCount_ = 0;
    std::map<std::string, std::vector<std::string>> created_;  // folded name -> its columns
};

}  // namespace

std::unique_ptr<Writer> MakeSqliteWriter(const std::string& path, WriterOptions options) {
    auto writer = std::make_unique<SqliteWriter>(path, options);
    writer->Open();
    return writer;
}

}  // namespace cli
