// What the two formats for a terminal share, table (cli/TableWriter.cpp) and line
// (cli/LineWriter.cpp): a heading per table (the file, the table, its parser), written only once
// the table has a row unless tables without rows are asked for (--show-empty); the texts of a
// row's provenance and values, control characters shown as escapes ("\x1b", "\0") so that none
// reaches the terminal, a time value with its UTC date beside it; and a footer that counts the
// rows and says which epoch each time column was read in.
#pragma once

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/Writer.h"

namespace cli {

// A provenance field as the terminal formats show it: its name and its text of a row.
struct ShownField {
    std::string name;
    std::string (*text)(const RowData& row, TextEncoding encoding);  // the database's
    bool number;  // right-aligned in the table format
};
// Every field of the provenance but the file and table (which the heading names), the
// surest-to-matter first: rowid ("~" before an estimated one, empty when not established),
// status, certainty, reasons, the live rows it is an older version of and the same as, region, page, offset, image, parser, rowid status, header,
// attribution, completeness, also.
const std::vector<ShownField>& ShownFields();

class TerminalWriter : public Writer {
public:
    TerminalWriter(std::FILE* out, WriterOptions options) : out_(out), options_(options) {}

    FactsWanted Facts() const override { return FactsWanted::None; }
    bool BeginTable(const DatabaseData& db, const TableData& table) override;
    bool WritePrepared(const DatabaseData& db, const TableData& table, const RowData& row,
                       PreparedRow& prepared) override;
    bool EndTable(const DatabaseData& db, const TableData& table, std::uint64_t rows) override;
    bool Finish() override;

protected:
    // A row, once the heading is out, from what Prepare made of it; and what is held back,
    // before the footer.
    virtual void ShowRow(PreparedRow& prepared) = 0;
    virtual void Flush() {}
    // What the footer adds of the table as it was shown, if anything.
    virtual std::string FooterNote() const { return ""; }

    // The text of each value of `row`, a time's date beside it ("1700000000 (2023-...Z)", with
    // its epoch too when `epoch`); each time read is added to `prepared.epochs`, for the footer.
    std::vector<std::string> ValueTexts(const DatabaseData& db, const TableData& table,
                                        const RowData& row, bool epoch,
                                        PreparedRow& prepared) const;
    void Write(const std::string& text);
    // `line` (text for the terminal, see ForTerminal) cut to the width the lines must fit.
    std::string Fitted(const std::string& line) const;

    const TableData& table() const { return table_; }
    const WriterOptions& options() const { return options_; }

private:
    void Heading();

    std::FILE* out_;
    WriterOptions options_;
    DatabaseData db_;
    TableData table_;
    bool headed_ = false;
    std::uint64_t rows_ = 0;
    std::map<std::size_t, std::set<Epoch>> epochs_;  // of each time column, those read
};

}  // namespace cli
