/*
 * Pins down how CPagePaser turns the text of a CREATE TABLE statement into column names and
 * normalised types, and how its helper cuts text at separators. The parser works by splitting at
 * commas and searching for keywords, not by SQL grammar, and the tables record the results of that
 * as they are, odd ones included. Names and types are two separate lists that grow with each call,
 * so each schema case gets a new parser. A difference in their lengths shows in the log, not in
 * the return value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/PagePaser.h"
#include "tests/support/LogCapture.h"

namespace {

using Strings = std::vector<std::string>;

// Compared as a whole captured line, so the level, the separator and the parser's own wording must
// match to the letter.
constexpr char kNotEqual[] = "INFO|[CPagePaser] : Table field and its type NOT equal";

struct SchemaCase {
    const char* what;
    std::string sql;
    Strings names;
    Strings types;
    bool logged;  // the two lists differ in length
};

// Types are matched to columns by order alone, so a piece without a type shifts the later ones. In
// the DECIMAL(10,2) case, 'INTERNAL' contains INT and makes a an INT, b and "c DECIMAL(10" match
// no keyword, and "2)" becomes a fourth name: four names, one type. The case of the earlier
// keyword shows the precedence of TEXT, BLOB, CHAR, TIMESTAMP, STRING and BOOL, in that order.
const SchemaCase kSchemaCases[] = {
    {"autoincrement key is stored as NULL",
     "CREATE TABLE t (a INTEGER PRIMARY KEY AUTOINCREMENT, b TEXT, c BLOB)",
     {"a", "b", "c"},
     {"NULL", "TEXT", "BLOB"},
     false},
    {"plain key, real, varchar, timestamp",
     "CREATE TABLE t (a INTEGER PRIMARY KEY, b REAL, c varchar(20), d timestamp)",
     {"a", "b", "c", "d"},
     {"INT", "INT", "TEXT", "INT"},
     false},
    {"a column without a declaration has no type",
     "CREATE TABLE t (a, b TEXT)",
     {"a", "b"},
     {"TEXT"},
     true},
    {"mixed-case keywords match neither spelling",
     "CREATE TABLE t (x Integer, y TEXT, z Text)",
     {"x", "y", "z"},
     {"TEXT"},
     true},
    {"a table constraint is split at its comma",
     "CREATE TABLE t (a INT, b INT, PRIMARY KEY (a, b))",
     {"a", "b", "PRIMARY", "b)"},
     {"INT", "INT"},
     true},
    {"keywords anywhere in the declaration; DECIMAL(10,2) splits",
     "CREATE TABLE t (a TEXT DEFAULT 'INTERNAL', b DATETIME, c DECIMAL(10,2))",
     {"a", "b", "c", "2)"},
     {"INT"},
     true},
    {"the classification order",
     "CREATE TABLE t (a NUMERIC, b real, c FLOAT, d double, e LONGTEXT, f text, g blob, "
     "h CHARACTER, i TIMESTAMP, j string, k BOOLEAN, l bool)",
     {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"},
     {"INT", "INT", "INT", "INT", "INT", "TEXT", "BLOB", "TEXT", "INT", "TEXT", "INT", "INT"},
     false},
    {"the earlier keyword wins wherever it stands",
     "CREATE TABLE t (m BLOB DEFAULT 'TEXT', n CHAR DEFAULT 'BLOB', o TIMESTAMP DEFAULT 'CHAR', "
     "p STRING DEFAULT 'TIMESTAMP', q BOOL DEFAULT 'STRING')",
     {"m", "n", "o", "p", "q"},
     {"TEXT", "BLOB", "TEXT", "INT", "TEXT"},
     false},
    {"the key rule for every numeric keyword, in either spelling",
     "CREATE TABLE t (a integer primary key autoincrement, b REAL PRIMARY KEY AUTOINCREMENT, "
     "c INTEGER primary key AUTOINCREMENT)",
     {"a", "b", "c"},
     {"NULL", "NULL", "INT"},
     false},
    {"tabs and line breaks stay at the start of a name",
     "CREATE TABLE t (\n\tid INTEGER,\n\tbody TEXT\n)",
     {"\n\tid", "\n\tbody"},
     {"INT", "TEXT"},
     false},
    {"an indented line: the name is the line break before the first space",
     "CREATE TABLE t (\n    id INTEGER,\n    body TEXT\n)",
     {"\n", "\n"},
     {"INT", "TEXT"},
     false},
    {"bubbleid and int without a declaration are integers",
     "CREATE TABLE t (bubbleid, int, INT, bubbleid TEXT)",
     {"bubbleid", "int", "INT", "bubbleid"},
     {"INT", "INT", "TEXT"},
     true},
    {"a quoted name without a declaration is text",
     "CREATE TABLE t ('note')",
     {"'note'"},
     {"TEXT"},
     false},
    {"empty pieces are skipped; a piece of spaces gives an empty name",
     "CREATE TABLE t (a TEXT,,b TEXT, ,c BLOB)",
     {"a", "b", "", "c"},
     {"TEXT", "TEXT", "BLOB"},
     true},
    {"spaces around names and declarations are trimmed",
     "CREATE TABLE t (   a    TEXT   ,  b   BLOB  )",
     {"a", "b"},
     {"TEXT", "BLOB"},
     false},
    {"without a parenthesis: the whole text but its last character",
     "a TEXT, b BLOB",
     {"a", "b"},
     {"TEXT"},
     true},
    {"a parenthesis as the last character leaves no column list",
     "CREATE TABLE t (",
     {},
     {},
     false},
    {"empty text", "", {}, {}, false},
};

TEST(CParserMasterTableSQL, BuildsNamesAndNormalisedTypes) {
    for (const SchemaCase& c : kSchemaCases) {
        SCOPED_TRACE(c.what);
        CPagePaser parser(L"", nullptr, nullptr);
        // Set up just before the call, so that the captured lines are those of this case.
        LogCapture capture;
        // The result is 0 for empty text and for lists of unequal length too, so a caller cannot
        // learn of a mismatch from it.
        EXPECT_EQ(parser.CParserMasterTableSQL(c.sql), 0);
        EXPECT_EQ(parser.columnNames, c.names);
        EXPECT_EQ(parser.columnTypes, c.types);
        EXPECT_EQ(capture.Lines(), c.logged ? Strings{kNotEqual} : Strings{});
    }
}

// Nothing is cleared between calls, so a parser used for two tables holds a, b and c in one list
// with no mark of where the second table starts.
TEST(CParserMasterTableSQL, ASecondCallAppendsASecondModel) {
    CPagePaser parser(L"", nullptr, nullptr);
    parser.CParserMasterTableSQL("CREATE TABLE t (a INT, b TEXT)");
    parser.CParserMasterTableSQL("CREATE TABLE u (c BLOB)");
    EXPECT_EQ(parser.columnNames, (Strings{"a", "b", "c"}));
    EXPECT_EQ(parser.columnTypes, (Strings{"INT", "TEXT", "BLOB"}));
}

struct SplitCase {
    std::string text;
    std::string separators;
    Strings pieces;
};

// A text with n separators gives n + 1 pieces: "a,,b," has three commas and gives four, two of
// them empty. Empty text therefore gives one empty piece, and an empty separator set leaves the
// text whole. In ",;" either character cuts on its own.
const SplitCase kSplitCases[] = {
    {"a,b,c", ",", {"a", "b", "c"}},
    {"a,,b,", ",", {"a", "", "b", ""}},
    {",", ",", {"", ""}},
    {"abc", ",", {"abc"}},
    {"", ",", {""}},
    {"a;b,c d", ",;", {"a", "b", "c d"}},
    {"a,b", "", {"a,b"}},
};

TEST(SplitByChars, CutsAtEverySeparatorAndKeepsEmptyPieces) {
    for (const SplitCase& c : kSplitCases) {
        SCOPED_TRACE("\"" + c.text + "\" at \"" + c.separators + "\"");
        Strings pieces;
        CPagePaser::SplitByChars(c.text, c.separators, pieces);
        EXPECT_EQ(pieces, c.pieces);
    }
}

// The output vector is not cleared, so a caller that reuses one has to empty it first.
TEST(SplitByChars, AppendsBehindWhatTheVectorHolds) {
    Strings pieces{"kept"};
    CPagePaser::SplitByChars("x,y", ",", pieces);
    EXPECT_EQ(pieces, (Strings{"kept", "x", "y"}));
}

}  // namespace
