// The page walks of the two scanners on sound files: which pages the b-tree walk and the
// freelist trunk walk list, in which order, and in which order the freeblocks of a page and
// the pages of the freelist are searched.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dbfile/DbFile.h"
#include "parser/FreeBlockPagesParser.h"
#include "parser/FreePagesParser.h"
#include "parser/RecordList.h"
#include "platform/WidePath.h"
#include "tests/support/Callbacks.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Session.h"
#include "tests/support/TempDir.h"
#include "tests/support/WalkFixtures.h"

namespace {

using Pages = std::vector<std::int32_t>;

std::wstring Wide(const std::string& path) { return platform::PathBytesToWide(path); }

RecordListPtr NewRecordList() { return RecordListPtr(new DeletedRecordList()); }

// A freelist scanner that records what the page search is handed instead of searching: the
// last byte of the page (the hand-made files below put the page number there), the offset and
// the length.
class SearchRecorder final : public CFreePagesParser {
public:
    using CFreePagesParser::CFreePagesParser;

    struct Search {
        int mark;
        int offset;
        int length;
        bool operator==(const Search& other) const {
            return mark == other.mark && offset == other.offset && length == other.length;
        }
    };

    int ParserUnallocatedSpace(const unsigned char* page, int offset, int length) override {
        searches.push_back({page[pageSize - 1], offset, length});
        return 0;
    }

    std::vector<Search> searches;
};

void PrintTo(const SearchRecorder::Search& search, std::ostream* out) {
    *out << "{page " << search.mark << ", " << search.offset << ", " << search.length << "}";
}

// A freeblock scanner that records every call of slot 4 (freeblock offset) and slot 6 (offset
// and length of the gap) before doing the work of the base class.
class ScanRecorder final : public CFreeBlockPagesParser {
public:
    using CFreeBlockPagesParser::CFreeBlockPagesParser;

    int ParserFreeBlockPayload(std::FILE* file, std::uint16_t offset,
                               const unsigned char* page) override {
        freeBlocks.push_back(offset);
        return CFreeBlockPagesParser::ParserFreeBlockPayload(file, offset, page);
    }
    int ParserUnallocatedSpace(const unsigned char* page, int offset, int length) override {
        gaps.emplace_back(offset, length);
        return CFreeBlockPagesParser::ParserUnallocatedSpace(page, offset, length);
    }

    std::vector<int> freeBlocks;
    std::vector<std::pair<int, int>> gaps;
};

// The freelist files below are hand-made: the engine cannot be told where to put trunks. Their
// first two pages are the engine's (the catalogue on page 1, the root of table t on page 2), so
// the schema reads as usual; every later page is zeros except for its last byte, which holds
// the page number.
constexpr int kPageSize = 512;

std::string HandMadeFreelistFile(const std::string& path, int pageCount) {
    DbBuilder(path, kPageSize).Exec("CREATE TABLE t (n INTEGER, body TEXT);");
    std::string bytes = ReadFileBytes(path);
    if (bytes.size() != PageStart(3, kPageSize)) throw std::runtime_error("unexpected layout");
    bytes.resize(PageStart(pageCount + 1, kPageSize), '\0');
    for (int page = 3; page <= pageCount; ++page) {
        bytes[PageStart(page + 1, kPageSize) - 1] = static_cast<char>(page);
    }
    PutBe(bytes, kHeaderPageCount, 4, static_cast<std::uint32_t>(pageCount));
    return bytes;
}

// Freelist trunk page (big-endian): 0 next trunk, 4 leaf count L, 8 the L leaf numbers.
struct TrunkPage {
    std::int32_t page;
    std::uint32_t next;
    std::vector<std::uint32_t> leaves;
};

void PutTrunk(std::string& bytes, const TrunkPage& trunk) {
    const std::size_t start = PageStart(trunk.page, kPageSize);
    PutBe(bytes, start, 4, trunk.next);
    PutBe(bytes, start + 4, 4, static_cast<std::uint32_t>(trunk.leaves.size()));
    for (std::size_t i = 0; i < trunk.leaves.size(); ++i) {
        PutBe(bytes, start + 8 + 4 * i, 4, trunk.leaves[i]);
    }
}

void PutFreelistHeader(std::string& bytes, std::uint32_t firstTrunk, std::uint32_t pages) {
    PutBe(bytes, kHeaderFirstTrunk, 4, firstTrunk);
    PutBe(bytes, kHeaderFreePageCount, 4, pages);
}

std::vector<std::uint32_t> Numbers(std::uint32_t first, std::uint32_t count) {
    std::vector<std::uint32_t> numbers;
    for (std::uint32_t i = 0; i < count; ++i) numbers.push_back(first + i);
    return numbers;
}

TEST(FreelistWalk, ThreeTrunksAreSearchedLeavesOfTheLastTrunkFirst) {
    const HangGuard guard;
    TempDir dir;
    const std::string path = dir.File("three-trunks.db");
    std::string bytes = HandMadeFreelistFile(path, 16);
    PutTrunk(bytes, {5, 9, {6, 7}});
    PutTrunk(bytes, {9, 14, {10}});
    PutTrunk(bytes, {14, 0, {15, 16}});
    PutFreelistHeader(bytes, 5, 8);
    WriteFileBytes(path, bytes);

    Session owner(path);
    RecordListPtr list = NewRecordList();
    SearchRecorder parser(Wide(path), &owner.inside(), list.get());
    EXPECT_EQ(parser.GetFreeListPages(nullptr, "t", 5, kPageSize), 0);
    EXPECT_EQ(parser.leafPages, (Pages{15, 16, 10, 6, 7}));
    EXPECT_EQ(parser.branchPages, (Pages{5, 9, 14}));

    EXPECT_EQ(parser.ParserPages(), 0);
    std::vector<SearchRecorder::Search> expected;
    for (const int page : {15, 16, 10, 6, 7, 5, 9, 14}) expected.push_back({page, 0, kPageSize});
    EXPECT_EQ(parser.searches, expected);

    // The driver starts the same walk from the header's first trunk page.
    Session host(path);
    host.ScanOne("t");
    ASSERT_EQ(host.Parsers().size(), 2u);
    EXPECT_EQ(host.Parsers()[1]->leafPages, (Pages{15, 16, 10, 6, 7}));
    EXPECT_EQ(host.Parsers()[1]->branchPages, (Pages{5, 9, 14}));
}

struct TrunkCase {
    const char* what;
    std::vector<TrunkPage> trunks;  // the first is page 3, the header's first trunk
    Pages leafPages;
    Pages branchPages;
};

TEST(FreelistWalk, TrunkLimits) {
    const HangGuard guard;
    constexpr int kPages = 8;  // a next-trunk number of 9 is the first page past the end
    const std::vector<std::uint32_t> full = Numbers(1000, kPageSize / 4);
    const Pages fullPages(full.begin(), full.end());
    const TrunkCase cases[] = {
        {"a trunk without leaves is listed alone", {{3, 0, {}}}, {}, {3}},
        {"pageSize / 4 leaves, the array running into the next page, are listed",
         {{3, 0, full}},
         fullPages,
         {3}},
        {"pageSize / 4 + 1 leaves: none is listed",
         {{3, 0, Numbers(1000, kPageSize / 4 + 1)}},
         {},
         {3}},
        {"next trunk on the first page past the end: the chain ends, the leaves stay",
         {{3, 9, {4, 5}}},
         {4, 5},
         {3}},
        {"next trunk far past the end", {{3, 100000, {4, 5}}}, {4, 5}, {3}},
        {"the chain ends behind two trunks: both list their leaves",
         {{3, 6, {4, 5}}, {6, 99, {7}}},
         {7, 4, 5},
         {3, 6}},
        {"the last page of the file is a trunk", {{3, 8, {4}}, {8, 0, {5, 6}}}, {5, 6, 4}, {3, 8}},
    };
    for (const TrunkCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("trunk.db");
        std::string bytes = HandMadeFreelistFile(path, kPages);
        for (const TrunkPage& trunk : c.trunks) PutTrunk(bytes, trunk);
        PutFreelistHeader(bytes, 3, 1);
        WriteFileBytes(path, bytes);

        CFreePagesParser parser(Wide(path), nullptr, nullptr);
        EXPECT_EQ(parser.GetFreeListPages(nullptr, "t", 3, kPageSize), 0);
        EXPECT_EQ(parser.leafPages, c.leafPages);
        EXPECT_EQ(parser.branchPages, c.branchPages);
    }
}

TEST(FreelistWalk, EngineFreelistOfSeveralTrunks) {
    const HangGuard guard;
    TempDir dir;
    const std::string path = dir.File("freelist.db");
    {
        DbBuilder db(path, 512);
        BuildTreeTable(db, 3000);
        db.Delete("t", "n % 25 != 0");
    }
    const std::string bytes = ReadFileBytes(path);
    const std::vector<Trunk> chain = ReadFreelist(bytes, 512);
    ASSERT_GE(chain.size(), 3u);
    const Pages leaves = LeavesLastTrunkFirst(chain);
    EXPECT_EQ(leaves.size() + chain.size(), GetBe(bytes, kHeaderFreePageCount, 4));

    Session host(path);
    host.ScanOne("t");
    ASSERT_EQ(host.Parsers().size(), 2u);
    EXPECT_EQ(host.Parsers()[1]->branchPages, TrunkPages(chain));
    EXPECT_EQ(host.Parsers()[1]->leafPages, leaves);
}

TEST(TableWalk, ListsMatchTheEnginesViewOfTheTree) {
    const HangGuard guard;
    // One row: a leaf root. 60 rows: a root over leaves. 2000 rows: three levels.
    for (const int rows : {1, 60, 2000}) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        TempDir dir;
        const std::string path = dir.File("tree.db");
        std::vector<TreePage> tree;
        {
            DbBuilder db(path, kTreePageSize);
            BuildTreeTable(db, rows);
            tree = EngineTree(db, "t");
        }
        if (tree.empty()) GTEST_SKIP() << "this engine has no dbstat table";
        const TreeLists expected = ListTree(tree);
        if (rows == 2000) {
            ASSERT_TRUE(tree[tree[0].children.front()].interior) << "not three levels deep";
        }

        Session host(path);
        host.ScanOne("t");
        ASSERT_GE(host.Parsers().size(), 1u);
        EXPECT_EQ(host.Parsers()[0]->leafPages, expected.leafPages);
        EXPECT_EQ(host.Parsers()[0]->branchPages, expected.branchPages);
    }
}

TEST(TableWalk, AStopSkipsTheRestOfAPagesCellsButFollowsItsRightMostChild) {
    const HangGuard guard;
    TempDir dir;
    const std::string path = dir.File("tree.db");
    std::vector<TreePage> tree;
    {
        DbBuilder db(path, kTreePageSize);
        BuildTreeTable(db, 2000);
        tree = EngineTree(db, "t");
    }
    if (tree.empty()) GTEST_SKIP() << "this engine has no dbstat table";
    const std::vector<std::size_t>& rootChildren = tree[0].children;
    const std::vector<std::size_t>& firstChildren = tree[rootChildren.front()].children;
    ASSERT_TRUE(tree[rootChildren.front()].interior);
    ASSERT_GE(firstChildren.size(), 3u);

    struct StopCase {
        const char* what;
        int stopOnCall;
        std::vector<std::size_t> lost;  // subtrees the walk leaves out
    };
    // The walk asks the callback before it follows each cell's child. Call 1 is the root's
    // first cell; call 2 the first cell of the root's first child, call 3 its second cell.
    const StopCase cases[] = {
        {"stop at the root's first cell: only its right-most child is walked", 1,
         std::vector<std::size_t>(rootChildren.begin(), rootChildren.end() - 1)},
        {"stop at the second cell of the first interior child", 3,
         std::vector<std::size_t>(firstChildren.begin() + 1, firstChildren.end() - 1)},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TreeLists expected = ListTree(tree, c.lost);
        CountingCallback callback(c.stopOnCall);
        CFreeBlockPagesParser parser(Wide(path), nullptr, nullptr);
        EXPECT_EQ(parser.GetTablePages(&callback, "t", tree[0].page, kTreePageSize), 0);
        EXPECT_EQ(parser.leafPages, expected.leafPages);
        EXPECT_EQ(parser.branchPages, expected.branchPages);
    }
}

TEST(TableWalk, RootPageOneIsScannedAsALeaf) {
    const HangGuard guard;
    TempDir dir;
    const std::string path = dir.File("catalogue.db");
    DbBuilder(path, 4096).Exec("CREATE TABLE t (n INTEGER, body TEXT);");

    Session owner(path);
    RecordListPtr list = NewRecordList();
    ScanRecorder parser(Wide(path), &owner.inside(), list.get());
    EXPECT_EQ(parser.GetTablePages(nullptr, "t", 1, 4096), 0);
    EXPECT_EQ(parser.leafPages, Pages{1});
    EXPECT_TRUE(parser.branchPages.empty());

    // The b-tree header is read at offset 0, over "SQLite format 3": type 'S' (not interior),
    // first freeblock "QL", cell count "it", content-area start "e ".
    LogCapture capture;
    parser.scanFlags |= 15;
    EXPECT_EQ(parser.ParserPages(), 0);
    EXPECT_EQ(parser.freeBlocks, std::vector<int>{0x514C});
    const int gapStart = 8 + 2 * 0x6974;
    EXPECT_EQ(parser.gaps, (std::vector<std::pair<int, int>>{{gapStart, 0x6520 - gapStart}}));
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{
                                      "[CPagePaser] : ParserFreeBlockPayload return for oversize"});
}

TEST(TableWalk, RootsOutsideTheFileCollectNothing) {
    const HangGuard guard;
    TempDir dir;
    const std::string path = dir.File("small.db");
    DbBuilder(path, 1024).Exec("CREATE TABLE t (n INTEGER, body TEXT);");
    const auto pages = static_cast<int>(ReadFileBytes(path).size() / 1024);
    ASSERT_EQ(pages, 2);

    for (const int root : {0, -1, INT_MIN, pages + 1, 1000000, INT_MAX}) {
        SCOPED_TRACE("root page " + std::to_string(root));
        Session owner(path);
        RecordListPtr list = NewRecordList();
        CFreeBlockPagesParser parser(Wide(path), &owner.inside(), list.get());
        parser.tableSql = owner.TableSql("t");
        EXPECT_EQ(parser.GetTablePages(nullptr, "t", root, 1024), 0);
        EXPECT_TRUE(parser.leafPages.empty());
        EXPECT_TRUE(parser.branchPages.empty());
        parser.scanFlags |= 15;
        EXPECT_EQ(parser.ParserPages(), 0);
        EXPECT_EQ(list->tableName.str(), "t");
        EXPECT_EQ(parser.columnNames, (std::vector<std::string>{"n", "body"}));
        EXPECT_TRUE(list->records.empty());
    }
    // The last page of the file is collected.
    CFreeBlockPagesParser parser(Wide(path), nullptr, nullptr);
    parser.GetTablePages(nullptr, "t", pages, 1024);
    EXPECT_EQ(parser.leafPages, Pages{pages});
}

TEST(FreeBlockWalk, TheChainIsWalkedInOrderAndEachRowRecoveredOnce) {
    const HangGuard guard;
    TempDir dir;
    const std::string path = dir.File("freeblocks.db");
    const FreeBlockTable table = BuildFreeBlockTable(path);
    const std::vector<std::uint16_t> chain =
        ReadFreeBlockChain(ReadFileBytes(path), table.pageSize, table.root);
    ASSERT_EQ(chain.size(), 3u);

    Session owner(path);
    RecordListPtr list = NewRecordList();
    ScanRecorder parser(Wide(path), &owner.inside(), list.get());
    parser.tableSql = owner.TableSql("t");
    parser.GetTablePages(nullptr, "t", table.root, table.pageSize);
    parser.scanFlags |= 15;
    parser.ParserPages();
    EXPECT_EQ(parser.freeBlocks, std::vector<int>(chain.begin(), chain.end()));
    for (const std::string& body : table.deletedBodies) {
        EXPECT_EQ(RecordsWithText(*list, body), 1u) << body;
    }
}

}  // namespace
