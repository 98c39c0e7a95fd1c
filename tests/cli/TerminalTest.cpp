// The command at a terminal of 80 columns (a pseudo-terminal the test opens), on a phone's
// message table of 17 columns and long texts, under a path longer than the terminal is wide:
// no line of the table format, its headings, its footers or the progress line is wider than the
// terminal; tables nothing came back from are left out unless asked; --wide gives every column
// whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Command.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"

namespace {

class Terminal : public ::testing::Test {
protected:
    void SetUp() override {
        folder = dir.File(std::string(120, 'x') + "/extraction/private/var/mobile/Library/SMS");
        std::filesystem::create_directories(folder);
        path = folder + "/sms.db";
        DbBuilder db(path, 1024);
        db.Exec(kMessageSchema);
        InsertMessages(db, 1, 300);
        db.Exec("INSERT INTO message (guid, text) VALUES ('long', '" + std::string(200, 'w') +
                " and the end of it')");
        db.Exec("CREATE TABLE untouched (id INTEGER PRIMARY KEY, note TEXT)");
        db.Exec("INSERT INTO untouched VALUES (1, 'kept')");
        db.Exec("DELETE FROM message WHERE ROWID % 3 = 0 OR ROWID > 250");
    }

    TempDir dir;
    std::string folder;
    std::string path;
};

constexpr unsigned short kColumns = 80;

std::size_t Widest(const std::vector<std::string>& lines) {
    std::size_t widest = 0;
    for (const std::string& line : lines) widest = std::max(widest, Columns(line));
    return widest;
}

TEST_F(Terminal, NoLineIsWiderThanTheTerminal) {
    const CommandResult run = RunInTerminal({"recover", path}, kColumns);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<std::string> lines = TerminalLines(run.out);
    for (const std::string& line : lines) EXPECT_LE(Columns(line), kColumns) << line;
    // The table: its heading cut, the provenance reduced to what fits, the values shortened,
    // the columns left out counted in the footer.
    bool header = false;
    bool footer = false;
    for (const std::string& line : lines) {
        header = header || line.rfind("_dbs_rowid  _dbs_status  _dbs_certainty  ", 0) == 0;
        footer = footer || (Contains(line, " rows; ") && Contains(line, "columns not shown"));
    }
    EXPECT_TRUE(header) << run.out;
    EXPECT_TRUE(footer) << run.out;
    EXPECT_TRUE(Contains(run.out, "\xE2\x80\xA6")) << run.out;  // an ellipsis
    // The progress line, drawn in place (a carriage return before each), counts the rows found
    // and ends in the path, cut to the width.
    EXPECT_TRUE(Contains(run.out, "\r\x1b[K")) << run.out;
    bool progress = false;
    for (const std::string& line : lines) progress = progress || Contains(line, " found \xC2\xB7 ");
    EXPECT_TRUE(progress) << run.out;
    EXPECT_TRUE(Contains(run.out, "dbsalvage: 1 database, ")) << run.out;
    // The table nothing came back from is not shown.
    EXPECT_FALSE(Contains(run.out, "untouched")) << run.out;
}

TEST_F(Terminal, TablesWithoutRowsWhenAskedAndEveryColumnWhenWide) {
    const CommandResult empty =
        RunInTerminal({"recover", path, "--show-empty", "-t", "untouched", "-q"}, kColumns);
    EXPECT_EQ(empty.status, 0) << empty.out;
    EXPECT_TRUE(Contains(empty.out, "  id  note\r\n")) << empty.out;
    EXPECT_TRUE(Contains(empty.out, "\r\n(no rows)\r\n")) << empty.out;
    const CommandResult hidden =
        RunInTerminal({"recover", path, "-t", "untouched", "-q"}, kColumns);
    EXPECT_FALSE(Contains(hidden.out, "no rows")) << hidden.out;

    const CommandResult wide = RunInTerminal({"recover", path, "--wide", "-q"}, kColumns);
    EXPECT_EQ(wide.status, 0) << wide.out;
    EXPECT_GT(Widest(TerminalLines(wide.out)), 200u);
    EXPECT_TRUE(Contains(wide.out, "_dbs_parser")) << wide.out;
    EXPECT_FALSE(Contains(wide.out, "columns not shown")) << wide.out;

    // Written to a file, the table has every column whatever the terminal.
    const CommandResult file = RunCommand({"recover", path, "--format", "table", "-q"});
    EXPECT_EQ(Widest(Lines(file.out)), Widest(TerminalLines(wide.out)));
}

TEST_F(Terminal, TheLineFormatShowsEachValueWhole) {
    const CommandResult run = RunInTerminal({"recover", path, "-f", "line", "-q"}, kColumns);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<std::string> lines = TerminalLines(run.out);
    // One value a line, the names right-aligned, a blank line between rows.
    EXPECT_TRUE(Contains(run.out, "\r\n          _dbs_status = deleted\r\n")) << run.out;
    EXPECT_TRUE(Contains(run.out, "\r\n\r\n           _dbs_rowid = ")) << run.out;
    // The long text whole, on one line wider than the terminal (which wraps it).
    bool whole = false;
    for (const std::string& line : lines) {
        whole = whole ||
                line == "                 text = " + std::string(200, 'w') + " and the end of it";
    }
    EXPECT_TRUE(whole) << run.out;
}

}  // namespace
