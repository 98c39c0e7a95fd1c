// csv as RFC 4180 has it: a header row (the provenance columns, then the table's columns), one
// record per row, CRLF line ends, and a field quoted when it holds a comma, a quote, a line
// break or a space at either end. A row that stops early gets empty fields for the rest.
// Values are plain text (blobs as hex); one table per file.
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
#include <set>
#include <string>
#include <string_view>

#include "cli/Digest.h"
#include "cli/OutputFiles.h"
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
    const bool quote = formula || field.find_first_of(",\"\r\n") != std::string::npos ||
                       (!field.empty() && (field.front() == ' ' || field.back() == ' '));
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
        for (const std::string& text : ProvenanceTexts(db, table, row, options_.raw)) Add(text);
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
        AppendField(line_, field, !options_.csvAsIs);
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
// [A-Za-z0-9._-] percent-encoded so that no name from the evidence can reach another directory,
// and numbered "-2", "-3", ... when a name (in any case, for file systems that ignore it) is
// taken. A name longer than the file system takes is cut, at a whole byte's escape, and ends in
// "~" and the first 12 hex digits of the SHA-256 of the whole name, so that it stays unique and
// the same from run to run; a line on standard error says which table it holds. A file that
// cannot be created loses that table only; one that cannot be written is removed and the run
// stops.
class CsvDirectoryWriter final : public Writer {
public:
    CsvDirectoryWriter(std::string directory, OutputFiles& files, WriterOptions options)
        : directory_(std::move(directory)), files_(files), table_(options) {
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
            return FailItem("table " + table.name + " of " + db.path + " is not written: " + error);
        }
        if (shortened) {
            Note(path_ + " holds table " + table.name + " of " + db.path + ": its name is cut to " +
                 "the " + std::to_string(nameLimit_) + " bytes a file name can have");
        }
        table_.Header(out_, table);
        return Written();
    }
    bool Row(const DatabaseData& db, const TableData& table, const RowData& row) override {
        if (out_ == nullptr) return false;
        table_.Row(out_, db, table, row);
        return Written();
    }
    bool EndTable(const DatabaseData&, const TableData&, std::uint64_t) override { return Close(); }
    bool Finish() override { return Close(); }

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

std::unique_ptr<Writer> MakeCsvWriter(std::FILE* out, WriterOptions options) {
    return std::make_unique<CsvStreamWriter>(out, options);
}

std::unique_ptr<Writer> MakeCsvDirectoryWriter(const std::string& directory, OutputFiles& files,
                                               WriterOptions options) {
    return std::make_unique<CsvDirectoryWriter>(directory, files, options);
}

}  // namespace cli
