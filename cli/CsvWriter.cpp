// csv as RFC 4180 has it: a header row (the provenance columns, then the table's columns, each
// time column followed by its reading: see cli/Columns.h), one record per row, CRLF line ends,
// and a field quoted when it holds a comma, a quote, a line break or a space at either end.
// Values are plain text (blobs as hex); one table per file. NULL is told from the empty text as
// PostgreSQL's COPY does it: NULL (and a value a row that stops early does not have, and an
// empty provenance field) is a field with nothing in it, the empty text (or an empty blob) is
// "".
//
// The record of the run (cli/RunRecord.h) is a JSON file beside the tables: _dbs_run.json in
// the output directory, NAME.run.json beside NAME.csv. It is written when the run begins, its
// "end" null, and again when it ends: {"run": {...}, "databases": [{...}, ...], "end": {...}}.
//
// A spreadsheet opens a field that begins with "=", "+", "-" or "@" (or a tab or a carriage
// return) as a formula, which a name or a value from the evidence may be written to exploit. As
// OWASP advises against such "CSV injection", such a field is written quoted, with a "'" before
// its text, so that it opens as text; unless --csv-raw. A field that is one plain decimal
// number (how integers and reals are written, "-70000", "-0.125", "1e+100", and a text that holds
// only such a number) is left as it is: a spreadsheet reads it as a number, never as a formula,
// and a negative number stays a number for every program that reads the file.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "cli/Digest.h"
#include "cli/OutputFiles.h"
#include "cli/RunFile.h"
#include "cli/Values.h"
#include "cli/Writer.h"
#include "platform/File.h"

namespace cli {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// [+-]digits[.digits][(e|E)[+-]digits]: a number a spreadsheet reads as a number.
bool IsPlainNumber(const std::string& field) {
    std::size_t at = 0;
    const auto digits = [&] {
        const std::size_t from = at;
        while (at < field.size() && IsDigit(field[at])) ++at;
        return at > from;
    };
    if (at < field.size() && (field[at] == '+' || field[at] == '-')) ++at;
    if (!digits()) return false;
    if (at < field.size() && field[at] == '.') {
        ++at;
        if (!digits()) return false;
    }
    if (at < field.size() && (field[at] == 'e' || field[at] == 'E')) {
        ++at;
        if (at < field.size() && (field[at] == '+' || field[at] == '-')) ++at;
        if (!digits()) return false;
    }
    return at == field.size();
}

// Whether a spreadsheet would open `field` as a formula.
bool OpensAsFormula(const std::string& field) {
    constexpr std::string_view kFormulaStarts = "=+-@\t\r";
    if (field.empty() || kFormulaStarts.find(field.front()) == std::string_view::npos) {
        return false;
    }
    return !IsPlainNumber(field);
}

void AppendField(std::string& line, const std::string& field, bool neutralize) {
    const bool formula = neutralize && OpensAsFormula(field);
    const bool quote = formula || field.empty() ||
                       field.find_first_of(",\"\r\n") != std::string::npos ||
                       field.front() == ' ' || field.back() == ' ';
    if (!quote) {
        line += field;
        return;
    }
    line += '"';
    if (formula) line += '\'';
    for (const char c : field) {
        if (c == '"') line += '"';
        line += c;
    }
    line += '"';
}

// The fields of one csv record, each quoted as it needs, and its CRLF.
class CsvRecord {
public:
    explicit CsvRecord(bool neutralize) : neutralize_(neutralize) {}

    // A field; nothing for NULL.
    void Add(const std::optional<std::string>& field) {
        if (!first_) line_ += ',';
        first_ = false;
        if (field) AppendField(line_, *field, neutralize_);
    }
    std::string Ended() && {
        line_ += "\r\n";
        return std::move(line_);
    }

private:
    bool neutralize_;
    std::string line_;
    bool first_ = true;
};

// The csv of one table: its header and the record of each row.
class CsvTable {
public:
    explicit CsvTable(WriterOptions options) : options_(options) {}

    void Header(std::FILE* out, const TableData& table) const {
        CsvRecord record(!options_.csvAsIs);
        for (const std::string& name : kProvenanceColumns) record.Add(name);
        for (const ValueColumn& column : table.columns)
            record.Add(ToUtf8(column.name, TextEncoding::Utf8));
        const std::string line = std::move(record).Ended();
        std::fwrite(line.data(), 1, line.size(), out);
    }

    std::string Row(const DatabaseData& db, const TableData& table, const RowData& row) const {
        CsvRecord record(!options_.csvAsIs);
        for (const std::string& text : ProvenanceTexts(db, table, row, options_.raw)) {
            record.Add(NullIfEmpty(text));
        }
        std::vector<ShownValue> shown(row.values.size());
        for (std::size_t i = 0; i < row.values.size(); ++i) {
            if (!options_.raw) shown[i] = ShowValue(row.values[i], db.encoding);
        }
        for (const ValueColumn& column : table.columns) {
            if (column.field >= row.values.size()) {
                record.Add(std::nullopt);
                continue;
            }
            const ShownValue& value = shown[column.field];
            if (column.kind == ValueColumn::Kind::Value) {
                record.Add(PlainValue(value, row.values[column.field], options_.raw));
                continue;
            }
            const std::optional<TimeReading> time = ValueTime(table, column.field, value);
            if (!time) {
                record.Add(std::nullopt);
            } else {
                record.Add(column.kind == ValueColumn::Kind::Utc ? time->utc
                                                                 : EpochName(time->epoch));
            }
        }
        return std::move(record).Ended();
    }

private:
    static std::optional<std::string> NullIfEmpty(const std::string& text) {
        return text.empty() ? std::nullopt : std::optional<std::string>(text);
    }

    WriterOptions options_;
};

void WriteText(std::FILE* out, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

// What both csv writers do with the record of the run beside their tables, when there is one.
class CsvWriterBase : public Writer {
public:
    CsvWriterBase(std::unique_ptr<RunFile> runFile, const RunRecord& run)
        : runFile_(std::move(runFile)), run_(run) {
        if (runFile_ != nullptr && !runFile_->Start()) Fail(runFile_->error());
    }

    bool EndDatabase(const DatabaseData& db, const DatabaseFacts& facts) override {
        if (runFile_ != nullptr) runFile_->AddDatabase(DatabaseJson(db.path, facts));
        return !OutputFailed();
    }

protected:
    // Completes the record, once the tables are written.
    bool FinishRun() {
        if (runFile_ == nullptr) return !OutputFailed();
        const RunEnd end = EndOfRun(run_, failure(), tablesLost_, 0);
        if (!runFile_->Finish(end)) return Fail(runFile_->error());
        return !OutputFailed();
    }
    std::uint64_t tablesLost_ = 0;

private:
    std::unique_ptr<RunFile> runFile_;
    const RunRecord& run_;
};

class CsvStreamWriter final : public CsvWriterBase {
public:
    CsvStreamWriter(std::FILE* out, WriterOptions options, std::unique_ptr<RunFile> runFile,
                    const RunRecord& run)
        : CsvWriterBase(std::move(runFile), run), out_(out), table_(options) {}

    bool BeginTable(const DatabaseData&, const TableData& table) override {
        if (headerWritten_) return true;  // one table per stream; the run makes sure of it
        headerWritten_ = true;
        table_.Header(out_, table);
        return Check(out_);
    }
    void Prepare(const DatabaseData& db, const TableData& table, const RowData& row,
                 PreparedRow& prepared) const override {
        prepared.text = table_.Row(db, table, row);
    }
    bool WritePrepared(const DatabaseData&, const TableData&, const RowData&,
                       PreparedRow& prepared) override {
        WriteText(out_, prepared.text);
        return Check(out_);
    }
    bool EndTable(const DatabaseData&, const TableData&, std::uint64_t) override {
        return Check(out_);
    }
    bool Finish() override {
        std::fflush(out_);
        const bool written = Check(out_);
        return FinishRun() && written;
    }

private:
    std::FILE* out_;
    CsvTable table_;
    bool headerWritten_ = false;
};

// A file per database and table: "<database file name>-<table>.csv", every byte outside
// [A-Za-z0-9._-] percent-encoded so that no name from the evidence can reach another directory,
// and numbered "-2", "-3", ... when a name (in any case, for file systems that ignore it) is
// taken. A name longer than the file system takes is cut, at a whole byte's escape, and ends in
// "~" and the first 12 hex digits of the SHA-256 of the whole name, so that it stays unique and
// the same from run to run; a line on standard error says which table it holds. A file that
// cannot be created loses that table only; one that cannot be written is removed and the run
// stops.
class CsvDirectoryWriter final : public CsvWriterBase {
public:
    CsvDirectoryWriter(std::string directory, OutputFiles& files, WriterOptions options,
                       std::unique_ptr<RunFile> runFile, const RunRecord& run)
        : CsvWriterBase(std::move(runFile), run),
          directory_(std::move(directory)),
          files_(files),
          table_(options) {
        while (directory_.size() > 1 && directory_.back() == '/') directory_.pop_back();
        outputName_ = directory_;
        nameLimit_ =
            std::min<std::size_t>(platform::LongestFileName(directory_).value_or(255), 255);
    }

    bool BeginTable(const DatabaseData& db, const TableData& table) override {
        if (OutputFailed()) return false;
        const std::string base = SafeFileName(BaseName(db.path) + "-" + table.name);
        std::string name;
        bool shortened = false;
        for (int n = 1; name.empty() || !used_.insert(Folded(name)).second; ++n) {
            const std::string end = (n == 1 ? "" : "-" + std::to_string(n)) + ".csv";
            shortened = base.size() + end.size() > nameLimit_;
            name = shortened ? Shortened(base, nameLimit_ - end.size()) + end : base + end;
        }
        path_ = (directory_ == "/" ? "" : directory_) + "/" + name;
        std::string error;
        out_ = files_.Create(path_, &error);
        if (out_ == nullptr) {
            ++tablesLost_;
            return FailItem("table " + table.name + " of " + db.path + " is not written: " + error);
        }
        if (shortened) {
            Note(path_ + " holds table " + table.name + " of " + db.path + ": its name is cut to " +
                 "the " + std::to_string(nameLimit_) + " bytes a file name can have");
        }
        table_.Header(out_, table);
        return Written();
    }
    void Prepare(const DatabaseData& db, const TableData& table, const RowData& row,
                 PreparedRow& prepared) const override {
        prepared.text = table_.Row(db, table, row);
    }
    bool WritePrepared(const DatabaseData&, const TableData&, const RowData&,
                       PreparedRow& prepared) override {
        if (out_ == nullptr) return false;
        WriteText(out_, prepared.text);
        return Written();
    }
    bool EndTable(const DatabaseData&, const TableData&, std::uint64_t) override { return Close(); }
    bool Finish() override {
        const bool closed = Close();
        return FinishRun() && closed;
    }

private:
    // `base` cut to `room` bytes, ending in "~" and 12 hex digits of its digest.
    static std::string Shortened(const std::string& base, std::size_t room) {
        const std::string tail = "~" + Sha256Hex(base).substr(0, 12);
        std::size_t keep = room > tail.size() ? room - tail.size() : 0;
        // Not inside a "%XX" escape.
        if (keep >= 1 && base[keep - 1] == '%') {
            keep -= 1;
        } else if (keep >= 2 && base[keep - 2] == '%') {
            keep -= 2;
        }
        return base.substr(0, keep) + tail;
    }

    static std::string Folded(std::string name) {
        for (char& c : name) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return name;
    }

    // Whether the writes to the current file went through; if not, the file is removed, so that
    // no cut file looks whole, and the output has failed.
    bool Written() {
        if (Check(out_, path_)) return true;
        std::fclose(out_);
        out_ = nullptr;
        if (platform::RemoveFile(path_))
            Note(path_ + ": removed, as it could not be written whole");
        return false;
    }

    bool Close() {
        if (out_ == nullptr) return !OutputFailed();
        if (!Written()) return false;
        const bool closed = std::fclose(out_) == 0;
        const int error = errno;
        out_ = nullptr;
        if (closed) return true;
        platform::RemoveFile(path_);
        Note(path_ + ": removed, as it could not be written whole");
        return Fail(path_ + ": " + std::strerror(error));
    }

    static std::string BaseName(const std::string& path) {
        const std::size_t slash = path.find_last_of('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }

    std::string directory_;
    OutputFiles& files_;
    CsvTable table_;
    std::size_t nameLimit_ = 255;
    std::FILE* out_ = nullptr;
    std::string path_;            // of the file being written
    std::set<std::string> used_;  // names given, folded to lower case
};

}  // namespace

std::unique_ptr<Writer> MakeCsvWriter(std::FILE* out, WriterOptions options,
                                      std::unique_ptr<RunFile> runFile, const RunRecord& run) {
    return std::make_unique<CsvStreamWriter>(out, options, std::move(runFile), run);
}

std::unique_ptr<Writer> MakeCsvDirectoryWriter(const std::string& directory, OutputFiles& files,
                                               WriterOptions options,
                                               std::unique_ptr<RunFile> runFile,
                                               const RunRecord& run) {
    return std::make_unique<CsvDirectoryWriter>(directory, files, options, std::move(runFile), run);
}

}  // namespace cli
