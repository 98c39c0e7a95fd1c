// csv as RFC 4180 has it: a header row (the provenance columns, then the table's columns), one
// record per row, CRLF line ends, and a field quoted when it holds a comma, a quote, a line
// break or a space at either end. A row that stops early gets empty fields for the rest.
// Values are plain text (blobs as hex); one table per file.
#include <algorithm>
#include <set>
#include <string>

#include "cli/OutputFiles.h"
#include "cli/Values.h"
#include "cli/Writer.h"

namespace cli {

namespace {

void AppendField(std::string& line, const std::string& field) {
    const bool quote = field.find_first_of(",\"\r\n") != std::string::npos ||
                       (!field.empty() && (field.front() == ' ' || field.back() == ' '));
    if (!quote) {
        line += field;
        return;
    }
    line += '"';
    for (const char c : field) {
        if (c == '"') line += '"';
        line += c;
    }
    line += '"';
}

// Writes the csv of one table at a time to a stream.
class CsvTable {
public:
    explicit CsvTable(WriterOptions options) : options_(options) {}

    void Header(std::FILE* out, const TableData& table) {
        line_.clear();
        for (const std::string& name : kProvenanceColumns) Add(name);
        for (const std::string& name : table.fields) Add(ToUtf8(name, TextEncoding::Utf8));
        End(out);
    }

    void Row(std::FILE* out, const DatabaseData& db, const TableData& table, const RowData& row) {
        line_.clear();
        for (const std::string& text : ProvenanceTexts(db, table, row)) Add(text);
        const std::size_t count = std::max(table.fields.size(), row.values.size());
        for (std::size_t i = 0; i < count; ++i) {
            Add(i < row.values.size() ? PlainText(row.values[i], db.encoding, options_.raw)
                                      : std::string());
        }
        End(out);
    }

private:
    void Add(const std::string& field) {
        if (!first_) line_ += ',';
        first_ = false;
        AppendField(line_, field);
    }
    void End(std::FILE* out) {
        line_ += "\r\n";
        std::fwrite(line_.data(), 1, line_.size(), out);
        first_ = true;
    }

    WriterOptions options_;
    std::string line_;
    bool first_ = true;
};

class CsvStreamWriter final : public Writer {
public:
    CsvStreamWriter(std::FILE* out, WriterOptions options) : out_(out), table_(options) {}

    bool BeginTable(const DatabaseData&, const TableData& table) override {
        if (headerWritten_) return true;  // one table per stream; the run makes sure of it
        headerWritten_ = true;
        table_.Header(out_, table);
        return Check(out_);
    }
    bool Row(const DatabaseData& db, const TableData& table, const RowData& row) override {
        table_.Row(out_, db, table, row);
        return Check(out_);
    }
    bool EndTable(const DatabaseData&, const TableData&, std::uint64_t) override {
        return Check(out_);
    }
    bool Finish() override {
        std::fflush(out_);
        return Check(out_);
    }

private:
    std::FILE* out_;
    CsvTable table_;
    bool headerWritten_ = false;
};

// A file per database and table: "<database file name>-<table>.csv", every byte outside
// [A-Za-z0-9._-] percent-encoded so that no name from the evidence can reach another directory.
class CsvDirectoryWriter final : public Writer {
public:
    CsvDirectoryWriter(std::string directory, OutputFiles& files, WriterOptions options)
        : directory_(std::move(directory)), files_(files), table_(options) {}

    bool BeginTable(const DatabaseData& db, const TableData& table) override {
        const std::string base = SafeFileName(BaseName(db.path) + "-" + table.name);
        std::string name = base + ".csv";
        for (int n = 2; !used_.insert(name).second; ++n)
            name = base + "-" + std::to_string(n) + ".csv";
        std::string error;
        out_ = files_.Create(directory_ + "/" + name, &error);
        if (out_ == nullptr) return Fail(error);
        table_.Header(out_, table);
        return Check(out_);
    }
    bool Row(const DatabaseData& db, const TableData& table, const RowData& row) override {
        if (out_ == nullptr) return false;
        table_.Row(out_, db, table, row);
        return Check(out_);
    }
    bool EndTable(const DatabaseData&, const TableData&, std::uint64_t) override { return Close(); }
    bool Finish() override { return Close() && error_.empty(); }

private:
    bool Close() {
        if (out_ == nullptr) return true;
        const bool written = Check(out_);
        const bool closed = std::fclose(out_) == 0;
        out_ = nullptr;
        return written && (closed || Fail("cannot write the output"));
    }

    static std::string BaseName(const std::string& path) {
        const std::size_t slash = path.find_last_of('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }

    std::string directory_;
    OutputFiles& files_;
    CsvTable table_;
    std::FILE* out_ = nullptr;
    std::set<std::string> used_;
};

}  // namespace

std::unique_ptr<Writer> MakeCsvWriter(std::FILE* out, WriterOptions options) {
    return std::make_unique<CsvStreamWriter>(out, options);
}

std::unique_ptr<Writer> MakeCsvDirectoryWriter(const std::string& directory, OutputFiles& files,
                                               WriterOptions options) {
    return std::make_unique<CsvDirectoryWriter>(directory, files, options);
}

}  // namespace cli
