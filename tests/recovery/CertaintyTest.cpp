// Rows whose text holds a control character or NUL, deleted with secure delete off, from a
// column whose live texts hold none: the extended recovery keeps every one the faithful scan
// finds, at the certainty its evidence earns, and says why it is not certain. Where the record's
// header and its place in its table's b-tree are known it stays "probable" and is delivered by
// default; where its header was rebuilt or its table worked out, what it holds takes it down to
// "possible", delivered on asking. The host's rows carry a certainty by the same rules. Where
// the column's live texts hold such characters too, they are its own and lower nothing.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "dbsalvage_stream.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/StreamRows.h"
#include "tests/support/TempDir.h"

namespace {

// The texts, as SQL expressions; each message's body is one of them around its number.
struct ControlText {
    const char* name;
    const char* sql;    // an expression the engine turns into the text
    std::string ascii;  // the same text's characters
};

const std::vector<ControlText>& ControlTexts() {
    static const std::vector<ControlText> texts = {
        {"escape", "'bold ' || char(27) || '[1m on'", "bold \x1b[1m on"},
        {"nul", "'before ' || char(0) || ' after'", std::string("before \0 after", 14)},
        {"bell", "'ring ' || char(7)", "ring \x07"},
        {"backspace", "'typo' || char(8) || 'o'", "typo\x08o"},
        {"vertical tab", "'up' || char(11) || 'down'",
         "up\x0b"
         "down"},
        {"unit separator", "'a' || char(31) || 'b'",
         "a\x1f"
         "b"},
    };
    return texts;
}

// Where the deleted rows' cells are left, and what the extended recovery can then know.
struct Placement {
    const char* name;
    // The first rowid and the padding of each body: a cell whose payload length and rowid take
    // two bytes each keeps its record header past the four bytes a freeblock header overwrites.
    int firstRowid;
    int padding;
    bool bulk;                   // every row deleted: its leaves go to the freelist
    bool headerIntactInOwnTree;  // rows found in freeblocks have their header intact
};

const Placement kPlacements[] = {
    {"freeblocks, header intact", 1000, 140, false, true},
    {"freeblocks, header rebuilt", 1, 0, false, false},
    {"freed pages", 1, 40, true, false},
};

std::string Encoded(const std::string& ascii, const char* encoding) {
    if (std::string(encoding) == "UTF-8") return ascii;
    std::string text;
    for (const char c : ascii) {
        text.push_back(c);
        text.push_back('\0');
    }
    return text;
}

struct Message {
    std::int64_t sent = 0;  // unique: tells the rows apart
    std::string body;       // in the database's encoding
};

// A big-endian signed integer of a record's value bytes.
std::int64_t IntegerOf(const std::string& bytes) {
    std::uint64_t value = bytes.empty() || static_cast<signed char>(bytes[0]) >= 0 ? 0 : ~0ull;
    for (const char c : bytes) value = value << 8 | static_cast<unsigned char>(c);
    return static_cast<std::int64_t>(value);
}

const StreamRow* Holding(const StreamRun& run, const Message& message) {
    for (const StreamRow& row : run.rows) {
        if (row.values.size() < 4 || row.values[2].bytes != message.body || !row.values[3].bytes ||
            IntegerOf(*row.values[3].bytes) != message.sent) {
            continue;
        }
        return &row;
    }
    return nullptr;
}

bool HasReason(const StreamRow& row, const std::string& word) {
    const std::string list = "," + row.reasons + ",";
    return list.find("," + word + ",") != std::string::npos;
}

class ControlCharacters
    : public ::testing::TestWithParam<std::tuple<Placement, const char* /* encoding */>> {};

TEST_P(ControlCharacters, EveryRowTheFaithfulScanFindsComesBackRatedForWhatItHolds) {
    const Placement& placement = std::get<0>(GetParam());
    const char* encoding = std::get<1>(GetParam());
    TempDir dir;
    const std::string path = dir.File("messages.db");
    std::vector<Message> deleted;
    {
        DbBuilder db(path, 4096);
        db.Exec(std::string("PRAGMA encoding='") + encoding + "'");
        db.Exec(
            "CREATE TABLE messages (id INTEGER PRIMARY KEY, sender TEXT, body TEXT, "
            "sent INTEGER)");
        const std::string padding(static_cast<std::size_t>(placement.padding), '.');
        db.Exec("BEGIN");
        for (int i = 0; i < 360; ++i) {
            const ControlText& text =
                ControlTexts()[static_cast<std::size_t>(i) % ControlTexts().size()];
            const std::string number = std::to_string(i);
            // The rows that stay hold plain text.
            const bool gone = placement.bulk || i % 3 == 1;
            db.Exec("INSERT INTO messages VALUES (" + std::to_string(placement.firstRowid + i) +
                    ", 'sender " + number + "', " + (gone ? text.sql : "'plain'") + " || ' #" +
                    number + padding + "', " + std::to_string(1700000000 + i) + ")");
            if (gone) {
                deleted.push_back(
                    {1700000000 + i, Encoded(text.ascii + " #" + number + padding, encoding)});
            }
        }
        db.Exec("COMMIT");
        db.Exec(placement.bulk ? std::string("DELETE FROM messages")
                               : "DELETE FROM messages WHERE (id - " +
                                     std::to_string(placement.firstRowid) + ") % 3 = 1");
    }

    StreamOptions faithfulOptions;
    const StreamRun faithful = RunStream(path, faithfulOptions);
    StreamOptions every;
    every.extended = true;
    every.certainty = DBSALVAGE_CERTAINTY_POSSIBLE;
    const StreamRun all = RunStream(path, every);
    StreamOptions byDefault;
    byDefault.extended = true;
    byDefault.certainty = DBSALVAGE_CERTAINTY_PROBABLE;
    const StreamRun shown = RunStream(path, byDefault);
    ASSERT_TRUE(faithful.ran() && all.ran() && shown.ran()) << all.message;

    std::size_t foundByFaithful = 0;
    std::size_t found = 0;
    std::size_t possible = 0;
    std::size_t inOwnFreeblocks = 0;
    for (const Message& message : deleted) {
        SCOPED_TRACE(message.sent);
        const StreamRow* row = Holding(all, message);
        if (const StreamRow* host = Holding(faithful, message)) {
            ++foundByFaithful;
            EXPECT_NE(row, nullptr) << "the faithful scan finds it, the extended recovery not";
            // The host's rows are rated by the same rules, its decoders checking no lengths.
            EXPECT_TRUE(HasReason(*host, "unverified") && HasReason(*host, "control-characters"))
                << host->reasons;
        }
        if (row == nullptr) continue;
        ++found;
        EXPECT_TRUE(HasReason(*row, "control-characters")) << row->reasons;
        EXPECT_NE(row->certainty, DBSALVAGE_CERTAINTY_CERTAIN);
        const bool placeKnown =
            row->header == DBSALVAGE_HEADER_INTACT && row->attribution == DBSALVAGE_TABLE_BY_BTREE;
        if (placement.headerIntactInOwnTree && row->region == DBSALVAGE_REGION_FREEBLOCK) {
            EXPECT_TRUE(placeKnown) << Describe(*row);
            ++inOwnFreeblocks;
        }
        if (placeKnown) {
            EXPECT_EQ(row->certainty, DBSALVAGE_CERTAINTY_PROBABLE) << row->reasons;
        } else {
            EXPECT_EQ(row->certainty, DBSALVAGE_CERTAINTY_POSSIBLE) << row->reasons;
        }
        // The default delivers it exactly when it is probable.
        EXPECT_EQ(Holding(shown, message) != nullptr,
                  row->certainty == DBSALVAGE_CERTAINTY_PROBABLE);
        if (row->certainty == DBSALVAGE_CERTAINTY_POSSIBLE) ++possible;
    }
    EXPECT_GT(found, deleted.size() / 2) << found << " of " << deleted.size();
    EXPECT_GT(foundByFaithful, 0u);
    if (placement.headerIntactInOwnTree) {
        EXPECT_GT(inOwnFreeblocks, deleted.size() / 2);
    } else {
        EXPECT_GT(possible, deleted.size() / 4);
    }
    // What the default leaves out it counts.
    EXPECT_EQ(shown.heldBack, all.rows.size() - shown.rows.size());
    EXPECT_GE(shown.heldBack, possible);
    EXPECT_EQ(all.heldBack, 0u);
}

INSTANTIATE_TEST_SUITE_P(, ControlCharacters,
                         ::testing::Combine(::testing::ValuesIn(kPlacements),
                                            ::testing::Values("UTF-8", "UTF-16le")),
                         [](const ::testing::TestParamInfo<ControlCharacters::ParamType>& param) {
                             std::string name = std::string(std::get<0>(param.param).name) + " " +
                                                std::get<1>(param.param);
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace

// Control characters where the column's live texts hold them too (a column of terminal output,
// of serialised data) are what the column holds: a deleted row that has them is rated as one
// that has none.
TEST(ControlCharactersOfTheColumn, AreItsOwnWhereItsLiveTextsHoldThemToo) {
    TempDir dir;
    const std::string path = dir.File("terminal.db");
    {
        DbBuilder db(path, 4096);
        db.Exec("CREATE TABLE output (id INTEGER PRIMARY KEY, line TEXT, at INTEGER)");
        db.Exec("BEGIN");
        for (int i = 1; i <= 200; ++i) {
            db.Exec("INSERT INTO output VALUES (" + std::to_string(i) + ", char(27) || '[3" +
                    std::to_string(i % 8) + "m line " + std::to_string(i) + "', " +
                    std::to_string(1700000000 + i) + ")");
        }
        db.Exec("COMMIT");
        db.Exec("DELETE FROM output WHERE id % 4 = 0");
    }
    StreamOptions every;
    every.extended = true;
    every.certainty = DBSALVAGE_CERTAINTY_POSSIBLE;
    const StreamRun run = RunStream(path, every);
    ASSERT_TRUE(run.ran()) << run.message;
    std::size_t deleted = 0;
    for (const StreamRow& row : run.rows) {
        if (row.table != "output") continue;
        ++deleted;
        EXPECT_FALSE(HasReason(row, "control-characters")) << Describe(row);
        EXPECT_NE(row.certainty, DBSALVAGE_CERTAINTY_POSSIBLE) << Describe(row);
    }
    EXPECT_GE(deleted, 40u);
}

// The rows held back are those of the tables asked for, as many as asking for every row adds.
TEST(HeldBackRows, AreCountedForTheTablesAskedFor) {
    TempDir dir;
    const std::string path = dir.File("two.db");
    {
        DbBuilder db(path, 4096);
        db.Exec(
            "CREATE TABLE a (id INTEGER PRIMARY KEY, body TEXT);"
            "CREATE TABLE b (id INTEGER PRIMARY KEY, body TEXT);");
        db.Exec("BEGIN");
        // The rows deleted hold an escape their column's live rows do not.
        for (int i = 1; i <= 60; ++i) {
            for (const char* table : {"a", "b"}) {
                const bool gone = std::string(table) == "a" ? i % 2 == 0 : i % 3 == 0;
                db.Exec(std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(i) +
                        ", 'x' || " + (gone ? "char(27)" : "'-'") + " || '" + table +
                        std::to_string(i) + "')");
            }
        }
        db.Exec("COMMIT");
        db.Exec("DELETE FROM a WHERE id % 2 = 0; DELETE FROM b WHERE id % 3 = 0;");
    }
    auto run = [&](std::vector<std::string> tables, int certainty) {
        StreamOptions options;
        options.extended = true;
        options.tables = std::move(tables);
        options.certainty = certainty;
        StreamRun result = RunStream(path, options);
        EXPECT_TRUE(result.ran()) << result.message;
        return result;
    };
    std::uint64_t sum = 0;
    for (const std::vector<std::string>& tables :
         {std::vector<std::string>{"a"}, std::vector<std::string>{"b"}}) {
        const StreamRun every = run(tables, DBSALVAGE_CERTAINTY_POSSIBLE);
        const StreamRun shown = run(tables, DBSALVAGE_CERTAINTY_PROBABLE);
        EXPECT_GT(shown.heldBack, 0u) << tables[0];
        EXPECT_EQ(shown.heldBack, every.rows.size() - shown.rows.size()) << tables[0];
        sum += shown.heldBack;
    }
    EXPECT_EQ(run({"a", "b"}, DBSALVAGE_CERTAINTY_PROBABLE).heldBack, sum);
}
