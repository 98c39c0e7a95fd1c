// table: for reading on a terminal. A heading per table (the file, the table and its parser),
// then aligned columns: the provenance (cli/TerminalWriter.h), then the table's values, each
// cut to a readable width, a time value with its UTC date beside it. The widths are taken from
// the first screenful of rows, so that rows are printed as they come.
//
// The lines fit the terminal's width: the provenance is cut to what fits beside the values
// (the rowid, status and certainty stay), the widest value columns are shortened, with an
// ellipsis, and when even then not every column fits, the last are left out and the footer
// says how many (--format line shows every value). --wide, or an output that is not a terminal,
// has every column at its full width.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cli/TerminalWriter.h"
#include "cli/Text.h"

namespace cli {

namespace {

constexpr std::size_t kMaxValueColumns = 40;
// Narrower than this a value column is not shortened: it is left out.
constexpr std::size_t kNarrowestValue = 6;
constexpr std::size_t kRowsForWidths = 100;
// The provenance fields shown at most, and at least when the terminal is narrow: rowid,
// status, certainty.
constexpr std::size_t kProvenanceShown = 11;
constexpr std::size_t kProvenanceKept = 3;
constexpr std::size_t kGap = 2;

struct Pending {
    std::vector<std::string> provenance;
    std::vector<std::string> values;
};

class TableWriter final : public TerminalWriter {
public:
    using TerminalWriter::TerminalWriter;

    bool BeginTable(const DatabaseData& db, const TableData& table) override {
        pending_.clear();
        widths_.clear();
        return TerminalWriter::BeginTable(db, table);
    }

    void Prepare(const DatabaseData& db, const TableData& table, const RowData& row,
                 PreparedRow& prepared) const override {
        for (std::size_t i = 0; i < kProvenanceShown; ++i) {
            prepared.texts.push_back(ShownFields()[i].text(row, db.encoding));
        }
        prepared.values = ValueTexts(db, table, row, false, prepared);
    }

private:
    void ShowRow(PreparedRow& prepared) override {
        Pending cells;
        cells.provenance = std::move(prepared.texts);
        cells.values = std::move(prepared.values);
        if (!widths_.empty()) {
            Print(cells);
            return;
        }
        pending_.push_back(std::move(cells));
        if (pending_.size() >= kRowsForWidths) Flush();
    }

    // The widths come from the header and the rows held back; those rows are printed with them.
    void Flush() override {
        if (widths_.empty()) {
            Layout();
            std::vector<std::string> names;
            for (const std::size_t p : provenance_) names.push_back(ShownFields()[p].name);
            for (std::size_t v = 0; v < shownValues_; ++v) names.push_back(table().names[v]);
            std::vector<std::string> rule;
            for (const std::size_t width : widths_) rule.emplace_back(width, '-');
            PrintLine(names, false);
            PrintLine(rule, false);
        }
        for (const Pending& cells : pending_) Print(cells);
        pending_.clear();
    }

    static std::size_t Width(const std::string& text) {
        return DisplayWidth(ToUtf8(text, TextEncoding::Utf8));
    }

    // Which columns are shown and how wide, from the header and the rows held back.
    void Layout() {
        const std::vector<ShownField>& fields = ShownFields();
        std::vector<std::size_t> provenance(kProvenanceShown);
        for (std::size_t i = 0; i < kProvenanceShown; ++i) {
            provenance[i] = Width(fields[i].name);
            for (const Pending& row : pending_) {
                provenance[i] = std::max(provenance[i], Width(row.provenance[i]));
            }
        }
        std::vector<std::size_t> values(table().names.size());
        for (std::size_t v = 0; v < values.size(); ++v) {
            values[v] = Width(table().names[v]);
            for (const Pending& row : pending_) {
                if (v < row.values.size()) values[v] = std::max(values[v], Width(row.values[v]));
            }
            values[v] = std::min(values[v], kMaxValueColumns);
        }
        Fit(provenance, values);
    }

    // The columns that fit the width: the kept provenance, then as many value columns as fit
    // at least narrowed, shortened to fit, then the rest of the provenance while it fits.
    void Fit(const std::vector<std::size_t>& provenance, std::vector<std::size_t> values) {
        const std::size_t limit = options().wide ? 0 : options().width;
        const auto total = [&](std::size_t kept, const std::vector<std::size_t>& shown) {
            std::size_t sum = 0;
            for (std::size_t i = 0; i < kept; ++i) sum += provenance[i] + kGap;
            for (const std::size_t width : shown) sum += width + kGap;
            return sum - kGap;
        };
        std::size_t kept = limit == 0 ? kProvenanceShown : kProvenanceKept;
        shownValues_ = values.size();
        if (limit != 0) {
            std::vector<std::size_t> narrow(values.size());
            for (std::size_t v = 0; v < values.size(); ++v) {
                narrow[v] = std::min(values[v], kNarrowestValue);
            }
            while (shownValues_ > 0 &&
                   total(kept, {narrow.begin(), narrow.begin() + static_cast<long>(shownValues_)}) >
                       limit) {
                --shownValues_;
            }
            values.resize(shownValues_);
            Shorten(values, limit - std::min(limit, total(kept, {}) + kGap));
            while (kept < kProvenanceShown && total(kept + 1, values) <= limit) ++kept;
        }
        provenance_.clear();
        widths_.clear();
        for (std::size_t i = 0; i < kept; ++i) {
            provenance_.push_back(i);
            widths_.push_back(provenance[i]);
        }
        widths_.insert(widths_.end(), values.begin(), values.end());
    }

    // Shortens the widest value columns until they and their gaps take at most `room`.
    static void Shorten(std::vector<std::size_t>& values, std::size_t room) {
        const auto sum = [&] {
            std::size_t total = 0;
            for (const std::size_t width : values) total += width + kGap;
            return total == 0 ? 0 : total - kGap;
        };
        while (sum() > room) {
            const auto widest = std::max_element(values.begin(), values.end());
            if (widest == values.end() || *widest <= kNarrowestValue) break;
            --*widest;
        }
    }

    void Print(const Pending& cells) {
        std::vector<std::string> shown;
        for (const std::size_t p : provenance_) shown.push_back(cells.provenance[p]);
        for (std::size_t v = 0; v < shownValues_; ++v) {
            shown.push_back(v < cells.values.size() ? cells.values[v] : std::string());
        }
        PrintLine(shown, true);
    }

    void PrintLine(const std::vector<std::string>& texts, bool alignNumbers) {
        std::string line;
        for (std::size_t i = 0; i < texts.size() && i < widths_.size(); ++i) {
            std::size_t columns = 0;
            const std::string cell =
                ForTerminal(ToUtf8(texts[i], TextEncoding::Utf8), widths_[i], &columns);
            const std::size_t pad = widths_[i] > columns ? widths_[i] - columns : 0;
            // Numbers of the provenance (rowid, page, offset) stand right-aligned.
            const bool right =
                alignNumbers && i < provenance_.size() && ShownFields()[provenance_[i]].number;
            if (right) line.append(pad, ' ');
            line += cell;
            const bool last = i + 1 == texts.size() || i + 1 == widths_.size();
            if (!right && !last) line.append(pad, ' ');
            if (!last) line.append(kGap, ' ');
        }
        Write(Fitted(line) + "\n");
    }

    std::string FooterNote() const override {
        const std::size_t hidden =
            table().names.size() - std::min(shownValues_, table().names.size());
        if (hidden == 0) return "";
        return std::to_string(hidden) + (hidden == 1 ? " column" : " columns") +
               " not shown: --wide or --format line shows them";
    }

    std::vector<Pending> pending_;
    std::vector<std::size_t> provenance_;  // the fields of ShownFields() shown
    std::size_t shownValues_ = 0;          // the value columns shown, from the first
    std::vector<std::size_t> widths_;      // of each column shown
};

}  // namespace

std::unique_ptr<Writer> MakeTableWriter(std::FILE* out, WriterOptions options) {
    return std::make_unique<TableWriter>(out, options);
}

}  // namespace cli
