// `dbsalvage grep` and `dbsalvage show` end to end, on databases the engine makes with a known
// word in each kind of free space: every hit is where its bytes stand in the file it names, no
// hit is of a live record, a hit in a recovered row names it, and `show` marks the parts of a
// record as they stand. The evidence is only read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Command.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/Fixtures.h"
#include "tests/support/FreeSpaceFixtures.h"
#include "tests/support/TempDir.h"

namespace {

// A field of a jsonl object: the text after the first "name": up to the next comma or brace
// (strings with their quotes; the fields read here hold neither).
std::string Field(const std::string& line, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return "";
    const std::size_t from = at + key.size();
    return line.substr(from, line.find_first_of(",}", from) - from);
}

// The decimal number that follows `before` in `text`; empty when none does.
std::string NumberAfter(const std::string& text, const std::string& before) {
    const std::size_t at = text.find(before);
    if (at == std::string::npos) return "";
    const std::size_t from = at + before.size();
    return text.substr(from, text.find_first_not_of("0123456789", from) - from);
}

std::string Unquoted(const std::string& text) {
    return text.size() >= 2 && text.front() == '"' ? text.substr(1, text.size() - 2) : text;
}

// The file a hit's image stands in.
std::string FileOf(const std::string& database, const std::string& image) {
    if (image == "\"wal\"") return database + "-wal";
    if (image == "\"journal\"") return database + "-journal";
    return database;
}

class Grep : public ::testing::TestWithParam<FreeSpaceCase> {
protected:
    TempDir dir;
};

TEST_P(Grep, FindsTheDeletedWordWhereItsBytesStandAndNoLiveRecord) {
    const FreeSpaceCase& situation = GetParam();
    const std::string path = dir.File("case.db");
    situation.build(path, situation.encoding);

    const CommandResult result = RunCommand({"grep", "--format", "jsonl", kDeletedWord, path});
    ASSERT_EQ(result.status, 0) << result.err;
    bool expected = false;
    for (const std::string& line : Lines(result.out)) {
        // Every hit is a real occurrence: its bytes at the offset it gives, in the file it
        // names.
        const std::string file = FileOf(path, Field(line, "image"));
        const std::string bytes = ReadFileBytes(file);
        const auto offset = static_cast<std::size_t>(std::stoull(Field(line, "offset")));
        const auto length = static_cast<std::size_t>(std::stoull(Field(line, "length")));
        ASSERT_LE(offset + length, bytes.size()) << line;
        std::string hex = Hex(bytes.substr(offset, length));
        for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(hex, Unquoted(Field(line, "hex"))) << line;
        EXPECT_EQ(Field(line, "match"), std::string("\"") + kDeletedWord + "\"") << line;
        expected =
            expected || (Field(line, "image") == std::string("\"") + situation.image + "\"" &&
                         Field(line, "region") == std::string("\"") + situation.region + "\"" &&
                         Field(line, "encoding") == std::string("\"") + situation.encoding + "\"");
    }
    EXPECT_TRUE(expected) << result.out;

    // A word only live rows hold is in no free byte: grep's status for nothing found.
    const CommandResult live = RunCommand({"grep", kLiveWord, path});
    EXPECT_EQ(live.status, 1) << live.out << live.err;
    EXPECT_EQ(live.out, "");
}

INSTANTIATE_TEST_SUITE_P(EveryRegion, Grep, ::testing::ValuesIn(FreeSpaceCases()),
                         [](const auto& param) { return std::string(param.param.name); });

class GrepShow : public ::testing::Test {
protected:
    TempDir dir;
};

// A hit inside a row the extended recovery reports names the row and the command that shows
// its bytes; that command marks the freeblock's header and gives what was rebuilt.
TEST_F(GrepShow, AHitInARecoveredRowNamesItAndShowMarksItsBytes) {
    const std::string path = dir.File("notes.db");
    FreeSpaceCases().front().build(path, "UTF-8");
    const CommandResult text = RunCommand({"grep", "-i", "ZANZIBAR", "notes.db"}, dir.path());
    ASSERT_EQ(text.status, 0) << text.err;
    const std::vector<std::string> lines = Lines(text.out);
    ASSERT_EQ(lines.size(), 1u) << text.out;
    EXPECT_EQ(lines[0].rfind("notes.db:main:page 2:offset ", 0), 0u) << lines[0];
    EXPECT_TRUE(Contains(lines[0], ": freeblock of table-leaf page of notes, UTF-8: ")) << lines[0];
    EXPECT_TRUE(Contains(lines[0], "meet at [zanzibar]quokka at nine")) << lines[0];
    const std::string offset =
        NumberAfter(lines[0], ": dbsalvage show notes.db --page 2 --offset ");
    ASSERT_FALSE(offset.empty()) << lines[0];
    EXPECT_TRUE(Contains(lines[0], " (row of notes, rowid ")) << lines[0];
    EXPECT_EQ(lines[0].back(), ')') << lines[0];

    const CommandResult shown =
        RunCommand({"show", "notes.db", "--page", "2", "--offset", offset}, dir.path());
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(Contains(shown.out, "  kind: table-leaf\n  owner: notes\n")) << shown.out;
    EXPECT_TRUE(Contains(shown.out, "freeblock next")) << shown.out;
    EXPECT_TRUE(Contains(shown.out, "freeblock size")) << shown.out;
    EXPECT_TRUE(Contains(shown.out, "rebuilt by the extended recovery: a row of notes"))
        << shown.out;
    // The rebuilt body is marked where its bytes stand in the page.
    const std::string at = NumberAfter(shown.out, "    body             at ");
    ASSERT_FALSE(at.empty()) << shown.out;
    EXPECT_EQ(ReadFileBytes(path).substr(4096 + std::stoul(at), 30),
              "meet at zanzibarquokka at nine");

    // The offset cited is the file's, as recover's rows give it: the same cell by its offset in
    // the page, and an offset outside page 2 refused.
    const std::string inPage = std::to_string(std::stol(offset) - 4096);
    EXPECT_EQ(
        RunCommand({"show", "notes.db", "--page", "2", "--page-offset", inPage}, dir.path()).out,
        shown.out);
    const CommandResult outside =
        RunCommand({"show", "notes.db", "--page", "2", "--offset", "100"}, dir.path());
    EXPECT_NE(outside.status, 0);
    EXPECT_TRUE(Contains(outside.err, "offset 100 is not in that page image")) << outside.err;

    // A database whose name begins with '-' is cited as ./NAME, which show does not take for an
    // option.
    WriteFileBytes(dir.File("-notes.db"), ReadFileBytes(path));
    const CommandResult dashed =
        RunCommand({"grep", "-i", "ZANZIBAR", "--", "-notes.db"}, dir.path());
    ASSERT_EQ(dashed.status, 0) << dashed.err;
    EXPECT_TRUE(Contains(dashed.out, ": dbsalvage show ./-notes.db --page 2 --offset " + offset))
        << dashed.out;
    EXPECT_EQ(
        RunCommand({"show", "./-notes.db", "--page", "2", "--offset", offset}, dir.path()).status,
        0);
}

// show on a live cell: its parts are the record's, each value decoded as the engine stored it;
// without --offset the page's header, pointers and free space; jsonl carries the same.
TEST_F(GrepShow, ShowMarksTheRecordOfALiveCell) {
    const std::string path = dir.File("live.db");
    {
        DbBuilder db(path, 4096);
        db.Exec(
            "CREATE TABLE notes (id INTEGER PRIMARY KEY, title TEXT, stars INTEGER, "
            "score REAL);"
            "INSERT INTO notes VALUES (7, 'groceries', -300, 4.5)");
    }
    const CommandResult page = RunCommand({"show", path, "--page", "2", "--format", "jsonl"});
    ASSERT_EQ(page.status, 0) << page.err;
    EXPECT_TRUE(Contains(page.out, "\"kind\":\"table-leaf\",\"live\":true,\"owner\":\"notes\""))
        << page.out;
    const std::string pointer = NumberAfter(page.out,
                                            "\"part\":\"cell pointer\",\"index\":0,"
                                            "\"page_offset\":8,\"length\":2,\"number\":");
    ASSERT_FALSE(pointer.empty()) << page.out;

    const CommandResult cell = RunCommand({"show", path, "--page", "2", "--page-offset", pointer});
    ASSERT_EQ(cell.status, 0) << cell.err;
    for (const char* part :
         {"rowid                07                       7\n",
          "header length        05                       5\n",
          "serial type 0        00                       0 (NULL)\n",
          "serial type 1        1f                       31 (text of 9 bytes)\n",
          "serial type 2        02                       2 (integer of 2 bytes)\n",
          "serial type 3        07                       7 (real)\n",
          "value 0                                       NULL\n",
          "value 1              67 72 6f 63 65 72 69 65 ... 'groceries'\n",
          "value 2              fe d4                    -300\n",
          "value 3              40 12 00 00 00 00 00 00  4.5\n"}) {
        EXPECT_TRUE(Contains(cell.out, part)) << part << "\n" << cell.out;
    }
    EXPECT_TRUE(Contains(cell.out, "the extended recovery rebuilt no row that begins here"));

    // A page no image has, and an image not named right.
    const CommandResult missing = RunCommand({"show", path, "--page", "9"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(Contains(missing.err, "no such page image")) << missing.err;
    EXPECT_EQ(RunCommand({"show", path, "--page", "2", "--image", "frame7"}).status, 2);
    EXPECT_EQ(RunCommand({"show", path}).status, 2);
}

// A log frame is shown by its number; the page of a freed page says its owner is the freelist.
TEST_F(GrepShow, ShowsALogFrameAndAFreedPage) {
    const std::string wal = dir.File("wal.db");
    FreeSpaceCases()[8].build(wal, "UTF-8");  // the log frame
    const CommandResult frame = RunCommand({"show", wal, "--image", "wal:1"});
    ASSERT_EQ(frame.status, 0) << frame.err;
    EXPECT_TRUE(Contains(frame.out, "in log frame 1 (committed)")) << frame.out;

    const std::string freed = dir.File("freed.db");
    FreeSpaceCases()[5].build(freed, "UTF-8");  // freed pages
    const CommandResult grep = RunCommand({"grep", "--format", "jsonl", kDeletedWord, freed});
    ASSERT_EQ(grep.status, 0) << grep.err;
    std::string pageNo;
    for (const std::string& line : Lines(grep.out)) {
        if (Field(line, "region") == "\"freelist\"") pageNo = Field(line, "page");
    }
    ASSERT_FALSE(pageNo.empty()) << grep.out;
    const CommandResult page = RunCommand({"show", freed, "--page", pageNo});
    ASSERT_EQ(page.status, 0) << page.err;
    EXPECT_TRUE(Contains(page.out, "  owner: freelist\n")) << page.out;
}

TEST_F(GrepShow, RegexAndExitStatuses) {
    const std::string path = dir.File("notes.db");
    FreeSpaceCases().front().build(path, "UTF-8");
    const CommandResult regex = RunCommand({"grep", "--regex", "zan[a-z]+kka", path});
    EXPECT_EQ(regex.status, 0) << regex.err;
    EXPECT_EQ(Lines(regex.out).size(), 1u) << regex.out;
    EXPECT_EQ(RunCommand({"grep", "nothing-like-this", path}).status, 1);
    // An expression that does not compile, and a file that cannot be read.
    const CommandResult bad = RunCommand({"grep", "--regex", "(", path});
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(Contains(bad.err, "regular expression")) << bad.err;
    const CommandResult missing = RunCommand({"grep", kDeletedWord, path, dir.File("none.db")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(Lines(missing.out).size(), 1u) << missing.out;
}

// grep and show only read the evidence: the database, its log and its journal keep their bytes
// and times, and nothing is made beside them.
TEST_F(GrepShow, LeaveTheEvidenceAsItWas) {
    for (const std::size_t which : {std::size_t{8}, std::size_t{9}}) {  // the log, the journal
        const std::string path = dir.File("evidence" + std::to_string(which) + ".db");
        FreeSpaceCases()[which].build(path, "UTF-8");
        std::vector<std::string> files{path};
        for (const std::string& beside : {path + "-wal", path + "-journal"}) {
            if (FileExists(beside)) files.push_back(beside);
        }
        std::vector<std::pair<std::string, FileTimes>> before;
        for (const std::string& file : files) {
            std::string bytes = ReadFileBytes(file);
            before.emplace_back(std::move(bytes), SetTimesLongAgo(file));
        }
        EXPECT_EQ(RunCommand({"grep", kDeletedWord, path}).status, 0);
        EXPECT_EQ(
            RunCommand({"grep", "--regex", "-i", "LIVE.ANARY", path, "--format", "jsonl"}).status,
            1);
        EXPECT_EQ(RunCommand({"show", path, "--page", "2", "--page-offset", "8"}).status, 0);
        EXPECT_EQ(RunCommand({"show", path, "--page", "1"}).status, 0);
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(ReadFileBytes(files[i]), before[i].first) << files[i];
            EXPECT_EQ(TimesOf(files[i]), before[i].second)
                << files[i] << " " << Describe(TimesOf(files[i]));
        }
        EXPECT_FALSE(FileExists(path + "-shm"));
        if (which == 9) {
            EXPECT_FALSE(FileExists(path + "-wal"));
        }
    }
}

}  // namespace

// The html report on a message table with a UNIQUE guid and an index on its body, a third of its
// rows deleted: each index's entries stand in a section headed as that table's index (the
// script moves it after the table's), entries and rows say whether the other was found, and the
// show command line each row carries is one `dbsalvage show` accepts.
TEST_F(GrepShow, TheReportNamesEachIndexsTableAndEachRowsShowLine) {
    const std::string path = dir.File("sms.db");
    {
        DbBuilder db(path);
        db.Exec(
            "CREATE TABLE message(id INTEGER PRIMARY KEY, guid TEXT UNIQUE, body TEXT);"
            "CREATE INDEX message_body ON message(body);"
            "CREATE TABLE handle(id INTEGER PRIMARY KEY, address TEXT);");
        // Indexed values long enough (128 bytes or more of payload) for a freed entry to keep
        // its first serial type.
        for (int i = 0; i < 200; ++i) {
            db.Exec("INSERT INTO message(guid, body) VALUES ('guid-" + std::to_string(i) +
                    "-' || hex(zeroblob(70)), 'body of message " + std::to_string(i) +
                    " ' || hex(zeroblob(60)))");
        }
        db.Exec("INSERT INTO handle(address) VALUES ('+15550100')");
        db.Delete("message", "id % 3 = 0");
        db.Close();
    }
    const std::string report = dir.File("report.html");
    const CommandResult run = RunCommand({"report", "-q", "-o", report, "sms.db"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string html = ReadFileBytes(report);

    // Each section's heading and its rows, in the order the page holds them.
    struct Section {
        std::string heading;
        std::string meta;
        std::string rows;
    };
    std::vector<Section> sections;
    for (std::size_t at = html.find("<section class=\"table\""); at != std::string::npos;
         at = html.find("<section class=\"table\"", at + 1)) {
        const std::size_t meta = html.find("class=\"table-meta\">", at);
        const std::size_t rows = html.find("class=\"table-rows\">", at);
        ASSERT_NE(rows, std::string::npos);
        sections.push_back({html.substr(at, html.find("</h3>", at) - at),
                            html.substr(meta, html.find("</script>", meta) - meta),
                            html.substr(rows, html.find("</script>", rows) - rows)});
    }
    std::size_t indexes = 0;
    bool entryOfRow = false;
    bool indexedRow = false;
    for (const Section& section : sections) {
        SCOPED_TRACE(section.heading);
        const bool index = Contains(section.heading, "sqlite_autoindex_message_1") ||
                           Contains(section.heading, "message_body");
        EXPECT_EQ(Contains(section.heading,
                           "<span class=\"index-of\">index of <span class=\"of-table\">message"
                           "</span></span>"),
                  index);
        EXPECT_TRUE(Contains(section.meta, index ? "\"indexOf\":\"message\"" : "\"indexOf\":null"))
            << section.meta;
        indexes += index ? 1 : 0;
        // Each row ends with its show line and its flags.
        std::size_t shown = 0;
        for (std::size_t at = section.rows.find("\"dbsalvage show "); at != std::string::npos;
             at = section.rows.find("\"dbsalvage show ", at + 1)) {
            const std::size_t end = section.rows.find('"', at + 1);
            const int flags = std::stoi(section.rows.substr(end + 2));
            if (index) entryOfRow = entryOfRow || (flags & 128) != 0;
            if (!index) indexedRow = indexedRow || (flags & 64) != 0;
            // The first row of each section, run as it stands (the path is plain: no quotes).
            if (shown++ > 0) continue;
            std::vector<std::string> args;
            std::istringstream words(section.rows.substr(at + 11, end - at - 11));
            for (std::string word; words >> word;) args.push_back(word);
            ASSERT_GE(args.size(), 4u);
            EXPECT_EQ(args[0], "show");
            EXPECT_EQ(args[1], "sms.db");
            const CommandResult show = RunCommand(args, dir.path());
            EXPECT_EQ(show.status, 0) << show.err;
            EXPECT_TRUE(Contains(show.out, "sms.db page " + args[3])) << show.out;
        }
        // handle lost no row.
        EXPECT_EQ(shown > 0, !Contains(section.heading, ">handle<")) << section.rows;
    }
    EXPECT_EQ(indexes, 2u);
    EXPECT_TRUE(entryOfRow);
    EXPECT_TRUE(indexedRow);
}
