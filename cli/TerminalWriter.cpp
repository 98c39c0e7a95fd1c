/*
 * Prints tables to a terminal stream one at a time, leaving the layout of rows to the derived
 * class. BeginTable resets the per-table state, WritePrepared puts out the heading if it is still
 * pending and passes the row to ShowRow, and EndTable has Flush release held rows before it writes
 * the footer. The epochs that ValueTexts notes in a prepared row are gathered per column along the
 * way, so that the footer can name them. Headings and footers pass through ToUtf8, ForTerminal and
 * Fitted, in that order.
 */
#include "cli/TerminalWriter.h"

#include <fmt/format.h>

#include "cli/Text.h"
#include "cli/Values.h"

namespace cli {

namespace {

// A rowid of 42 gives "42", or "~42" when it is estimated; without a rowid the text is empty, so
// the stored number is never shown as if it were known.
std::string RowidText(const RowData& row) {
    if (row.rowidStatus == DBSALVAGE_ROWID_NONE) return "";
    return (row.rowidStatus == DBSALVAGE_ROWID_ESTIMATED ? "~" : "") + std::to_string(row.rowid);
}

}  // namespace

// The list is built on the first call and lives until the program ends, so references to it stay
// valid. The lambdas capture nothing, which is what lets them convert to the plain function
// pointer in ShownField.
const std::vector<ShownField>& ShownFields() {
    static const std::vector<ShownField> fields = {
        {"_dbs_rowid", [](const RowData& row, TextEncoding) { return RowidText(row); }, true},
        {"_dbs_status",
         [](const RowData& row, TextEncoding) { return std::string(RowStatus(row)); }, false},
        {"_dbs_certainty",
         [](const RowData& row, TextEncoding) {
             return std::string(dbsalvage_certainty_name(row.certainty));
         },
         false},
        {"_dbs_reasons", [](const RowData& row, TextEncoding) { return row.reasons; }, false},
        {"_dbs_older_version_of",
         [](const RowData& row, TextEncoding) { return LiveRowidText(OlderVersionOf(row)); }, true},
        {"_dbs_same_as_live",
         [](const RowData& row, TextEncoding) { return LiveRowidText(SameAsLive(row)); }, true},
        {"_dbs_region",
         [](const RowData& row, TextEncoding) {
             return std::string(dbsalvage_region_name(row.region));
         },
         false},
        {"_dbs_page", [](const RowData& row, TextEncoding) { return std::to_string(row.page); },
         true},
        {"_dbs_offset", [](const RowData& row, TextEncoding) { return std::to_string(row.offset); },
         true},
        {"_dbs_image", [](const RowData& row, TextEncoding) { return ImageText(row.place); },
         false},
        {"_dbs_parser", [](const RowData& row, TextEncoding) { return row.parser; }, false},
        {"_dbs_rowid_status",
         [](const RowData& row, TextEncoding) {
             return std::string(dbsalvage_rowid_status_name(row.rowidStatus));
         },
         false},
        {"_dbs_header",
         [](const RowData& row, TextEncoding) {
             return std::string(dbsalvage_header_name(row.header));
         },
         false},
        {"_dbs_attribution",
         [](const RowData& row, TextEncoding) {
             return std::string(dbsalvage_attribution_name(row.attribution));
         },
         false},
        {"_dbs_completeness",
         [](const RowData& row, TextEncoding) { return std::string(Completeness(row)); }, false},
        {"_dbs_also", [](const RowData& row, TextEncoding) { return PlacesText(row.also); }, false},
        {"_dbs_candidates",
         [](const RowData& row, TextEncoding) { return CandidatesText(row.candidates); }, false},
        {"_dbs_readings",
         [](const RowData& row, TextEncoding encoding) {
             return ReadingsJson(row, encoding, false);
         },
         false},
    };
    return fields;
}

// Keeps copies of both arguments, because the heading may be written only later, by the first row
// or by EndTable.
bool TerminalWriter::BeginTable(const DatabaseData& db, const TableData& table) {
    db_ = db;
    table_ = table;
    headed_ = false;
    rows_ = 0;
    epochs_.clear();
    return true;
}

bool TerminalWriter::WritePrepared(const DatabaseData&, const TableData&, const RowData&,
                                   PreparedRow& prepared) {
    if (!headed_) Heading();
    ++rows_;
    // Taken before ShowRow, which receives the row as non-const and may use it up. The set keeps
    // one entry per epoch however many rows were read in it.
    for (const auto& [field, epoch] : prepared.epochs) epochs_[field].insert(epoch);
    ShowRow(prepared);
    return Check(out_);
}

bool TerminalWriter::EndTable(const DatabaseData&, const TableData&, std::uint64_t) {
    // A table without rows leaves no output at all here, neither heading nor footer, unless
    // showEmpty is set.
    if (rows_ == 0 && !options_.showEmpty) return true;
    if (!headed_) Heading();
    // Rows held back by the derived class must come out before the footer; FooterNote is asked
    // only afterwards, so it can take account of them.
    Flush();
    std::string footer =
        rows_ == 0 ? "(no rows" : fmt::format("({} {}", rows_, rows_ == 1 ? "row" : "rows");
    // What was left out first: a footer cut to the width keeps it.
    const std::string note = FooterNote();
    if (!note.empty()) footer += "; " + note;
    // A column whose values were read in two epochs gets both names joined by " or ", in the order
    // of the set.
    for (const auto& [field, epochs] : epochs_) {
        std::string names;
        for (const Epoch epoch : epochs) {
            names += (names.empty() ? "" : " or ") + std::string(EpochName(epoch));
        }
        footer += "; " + table_.names[field] + " read as " + names;
    }
    std::size_t ignored = 0;
    // The first pass only turns control characters into escapes, with a limit far wider than a
    // usual line; Fitted then cuts to the wanted width. Passing the text through ForTerminal twice
    // is harmless, since the escapes are themselves printable ASCII.
    Write(Fitted(ForTerminal(ToUtf8(footer + ")", TextEncoding::Utf8), 100000, &ignored)) + "\n");
    return Check(out_);
}

bool TerminalWriter::Finish() {
    // Pushes out what is still buffered first, so that a failure to write it can show when Check
    // looks at the stream.
    std::fflush(out_);
    return Check(out_);
}

std::vector<std::string> TerminalWriter::ValueTexts(const DatabaseData& db, const TableData& table,
                                                    const RowData& row, bool epoch,
                                                    PreparedRow& prepared) const {
    std::vector<std::string> texts;
    // One text is added per value, even an empty one, so the index of a text is also the index of
    // its column.
    for (std::size_t i = 0; i < row.values.size(); ++i) {
        const ValueData& value = row.values[i];
        // In raw mode the value is not interpreted: PlainValue gets an empty ShownValue, and no
        // time is looked for, so no date is added and no epoch recorded.
        const ShownValue shown = options_.raw ? ShownValue{} : ShowValue(value, db.encoding);
        std::string text = PlainValue(shown, value, options_.raw).value_or("");
        const std::optional<TimeReading> time =
            options_.raw ? std::nullopt : ValueTime(table, i, shown);
        if (time) {
            // The column index is the key under which EndTable later looks up the column's name.
            prepared.epochs.emplace_back(i, time->epoch);
            text +=
                " (" + time->utc + (epoch ? std::string(", ") + EpochName(time->epoch) : "") + ")";
        }
        texts.push_back(std::move(text));
    }
    return texts;
}

void TerminalWriter::Write(const std::string& text) {
    // Writes by length, so a zero byte would not end the text early. The result is left to the
    // Check calls of the public methods.
    std::fwrite(text.data(), 1, text.size(), out_);
}

void TerminalWriter::Heading() {
    headed_ = true;
    const char* kind = (table_.flags & DBSALVAGE_TABLE_DROPPED) != 0 ? ", dropped" : "";
    const std::string heading = ToUtf8(db_.path, TextEncoding::Utf8) + "  " +
                                ToUtf8(table_.name, TextEncoding::Utf8) + "  (" + table_.parser +
                                kind + ")";
    std::size_t ignored = 0;
    Write("\n" + Fitted(ForTerminal(heading, 100000, &ignored)) + "\n");
}

std::string TerminalWriter::Fitted(const std::string& line) const {
    // A width of 0 means no limit, as does the wide option.
    if (options_.width == 0 || options_.wide) return line;
    std::size_t ignored = 0;
    return ForTerminal(line, options_.width, &ignored);
}

}  // namespace cli
