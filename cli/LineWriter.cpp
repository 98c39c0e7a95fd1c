// line: for reading whole values on a terminal, as the sqlite3 shell's line mode shows rows. A
// heading per table (cli/TerminalWriter.h), then each row one value a line: its name,
// right-aligned to the longest, " = " and the value whole, a time value with its UTC date and
// its epoch beside it; the provenance first (all of it but the file and table, which the
// heading names), then the table's values; a blank line between rows.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cli/TerminalWriter.h"
#include "cli/Text.h"

namespace cli {

namespace {

class LineWriter final : public TerminalWriter {
public:
    using TerminalWriter::TerminalWriter;

    bool BeginTable(const DatabaseData& db, const TableData& table) override {
        first_ = true;
        return TerminalWriter::BeginTable(db, table);
    }

    void Prepare(const DatabaseData& db, const TableData& table, const RowData& row,
                 PreparedRow& prepared) const override {
        std::vector<std::pair<std::string, std::string>> lines;
        for (const ShownField& field : ShownFields())
            lines.emplace_back(field.name, field.text(row, db.encoding));
        const std::vector<std::string> values = ValueTexts(db, table, row, true, prepared);
        for (std::size_t i = 0; i < values.size(); ++i) {
            lines.emplace_back(i < table.names.size() ? table.names[i] : "", values[i]);
        }
        std::size_t widest = 0;
        for (const auto& line : lines) {
            widest = std::max(widest, DisplayWidth(ToUtf8(line.first, TextEncoding::Utf8)));
        }
        std::string& text = prepared.text;
        for (const auto& [name, value] : lines) {
            std::size_t columns = 0;
            const std::string shown =
                ForTerminal(ToUtf8(name, TextEncoding::Utf8), 100000, &columns);
            text += std::string(widest - std::min(widest, columns), ' ') + shown + " = ";
            text += ForTerminal(ToUtf8(value, TextEncoding::Utf8), 100000, &columns) + "\n";
        }
    }

private:
    // A blank line between rows.
    void ShowRow(PreparedRow& prepared) override {
        Write(first_ ? prepared.text : "\n" + prepared.text);
        first_ = false;
    }

    bool first_ = true;
};

}  // namespace

std::unique_ptr<Writer> MakeLineWriter(std::FILE* out, WriterOptions options) {
    return std::make_unique<LineWriter>(out, options);
}

}  // namespace cli
