// table: for reading on a terminal. A heading per table (the file, the table and its parser),
// then aligned columns: the rowid ("~" before an estimated one, empty when not established),
// region, page, offset, image, parser, status, the live rowids it is an older version of and
// the same as (empty where none), certainty and its reasons, then the table's
// values, each cut to a readable width, control characters shown as escapes ("\x1b", "\0"). The widths are taken from the first screenful of rows, so that rows are
// printed as they come.
#include <algorithm>
#include <string>
#include <vector>

#include "cli/Text.h"
#include "cli/Values.h"
#include "cli/Writer.h"

namespace cli {

namespace {

constexpr std::size_t kMaxValueColumns = 40;
constexpr std::size_t kRowsForWidths = 100;
// rowid, region, page, offset, image, parser, status, older_version_of, same_as_live,
// certainty, reasons
constexpr std::size_t kProvenanceShown = 11;

struct Cell {
    std::string text;
    std::size_t columns = 0;
};

class TableWriter final : public Writer {
public:
    TableWriter(std::FILE* out, WriterOptions options) : out_(out), options_(options) {}

    bool BeginTable(const DatabaseData& db, const TableData& table) override {
        pending_.clear();
        widths_.clear();
        header_.clear();
        for (const char* name : {"rowid", "region", "page", "offset", "image", "parser", "status",
                                 "older_version_of", "same_as_live", "certainty", "reasons"}) {
            header_.push_back(MakeCell(name, kMaxValueColumns));
        }
        for (const std::string& field : table.fields) {
            header_.push_back(MakeCell(ToUtf8(field, TextEncoding::Utf8), kMaxValueColumns));
        }
        const char* kind = (table.flags & DBSALVAGE_TABLE_DROPPED) != 0 ? ", dropped" : "";
        const std::string heading = ToUtf8(db.path, TextEncoding::Utf8) + "  " +
                                    ToUtf8(table.name, TextEncoding::Utf8) + "  (" + table.parser +
                                    kind + ")";
        std::size_t ignored = 0;
        const std::string line = "\n" + ForTerminal(heading, 1000, &ignored) + "\n";
        std::fwrite(line.data(), 1, line.size(), out_);
        return Check(out_);
    }

    bool Row(const DatabaseData& db, const TableData&, const RowData& row) override {
        std::vector<Cell> cells;
        std::string rowid;
        if (row.rowidStatus == DBSALVAGE_ROWID_ESTIMATED) rowid = "~";
        if (row.rowidStatus != DBSALVAGE_ROWID_NONE) rowid += std::to_string(row.rowid);
        cells.push_back(MakeCell(rowid, kMaxValueColumns));
        cells.push_back(MakeCell(dbsalvage_region_name(row.region), kMaxValueColumns));
        cells.push_back(MakeCell(std::to_string(row.page), kMaxValueColumns));
        cells.push_back(MakeCell(std::to_string(row.offset), kMaxValueColumns));
        cells.push_back(MakeCell(ImageText(row.place), kMaxValueColumns));
        cells.push_back(MakeCell(row.parser, kMaxValueColumns));
        cells.push_back(MakeCell(RowStatus(row), kMaxValueColumns));
        for (const std::optional<std::int64_t>& live : {OlderVersionOf(row), SameAsLive(row)}) {
            cells.push_back(MakeCell(live ? std::to_string(*live) : "", kMaxValueColumns));
        }
        cells.push_back(MakeCell(dbsalvage_certainty_name(row.certainty), kMaxValueColumns));
        cells.push_back(MakeCell(row.reasons, kMaxValueColumns));
        for (const ValueData& value : row.values) {
            const std::string text = PlainText(value, db.encoding, options_.raw);
            const std::size_t room = widths_.empty() ? kMaxValueColumns : 0;
            cells.push_back(MakeCell(text, room));
        }
        if (widths_.empty()) {
            pending_.push_back(std::move(cells));
            if (pending_.size() < kRowsForWidths) return true;
            return Flush();
        }
        Print(FitToWidths(cells, row, db));
        return Check(out_);
    }

    bool EndTable(const DatabaseData&, const TableData&, std::uint64_t rows) override {
        if (!Flush()) return false;
        const std::string footer =
            rows == 0 ? "(no rows)\n"
                      : "(" + std::to_string(rows) + (rows == 1 ? " row)\n" : " rows)\n");
        std::fwrite(footer.data(), 1, footer.size(), out_);
        return Check(out_);
    }

    bool Finish() override {
        std::fflush(out_);
        return Check(out_);
    }

private:
    static Cell MakeCell(const std::string& text, std::size_t room) {
        Cell cell;
        cell.text = ForTerminal(text, room == 0 ? kMaxValueColumns : room, &cell.columns);
        return cell;
    }

    // The widths come from the header and the rows held back; those rows are printed with them.
    bool Flush() {
        if (widths_.empty()) {
            widths_.assign(header_.size(), 0);
            for (std::size_t i = 0; i < header_.size(); ++i) widths_[i] = header_[i].columns;
            for (const std::vector<Cell>& cells : pending_) {
                for (std::size_t i = 0; i < cells.size(); ++i) {
                    if (i >= widths_.size()) widths_.push_back(0);
                    widths_[i] = std::max(widths_[i], cells[i].columns);
                }
            }
            Print(header_);
            std::vector<Cell> rule;
            for (const std::size_t width : widths_)
                rule.push_back({std::string(width, '-'), width});
            Print(rule);
        }
        for (const std::vector<Cell>& cells : pending_) Print(cells);
        pending_.clear();
        return Check(out_);
    }

    std::vector<Cell> FitToWidths(std::vector<Cell> cells, const RowData& row,
                                  const DatabaseData& db) const {
        for (std::size_t i = kProvenanceShown; i < cells.size(); ++i) {
            const std::size_t width = i < widths_.size() ? widths_[i] : kMaxValueColumns;
            const std::string text =
                PlainText(row.values[i - kProvenanceShown], db.encoding, options_.raw);
            cells[i].text = ForTerminal(text, std::max<std::size_t>(width, 1), &cells[i].columns);
        }
        return cells;
    }

    void Print(const std::vector<Cell>& cells) {
        std::string line;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const std::size_t width = i < widths_.size() ? widths_[i] : cells[i].columns;
            const std::size_t pad = width > cells[i].columns ? width - cells[i].columns : 0;
            // Numbers of the provenance (rowid, page, offset) stand right-aligned.
            const bool right = i == 0 || i == 2 || i == 3;
            if (right) line.append(pad, ' ');
            line += cells[i].text;
            if (!right && i + 1 < cells.size()) line.append(pad, ' ');
            if (i + 1 < cells.size()) line += "  ";
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), out_);
    }

    std::FILE* out_;
    WriterOptions options_;
    std::vector<Cell> header_;
    std::vector<std::vector<Cell>> pending_;
    std::vector<std::size_t> widths_;
};

}  // namespace

std::unique_ptr<Writer> MakeTableWriter(std::FILE* out, WriterOptions options) {
    return std::make_unique<TableWriter>(out, options);
}

}  // namespace cli
