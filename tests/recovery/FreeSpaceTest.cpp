// The bytes no live record holds, as the streaming interface hands them (dbsalvage_free_space),
// and the parts of a page's bytes it marks (dbsalvage_view_page), on databases the engine makes
// with a known word in each kind of free space.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "dbsalvage_stream.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/FreeSpaceFixtures.h"
#include "tests/support/TempDir.h"

namespace {

// ASCII text in a database encoding.
std::string Encoded(const std::string& text, const std::string& encoding) {
    // UTF-8 leaves ASCII as it is. Otherwise each character becomes two bytes: 'A' is 00 41 in
    // UTF-16be and 41 00 in UTF-16le. A name that is none of the three would also come back
    // unchanged.
    if (encoding == "UTF-8") return text;
    std::string out;
    for (const char c : text) {
        if (encoding == "UTF-16be") out.push_back('\0');
        out.push_back(c);
        if (encoding == "UTF-16le") out.push_back('\0');
    }
    return out;
}

// One free range with its own copy of the bytes, so it can still be read after the database handle
// is closed.
struct SeenRange {
    int image;
    int region;
    int live;
    std::int64_t page;
    std::string bytes;
};

// Collects over a whole walk: Keep adds to the same object for every page image it is handed.
struct Seen {
    std::vector<SeenRange> ranges;
    bool ordered = true;  // every image's ranges in page order, apart, inside the page
};

// The visitor for dbsalvage_free_space; the context is the test's Seen. Returning 0 lets the walk
// go on to the next image.
int Keep(void* context, const dbsalvage_page_image* image) {
    Seen& seen = *static_cast<Seen*>(context);
    // Starts again at 0 for each image, so order is checked within one image and not between
    // images.
    std::int64_t end = 0;
    for (std::uint32_t i = 0; i < image->range_count; ++i) {
        const dbsalvage_free_range& range = image->ranges[i];
        // Once false it stays false. Ranges may touch but not overlap: after one ending at 120,
        // the next may start at 120 but not at 119.
        seen.ordered = seen.ordered && range.page_offset >= end && range.length > 0 &&
                       range.page_offset + range.length <= image->size;
        end = range.page_offset + range.length;
        // The copy goes by length, not up to a terminator, since free bytes and UTF-16 text
        // contain zeros.
        seen.ranges.push_back(
            {image->image, range.region, image->live, image->page,
             std::string(reinterpret_cast<const char*>(image->data) + range.page_offset,
                         static_cast<std::size_t>(range.length))});
    }
    return 0;
}

class FreeSpace : public ::testing::TestWithParam<FreeSpaceCase> {
protected:
    TempDir dir;
};

TEST_P(FreeSpace, HoldsTheDeletedWordAndNoLiveRecord) {
    const FreeSpaceCase& situation = GetParam();
    const std::string path = dir.File("case.db");
    situation.build(path, situation.encoding);
    dbsalvage* db = dbsalvage_open(path.c_str());
    // The result of opening is read from the handle, so it has to be checked before the walk uses
    // it.
    ASSERT_EQ(dbsalvage_errcode(db), DBSALVAGE_OK) << dbsalvage_errmsg(db);
    Seen seen;
    ASSERT_EQ(dbsalvage_free_space(db, Keep, &seen), DBSALVAGE_OK) << dbsalvage_errmsg(db);
    dbsalvage_close(db);
    EXPECT_TRUE(seen.ordered);

    const std::string deleted = Encoded(kDeletedWord, situation.encoding);
    const std::string live = Encoded(kLiveWord, situation.encoding);
    bool found = false;
    for (const SeenRange& range : seen.ranges) {
        const bool holds = range.bytes.find(deleted) != std::string::npos;
        // One single range must have the word, the expected image and the expected region. The
        // word turning up elsewhere as well is no failure.
        found =
            found || (holds && dbsalvage_image_name(range.image) == std::string(situation.image) &&
                      dbsalvage_region_name(range.region) == std::string(situation.region));
        // Checked on every range of every image, not just the expected region: a live word
        // anywhere means that bytes of a live record were handed out as free.
        EXPECT_EQ(range.bytes.find(live), std::string::npos)
            << "page " << range.page << " " << dbsalvage_image_name(range.image) << " "
            << dbsalvage_region_name(range.region);
    }
    EXPECT_TRUE(found) << "no " << situation.region << " of " << situation.image
                       << " holds the deleted word";
}

// The case's name becomes part of the test's name, so it must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryRegion, FreeSpace, ::testing::ValuesIn(FreeSpaceCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// A stop asked by the visitor ends the walk.
TEST(FreeSpaceWalk, StopsWhenTheVisitorAsks) {
    TempDir dir;
    const std::string path = dir.File("stop.db");
    FreeSpaceCases().front().build(path, "UTF-8");
    dbsalvage* db = dbsalvage_open(path.c_str());
    int calls = 0;
    EXPECT_EQ(dbsalvage_free_space(
                  db,
                  [](void* context, const dbsalvage_page_image*) {
                      // A lambda passed as a plain function pointer cannot capture, so the counter
                      // comes in through the context.
                      ++*static_cast<int*>(context);
                      return 1;
                  },
                  &calls),
              DBSALVAGE_INTERRUPTED);
    // A walk that ignored the visitor's answer could still return the right code; the count shows
    // that no second image was handed over.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(dbsalvage_free_space(db, nullptr, nullptr), DBSALVAGE_MISUSE);
    dbsalvage_close(db);
}

// A copy of what one dbsalvage_view_page call reports. The kind stays -1 until KeepView has run.
struct View {
    std::string bytes;
    std::vector<dbsalvage_part> parts;
    int kind = -1;
    std::string owner;
};

void KeepView(void* context, const dbsalvage_page_image* image, uint32_t count,
              const dbsalvage_part* parts) {
    View& view = *static_cast<View*>(context);
    // The whole page is kept, so a part's page_offset indexes these bytes directly.
    view.bytes.assign(reinterpret_cast<const char*>(image->data), image->size);
    view.parts.assign(parts, parts + count);
    view.kind = image->page_kind;
    view.owner = image->owner;
}

// Keeps the order in which the parts were reported and gives an empty list when there are none;
// callers check the size or use at(0), which throws instead of reading past the end.
std::vector<dbsalvage_part> OfKind(const View& view, int kind) {
    std::vector<dbsalvage_part> parts;
    for (const dbsalvage_part& part : view.parts) {
        if (part.kind == kind) parts.push_back(part);
    }
    return parts;
}

// The parts of a live cell are its record's: the payload length and rowid the cell holds, one
// serial type per column, each value's bytes where the types put them.
TEST(PageView, MarksTheRecordOfALiveCell) {
    TempDir dir;
    const std::string path = dir.File("notes.db");
    {
        // The builder goes out of scope before the file is opened for salvage. The page size
        // matters below, where offset 4096 must lie just outside the page.
        DbBuilder db(path, 4096);
        db.Exec(
            "CREATE TABLE notes (id INTEGER PRIMARY KEY, title TEXT, stars INTEGER);"
            "INSERT INTO notes VALUES (7, 'groceries', 300)");
    }
    dbsalvage* db = dbsalvage_open(path.c_str());
    View page;
    // Page 1 holds the schema, so the only table has its root on page 2. With -1 the page's own
    // parts are marked, not those of one cell.
    ASSERT_EQ(dbsalvage_view_page(db, DBSALVAGE_IMAGE_MAIN, 0, 2, -1, KeepView, &page),
              DBSALVAGE_OK);
    EXPECT_EQ(page.kind, DBSALVAGE_PAGE_TABLE_LEAF);
    EXPECT_EQ(page.owner, "notes");
    const std::vector<dbsalvage_part> pointers = OfKind(page, DBSALVAGE_PART_CELL_POINTER);
    ASSERT_EQ(pointers.size(), 1u);
    ASSERT_EQ(OfKind(page, DBSALVAGE_PART_PAGE_TYPE).at(0).number, 13);

    View cell;
    // The cell pointer's number is the cell's offset in the page, which is what the call takes to
    // pick that cell.
    ASSERT_EQ(
        dbsalvage_view_page(db, DBSALVAGE_IMAGE_MAIN, 0, 2, pointers[0].number, KeepView, &cell),
        DBSALVAGE_OK);
    EXPECT_EQ(OfKind(cell, DBSALVAGE_PART_ROWID).at(0).number, 7);
    const std::vector<dbsalvage_part> types = OfKind(cell, DBSALVAGE_PART_SERIAL_TYPE);
    ASSERT_EQ(types.size(), 3u);
    EXPECT_EQ(types[0].number, 0);           // the rowid alias, stored as NULL
    EXPECT_EQ(types[1].number, 13 + 2 * 9);  // a text of 9 bytes
    // 300 is too large for one signed byte, whose limit is 127.
    EXPECT_EQ(types[2].number, 2);           // a 2-byte integer
    const std::vector<dbsalvage_part> values = OfKind(cell, DBSALVAGE_PART_VALUE);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(cell.bytes.substr(static_cast<std::size_t>(values[1].page_offset),
                                static_cast<std::size_t>(values[1].length)),
              "groceries");
    // Integers are stored big-endian: 0x01 0x2c is 1 * 256 + 44 = 300.
    EXPECT_EQ(cell.bytes.substr(static_cast<std::size_t>(values[2].page_offset), 2),
              std::string("\x01\x2c", 2));
    // The payload length counts the header and the values.
    const dbsalvage_part header = OfKind(cell, DBSALVAGE_PART_HEADER_LENGTH).at(0);
    // The header is 4 bytes, its own length byte and three one-byte types, so the payload is 4 + 9
    // + 2 = 15. The NULL takes no bytes and is left out of the sum.
    EXPECT_EQ(OfKind(cell, DBSALVAGE_PART_PAYLOAD_LENGTH).at(0).number,
              header.number + values[1].length + values[2].length);

    EXPECT_EQ(dbsalvage_view_page(db, DBSALVAGE_IMAGE_MAIN, 0, 99, -1, KeepView, &cell),
              DBSALVAGE_NOTFOUND);
    EXPECT_EQ(dbsalvage_view_page(db, DBSALVAGE_IMAGE_WAL, 1, 0, -1, KeepView, &cell),
              DBSALVAGE_NOTFOUND);
    // Valid offsets in this page end at 4095. The page exists, so the answer is misuse and not
    // "not found".
    EXPECT_EQ(dbsalvage_view_page(db, DBSALVAGE_IMAGE_MAIN, 0, 2, 4096, KeepView, &cell),
              DBSALVAGE_MISUSE);
    dbsalvage_close(db);
}

// A freeblock at the offset asked gives its header (next, size) and its bytes; a freelist trunk
// its numbers.
TEST(PageView, MarksAFreeblockAndAFreelistTrunk) {
    TempDir dir;
    const std::string path = dir.File("case.db");
    // Relies on the first case leaving a freeblock with the deleted word on page 2; putting
    // another case first would break this test.
    FreeSpaceCases().front().build(path, "UTF-8");
    dbsalvage* db = dbsalvage_open(path.c_str());
    View page;
    ASSERT_EQ(dbsalvage_view_page(db, DBSALVAGE_IMAGE_MAIN, 0, 2, -1, KeepView, &page),
              DBSALVAGE_OK);
    const std::int64_t first = OfKind(page, DBSALVAGE_PART_FIRST_FREEBLOCK).at(0).number;
    // A first freeblock of 0 means that the page has none, and there would be no offset to ask
    // for.
    ASSERT_GT(first, 0);
    View block;
    ASSERT_EQ(dbsalvage_view_page(db, DBSALVAGE_IMAGE_MAIN, 0, 2, first, KeepView, &block),
              DBSALVAGE_OK);
    ASSERT_EQ(block.parts.size(), 3u);
    EXPECT_EQ(block.parts[0].kind, DBSALVAGE_PART_FREEBLOCK_NEXT);
    EXPECT_EQ(block.parts[1].kind, DBSALVAGE_PART_FREEBLOCK_SIZE);
    EXPECT_EQ(block.parts[2].kind, DBSALVAGE_PART_FREEBLOCK_BYTES);
    // The stored size counts the freeblock's own 4-byte header, two bytes each for next and size:
    // a size of 30 leaves 26 bytes.
    EXPECT_EQ(block.parts[2].length + 4, block.parts[1].number);
    EXPECT_NE(block.bytes
                  .substr(static_cast<std::size_t>(block.parts[2].page_offset),
                          static_cast<std::size_t>(block.parts[2].length))
                  .find(kDeletedWord),
              std::string::npos);
    dbsalvage_close(db);

    const std::string freed = dir.File("freed.db");
    // Picked by position, so a case inserted earlier in the list would change what is built here.
    FreeSpaceCases()[5].build(freed, "UTF-8");  // freed pages
    db = dbsalvage_open(freed.c_str());
    const dbsalvage_info* info = dbsalvage_get_info(db);
    // Page numbers start at 1; 0 here would mean an empty freelist with no trunk to view.
    ASSERT_GT(info->freelist_first_trunk, 0);
    View trunk;
    ASSERT_EQ(dbsalvage_view_page(db, DBSALVAGE_IMAGE_MAIN, 0, info->freelist_first_trunk, -1,
                                  KeepView, &trunk),
              DBSALVAGE_OK);
    EXPECT_EQ(trunk.kind, DBSALVAGE_PAGE_FREELIST_TRUNK);
    const std::vector<dbsalvage_part> count = OfKind(trunk, DBSALVAGE_PART_LEAF_COUNT);
    ASSERT_EQ(count.size(), 1u);
    // The trunk states how many leaves it lists, and one part must be marked for each of them.
    EXPECT_EQ(static_cast<std::int64_t>(OfKind(trunk, DBSALVAGE_PART_LEAF_PAGE).size()),
              count[0].number);
    dbsalvage_close(db);
}

}  // namespace
