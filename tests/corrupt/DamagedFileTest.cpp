// Damaged files: databases made by the engine, then a few bytes patched so that child
// pointers, freeblock chains and freelist trunk chains loop, point backwards, leave the page or
// the file, or nest many thousands deep. Every walk must end, read nothing outside a page
// buffer (the sanitizer build checks that) and still recover what the undamaged part holds.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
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
using Offsets = std::vector<int>;

constexpr char kLargeSize[] =
    "[CPagePaser] : ParserFreeBlockPayload return for freeBlockSize large pagesize";

std::wstring Wide(const std::string& path) { return platform::PathBytesToWide(path); }

RecordListPtr NewRecordList() { return RecordListPtr(new DeletedRecordList()); }

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& each : lines) {
        if (each == line) return true;
    }
    return false;
}

// Runs `work` on a thread with a stack of 256 KiB: a walk that nested once per page or per
// freeblock, even with a frame of a few dozen bytes, would overflow it on the deep chains
// below.
void RunOnSmallStack(std::function<void()> work) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, std::size_t{1} << 18), 0);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<std::function<void()>*>(argument))();
        return nullptr;
    };
    const int created = pthread_create(&thread, &attributes, run, &work);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(created, 0);
    pthread_join(thread, nullptr);
}

// A freeblock scanner that records the offset of every freeblock handed to slot 4.
class FreeBlockRecorder final : public CFreeBlockPagesParser {
public:
    using CFreeBlockPagesParser::CFreeBlockPagesParser;

    int ParserFreeBlockPayload(std::FILE* file, std::uint16_t offset,
                               const unsigned char* page) override {
        walked.push_back(offset);
        return CFreeBlockPagesParser::ParserFreeBlockPayload(file, offset, page);
    }

    Offsets walked;
};

// A scanner shaped like an application profile: slot 4 is the signature walk, and slot 5 reads
// four bytes at every position it is asked about, as a profile's signature test does. The
// signature never matches, so every position of every freeblock is tested.
class SignatureWalkRecorder final : public CFreeBlockPagesParser {
public:
    using CFreeBlockPagesParser::CFreeBlockPagesParser;

    int ParserFreeBlockPayload(std::FILE* file, std::uint16_t offset,
                               const unsigned char* page) override {
        walked.push_back(offset);
        return ParserPayloadValuleEx(file, offset, page, 4, 0);
    }
    int CheckRecordHeader(const unsigned char* data, int, int) override {
        static const unsigned char kSignature[4] = {0xFE, 0xED, 0xFA, 0xCE};
        return std::memcmp(data, kSignature, sizeof kSignature) == 0 ? 0 : -1;
    }

    Offsets walked;
};

// Collects and scans table t from `root` with `parser` as the driver does (the CREATE TABLE
// text from its owner's catalogue, scan flags 15).
template <class Parser>
void ScanTable(Parser& parser, std::int32_t root, int pageSize) {
    parser.tableSql = parser.owner->masterTable->GetTableSql("t");
    parser.GetTablePages(nullptr, "t", root, pageSize);
    parser.scanFlags |= 15;
    parser.ParserPages();
}

// One page of a file being patched.
struct PageBytes {
    std::string& bytes;
    std::size_t start;
    std::uint32_t Get(std::size_t offset, int width) const {
        return GetBe(bytes, start + offset, width);
    }
    void Put(std::size_t offset, int width, std::uint32_t value) {
        PutBe(bytes, start + offset, width, value);
    }
    // Offset of the child page number of interior cell `cell`.
    std::size_t ChildOf(std::size_t cell) const { return Get(kInteriorCellPointers + 2 * cell, 2); }
};

// --- Child pointers -----------------------------------------------------------------------

std::uint32_t PageOf(const std::vector<TreePage>& tree, std::size_t i) {
    return static_cast<std::uint32_t>(tree[i].page);
}

struct TreeDamage {
    const char* what;
    // Patches the tree's pages; `page(i)` is the page of tree index i.
    void (*patch)(const std::vector<TreePage>& tree,
                  const std::function<PageBytes(std::size_t)>& page);
    // The subtrees the walk can no longer reach.
    std::vector<std::size_t> (*lost)(const std::vector<TreePage>& tree);
};

TEST(DamagedTable, ChildPointersThatLeadBackEndTheWalk) {
    const HangGuard guard;
    TempDir dir;
    const std::string sound = dir.File("sound.db");
    std::vector<TreePage> tree;
    {
        DbBuilder db(sound, kTreePageSize);
        BuildTreeTable(db, 2000);
        tree = EngineTree(db, "t");
    }
    if (tree.empty()) GTEST_SKIP() << "this engine has no dbstat table";
    const std::size_t first = tree[0].children.front();
    ASSERT_TRUE(tree[first].interior);

    const TreeDamage cases[] = {
        {"the root's first child pointer points to the root",
         [](const std::vector<TreePage>& t, const std::function<PageBytes(std::size_t)>& at) {
             PageBytes root = at(0);
             root.Put(root.ChildOf(0), 4, PageOf(t, 0));
         },
         [](const std::vector<TreePage>& t) { return std::vector<std::size_t>{t[0].children[0]}; }},
        {"the root's right-most child points to the root",
         [](const std::vector<TreePage>& t, const std::function<PageBytes(std::size_t)>& at) {
             at(0).Put(kRightChild, 4, PageOf(t, 0));
         },
         [](const std::vector<TreePage>& t) {
             return std::vector<std::size_t>{t[0].children.back()};
         }},
        {"an interior child's right-most child points back to the root",
         [](const std::vector<TreePage>& t, const std::function<PageBytes(std::size_t)>& at) {
             at(t[0].children[0]).Put(kRightChild, 4, PageOf(t, 0));
         },
         [](const std::vector<TreePage>& t) {
             return std::vector<std::size_t>{t[t[0].children[0]].children.back()};
         }},
        {"an interior child's first cell points to that child itself",
         [](const std::vector<TreePage>& t, const std::function<PageBytes(std::size_t)>& at) {
             PageBytes child = at(t[0].children[0]);
             child.Put(child.ChildOf(0), 4, PageOf(t, t[0].children[0]));
         },
         [](const std::vector<TreePage>& t) {
             return std::vector<std::size_t>{t[t[0].children[0]].children[0]};
         }},
        {"the root's first child pointer names a page whose offset wraps to the root's in 32 bits",
         [](const std::vector<TreePage>& t, const std::function<PageBytes(std::size_t)>& at) {
             PageBytes root = at(0);
             root.Put(root.ChildOf(0), 4, PageOf(t, 0) + (std::uint32_t{1} << 23));
         },
         [](const std::vector<TreePage>& t) { return std::vector<std::size_t>{t[0].children[0]}; }},
        {"the last interior child's right-most child points to the first interior child",
         [](const std::vector<TreePage>& t, const std::function<PageBytes(std::size_t)>& at) {
             at(t[0].children.back()).Put(kRightChild, 4, PageOf(t, t[0].children[0]));
         },
         [](const std::vector<TreePage>& t) {
             return std::vector<std::size_t>{t[t[0].children.back()].children.back()};
         }},
    };
    for (const TreeDamage& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File("damaged.db");
        std::string bytes = ReadFileBytes(sound);
        c.patch(tree, [&](std::size_t i) {
            return PageBytes{bytes, PageStart(tree[i].page, kTreePageSize)};
        });
        WriteFileBytes(path, bytes);
        const TreeLists expected = ListTree(tree, c.lost(tree));

        CFreeBlockPagesParser parser(Wide(path), nullptr, nullptr);
        EXPECT_EQ(parser.GetTablePages(nullptr, "t", tree[0].page, kTreePageSize), 0);
        EXPECT_EQ(parser.leafPages, expected.leafPages);
        EXPECT_EQ(parser.branchPages, expected.branchPages);

        Session host(path);
        host.ScanOne("t");
        EXPECT_EQ(host.Parsers().at(0)->leafPages, expected.leafPages);
        EXPECT_EQ(host.Parsers().at(0)->branchPages, expected.branchPages);
    }
}

// --- Freeblock chains and page headers ---------------------------------------------------

using Chain = std::vector<std::uint16_t>;

struct FreeBlockDamage {
    const char* what;
    void (*patch)(PageBytes& page, const Chain& chain, std::uint32_t pageSize);
    // The freeblock offsets handed to slot 4, in order.
    Offsets (*walked)(const Chain& chain, int pageSize);
    // Chain positions (0 = first freeblock) whose deleted rows come back.
    std::vector<std::size_t> rows;
    // True: each of those rows exactly once, the other deleted rows not at all. False: at least
    // once (a damaged content-area start lets the gap search run over the freeblocks too).
    bool exact;
    bool largeSizeLogged;
};

Offsets All(const Chain& chain, int) { return Offsets(chain.begin(), chain.end()); }

TEST(DamagedFreeBlocks, EveryChainEndsInsideThePage) {
    const HangGuard guard;
    const FreeBlockDamage cases[] = {
        {"a freeblock's next pointer points to itself",
         [](PageBytes& p, const Chain& c, std::uint32_t) { p.Put(c[0], 2, c[0]); },
         [](const Chain& c, int) { return Offsets{c[0]}; },
         {0},
         true,
         false},
        {"the last freeblock points back to the first",
         [](PageBytes& p, const Chain& c, std::uint32_t) { p.Put(c[2], 2, c[0]); },
         All,
         {0, 1, 2},
         true,
         false},
        {"two freeblocks point at each other",
         [](PageBytes& p, const Chain& c, std::uint32_t) { p.Put(c[1], 2, c[0]); },
         [](const Chain& c, int) {
             return Offsets{c[0], c[1]};
         },
         {0, 1},
         true,
         false},
        {"the last freeblock points backwards into the middle of the first",
         [](PageBytes& p, const Chain& c, std::uint32_t) { p.Put(c[2], 2, c[0] + 6u); },
         All,
         {0, 1, 2},
         true,
         false},
        {"the last freeblock points to the page's last byte",
         [](PageBytes& p, const Chain& c, std::uint32_t size) { p.Put(c[2], 2, size - 1u); },
         [](const Chain& c, int size) {
             return Offsets{c[0], c[1], c[2], size - 1};
         },
         {0, 1, 2},
         true,
         false},
        {"the last freeblock points to the page's last two bytes",
         [](PageBytes& p, const Chain& c, std::uint32_t size) { p.Put(c[2], 2, size - 2u); },
         [](const Chain& c, int size) {
             return Offsets{c[0], c[1], c[2], size - 2};
         },
         {0, 1, 2},
         true,
         false},
        {"the last freeblock points to the page's last three bytes",
         [](PageBytes& p, const Chain& c, std::uint32_t size) { p.Put(c[2], 2, size - 3u); },
         [](const Chain& c, int size) {
             return Offsets{c[0], c[1], c[2], size - 3};
         },
         {0, 1, 2},
         true,
         false},
        {"the page's first freeblock is in its last two bytes",
         [](PageBytes& p, const Chain&, std::uint32_t size) {
             p.Put(kFirstFreeBlock, 2, size - 2u);
         },
         [](const Chain&, int size) { return Offsets{size - 2}; },
         {},
         true,
         false},
        {"a freeblock offset beyond the page",
         [](PageBytes& p, const Chain& c, std::uint32_t size) { p.Put(c[0], 2, size + 100u); },
         [](const Chain& c, int size) {
             return Offsets{c[0], size + 100};
         },
         {0},
         true,
         false},
        {"the last freeblock's size runs past the page end, below the page size",
         [](PageBytes& p, const Chain& c, std::uint32_t size) { p.Put(c[2] + 2u, 2, size - 1u); },
         All,
         {0, 1, 2},
         false,
         false},
        {"a freeblock in the page's last four bytes declares 200 bytes",
         [](PageBytes& p, const Chain& c, std::uint32_t size) {
             p.Put(c[2], 2, size - 4u);
             p.Put(size - 4u, 2, 0);
             p.Put(size - 2u, 2, 200);
         },
         [](const Chain& c, int size) {
             return Offsets{c[0], c[1], c[2], size - 4};
         },
         {0, 1, 2},
         false,
         false},
        {"the last freeblock's size equals the page size",
         [](PageBytes& p, const Chain& c, std::uint32_t size) { p.Put(c[2] + 2u, 2, size); },
         All,
         {0, 1},
         true,
         true},
        // The cell shape is then learned from the page header, read as a cell, and the cells
        // rebuilt with it do not line up: only the walk is checked.
        {"content-area start 0",
         [](PageBytes& p, const Chain&, std::uint32_t) { p.Put(kContentStart, 2, 0); },
         All,
         {},
         false,
         false},
        {"content-area start just past the page end",
         [](PageBytes& p, const Chain&, std::uint32_t size) { p.Put(kContentStart, 2, size + 8u); },
         All,
         {0, 1, 2},
         false,
         false},
        {"content-area start 65535",
         [](PageBytes& p, const Chain&, std::uint32_t) { p.Put(kContentStart, 2, 0xFFFF); },
         All,
         {0, 1, 2},
         true,
         false},
        {"cell count 65535",
         [](PageBytes& p, const Chain&, std::uint32_t) { p.Put(kCellCount, 2, 0xFFFF); },
         All,
         {0, 1, 2},
         true,
         false},
    };

    TempDir dir;
    const std::string sound = dir.File("sound.db");
    const FreeBlockTable table = BuildFreeBlockTable(sound);
    const Chain chain = ReadFreeBlockChain(ReadFileBytes(sound), table.pageSize, table.root);
    ASSERT_EQ(chain.size(), 3u);

    for (const FreeBlockDamage& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File("damaged.db");
        std::string bytes = ReadFileBytes(sound);
        PageBytes page{bytes, PageStart(table.root, table.pageSize)};
        c.patch(page, chain, static_cast<std::uint32_t>(table.pageSize));
        WriteFileBytes(path, bytes);
        const Offsets walked = c.walked(chain, table.pageSize);

        const auto checkRows = [&](const DeletedRecordList& list) {
            for (std::size_t i = 0; i < table.deletedBodies.size(); ++i) {
                const std::string& body = table.deletedBodies[i];
                const bool found = std::find(c.rows.begin(), c.rows.end(), i) != c.rows.end();
                const std::size_t count = RecordsWithText(list, body);
                if (c.exact) {
                    EXPECT_EQ(count, found ? 1u : 0u) << body;
                } else {
                    EXPECT_GE(count, found ? 1u : 0u) << body;
                }
            }
        };

        Session owner(path);
        {
            LogCapture capture;
            RecordListPtr list = NewRecordList();
            FreeBlockRecorder parser(Wide(path), &owner.inside(), list.get());
            ScanTable(parser, table.root, table.pageSize);
            EXPECT_EQ(parser.walked, walked);
            checkRows(*list);
            EXPECT_EQ(Contains(capture.Messages(), kLargeSize), c.largeSizeLogged);
        }
        {
            RecordListPtr list = NewRecordList();
            SignatureWalkRecorder parser(Wide(path), &owner.inside(), list.get());
            ScanTable(parser, table.root, table.pageSize);
            EXPECT_EQ(parser.walked, walked) << "signature walk";
        }

        Session host(path);
        checkRows(host.ScanOne("t"));
    }
}

// --- Freelist trunk chains ----------------------------------------------------------------

// Table t with two rows, and the pages of a dropped table `old` of the same columns on the
// freelist: their cells are intact, so the freelist search finds old's rows for t.
struct DroppedTable {
    static constexpr int kPageSize = 512;
    static constexpr int kRows = 1500;
    std::string bytes;
    std::vector<Trunk> chain;
};

DroppedTable BuildDroppedTable(const std::string& path) {
    {
        DbBuilder db(path, DroppedTable::kPageSize);
        db.Exec(
            "CREATE TABLE t (n INTEGER, body TEXT);"
            "CREATE TABLE old (n INTEGER, body TEXT);"
            "INSERT INTO t VALUES (1, 'kept one'), (2, 'kept two');");
        db.Exec("BEGIN;");
        for (int n = 1; n <= DroppedTable::kRows; ++n) {
            db.Exec("INSERT INTO old VALUES (" + std::to_string(n) + ", '" + BodyText(n, 100) +
                    "');");
        }
        db.Exec("COMMIT; DROP TABLE old;");
    }
    DroppedTable table;
    table.bytes = ReadFileBytes(path);
    table.chain = ReadFreelist(table.bytes, DroppedTable::kPageSize);
    return table;
}

// A freelist scanner that notes the texts of the rows each search of a page recovers, one
// entry per page searched.
class PageRowsRecorder final : public CFreePagesParser {
public:
    using CFreePagesParser::CFreePagesParser;

    int ParserUnallocatedSpace(const unsigned char* page, int offset, int length) override {
        const std::size_t before = recordList->records.size();
        const int result = CFreePagesParser::ParserUnallocatedSpace(page, offset, length);
        std::vector<std::string> texts;
        for (std::size_t i = before; i < recordList->records.size(); ++i) {
            for (const RecordField* field : recordList->records[i]->fields) {
                const std::string text(
                    reinterpret_cast<const char*>(field->data),
                    field->data != nullptr ? static_cast<std::size_t>(field->length) : 0);
                if (text.rfind("body-", 0) == 0) texts.push_back(text);
            }
        }
        searched.push_back(texts);
        return result;
    }

    std::vector<std::vector<std::string>> searched;
};

// The texts of old's rows that the search of each freelist leaf of the sound file recovers.
std::map<std::int32_t, std::vector<std::string>> RowsPerLeaf(const std::string& path) {
    Session owner(path);
    RecordListPtr list = NewRecordList();
    PageRowsRecorder parser(Wide(path), &owner.inside(), list.get());
    parser.tableSql = owner.TableSql("t");
    parser.GetFreeListPages(nullptr, "t",
                            static_cast<std::int32_t>(owner.inside().GetFreeListTrunkPage()),
                            DroppedTable::kPageSize);
    parser.ParserPages();
    // Every page of the sound freelist lies in the file, so each is searched once, in list
    // order, leaves first.
    std::map<std::int32_t, std::vector<std::string>> rows;
    for (std::size_t i = 0; i < parser.leafPages.size() && i < parser.searched.size(); ++i) {
        rows[parser.leafPages[i]] = parser.searched[i];
    }
    return rows;
}

struct TrunkDamage {
    const char* what;
    void (*patch)(std::string& bytes, const std::vector<Trunk>& chain);
    // The chain as the walk should see it.
    std::vector<Trunk> (*seen)(std::vector<Trunk> chain);
};

void PutNext(std::string& bytes, std::int32_t trunk, std::int64_t next) {
    PutBe(bytes, PageStart(trunk, DroppedTable::kPageSize), 4, static_cast<std::uint32_t>(next));
}
void PutLeafCount(std::string& bytes, std::int32_t trunk, std::uint32_t count) {
    PutBe(bytes, PageStart(trunk, DroppedTable::kPageSize) + 4, 4, count);
}
std::vector<Trunk> FirstTrunkOnly(std::vector<Trunk> chain) { return {chain[0]}; }
std::vector<Trunk> SecondTrunkWithoutLeaves(std::vector<Trunk> chain) {
    chain[1].leaves.clear();
    return chain;
}

TEST(DamagedFreelist, TrunkChainsThatCycleOrRunOffTheFileEnd) {
    const HangGuard guard;
    const TrunkDamage cases[] = {
        {"the first trunk points to itself",
         [](std::string& b, const std::vector<Trunk>& c) { PutNext(b, c[0].page, c[0].page); },
         FirstTrunkOnly},
        {"the second trunk points back to the first",
         [](std::string& b, const std::vector<Trunk>& c) { PutNext(b, c[1].page, c[0].page); },
         [](std::vector<Trunk> c) {
             return std::vector<Trunk>{c[0], c[1]};
         }},
        {"the last trunk points back to the first",
         [](std::string& b, const std::vector<Trunk>& c) { PutNext(b, c.back().page, c[0].page); },
         [](std::vector<Trunk> c) { return c; }},
        {"the first trunk's next number is 0xFFFFFFFF",
         [](std::string& b, const std::vector<Trunk>& c) { PutNext(b, c[0].page, 0xFFFFFFFF); },
         FirstTrunkOnly},
        {"the first trunk's next number is 0x80000000",
         [](std::string& b, const std::vector<Trunk>& c) { PutNext(b, c[0].page, 0x80000000); },
         FirstTrunkOnly},
        {"the first trunk's next number is the first page past the end",
         [](std::string& b, const std::vector<Trunk>& c) {
             PutNext(b, c[0].page,
                     static_cast<std::uint32_t>(b.size() / DroppedTable::kPageSize + 1));
         },
         FirstTrunkOnly},
        {"the second trunk's leaf count is 0xFFFFFFFF",
         [](std::string& b, const std::vector<Trunk>& c) {
             PutLeafCount(b, c[1].page, 0xFFFFFFFF);
         },
         SecondTrunkWithoutLeaves},
        {"the second trunk's leaf count is 0x80000000",
         [](std::string& b, const std::vector<Trunk>& c) {
             PutLeafCount(b, c[1].page, 0x80000000);
         },
         SecondTrunkWithoutLeaves},
        {"the second trunk's leaf count is 0x40000001 (four times it wraps to 4)",
         [](std::string& b, const std::vector<Trunk>& c) {
             PutLeafCount(b, c[1].page, 0x40000001);
         },
         SecondTrunkWithoutLeaves},
    };

    TempDir dir;
    const std::string sound = dir.File("sound.db");
    const DroppedTable table = BuildDroppedTable(sound);
    ASSERT_GE(table.chain.size(), 3u);
    const std::map<std::int32_t, std::vector<std::string>> soundRows = RowsPerLeaf(sound);

    for (const TrunkDamage& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File("damaged.db");
        std::string bytes = table.bytes;
        c.patch(bytes, table.chain);
        WriteFileBytes(path, bytes);
        const std::vector<Trunk> seen = c.seen(table.chain);
        const Pages leaves = LeavesLastTrunkFirst(seen);

        CFreePagesParser parser(Wide(path), nullptr, nullptr);
        EXPECT_EQ(
            parser.GetFreeListPages(nullptr, "t", table.chain[0].page, DroppedTable::kPageSize), 0);
        EXPECT_EQ(parser.leafPages, leaves);
        EXPECT_EQ(parser.branchPages, TrunkPages(seen));

        Session host(path);
        const DeletedRecordList& list = host.ScanOne("t");
        ASSERT_EQ(host.Parsers().size(), 2u);
        EXPECT_EQ(host.Parsers()[1]->leafPages, leaves);
        EXPECT_EQ(host.Parsers()[1]->branchPages, TrunkPages(seen));
        // The rows the sound file gives from the leaves still listed come back.
        std::size_t checked = 0;
        for (const std::int32_t leaf : leaves) {
            for (const std::string& body : soundRows.at(leaf)) {
                EXPECT_GE(RecordsWithText(list, body), 1u) << body << " on page " << leaf;
                ++checked;
            }
        }
        EXPECT_GT(checked, 0u);
    }
}

TEST(DamagedFreelist, FirstTrunkNumbersInTheHeader) {
    const HangGuard guard;
    struct HeaderCase {
        const char* what;
        std::uint32_t firstTrunk;  // 0: the first page past the end of the file
        bool freelistPhase;
    };
    const HeaderCase cases[] = {
        {"0xFFFFFFFF reads as -1: no freelist phase", 0xFFFFFFFF, false},
        {"0x80000000 reads as negative: no freelist phase", 0x80000000, false},
        {"the first page past the end", 0, true},
        {"0x7FFFFFFF", 0x7FFFFFFF, true},
        {"a page whose offset wraps to page 3's in 32 bits", 3 + (std::uint32_t{1} << 23), true},
    };
    TempDir dir;
    const std::string sound = dir.File("sound.db");
    const DroppedTable table = BuildDroppedTable(sound);
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File("damaged.db");
        std::string bytes = table.bytes;
        const std::uint32_t firstTrunk =
            c.firstTrunk != 0
                ? c.firstTrunk
                : static_cast<std::uint32_t>(bytes.size() / DroppedTable::kPageSize + 1);
        PutBe(bytes, kHeaderFirstTrunk, 4, firstTrunk);
        WriteFileBytes(path, bytes);

        CFreePagesParser parser(Wide(path), nullptr, nullptr);
        EXPECT_EQ(parser.GetFreeListPages(nullptr, "t", static_cast<std::int32_t>(firstTrunk),
                                          DroppedTable::kPageSize),
                  0);
        EXPECT_TRUE(parser.leafPages.empty());
        EXPECT_TRUE(parser.branchPages.empty());

        Session host(path);
        const DeletedRecordList& list = host.ScanOne("t");
        EXPECT_EQ(host.Parsers().size(), c.freelistPhase ? 2u : 1u);
        if (c.freelistPhase) {
            EXPECT_TRUE(host.Parsers()[1]->leafPages.empty());
            EXPECT_TRUE(host.Parsers()[1]->branchPages.empty());
        }
        EXPECT_EQ(RecordsWithText(list, BodyText(1, 100)), 0u);
    }
}

// --- Deep chains ----------------------------------------------------------------------------

constexpr int kDepth = 20000;

TEST(DeepChains, ABTreeTwentyThousandLevelsDeep) {
    const HangGuard guard;
    // Page 2, the root of t, becomes an interior page without cells whose right-most child is
    // page 3, and so on down to page kDepth + 1; the engine's leaf, with its freeblocks, is
    // moved to the bottom.
    TempDir dir;
    const std::string path = dir.File("deep-tree.db");
    const FreeBlockTable table = BuildFreeBlockTable(path, 512);
    ASSERT_EQ(table.root, 2);
    std::string bytes = ReadFileBytes(path);
    const std::string leaf = bytes.substr(PageStart(2, 512), 512);
    bytes.resize(PageStart(kDepth + 2, 512), '\0');
    bytes.replace(PageStart(kDepth + 1, 512), 512, leaf);
    Pages interior;
    for (std::int32_t pageNo = 2; pageNo <= kDepth; ++pageNo) {
        bytes.replace(PageStart(pageNo, 512), 512, 512, '\0');
        PageBytes page{bytes, PageStart(pageNo, 512)};
        page.Put(0, 1, 5);
        page.Put(kFirstFreeBlock, 2, 0);
        page.Put(kCellCount, 2, 0);
        page.Put(kContentStart, 2, 512);
        page.Put(kRightChild, 4, static_cast<std::uint32_t>(pageNo + 1));
        interior.push_back(pageNo);
    }
    PutBe(bytes, kHeaderPageCount, 4, kDepth + 1);
    WriteFileBytes(path, bytes);

    // The catalogue is read by the engine before; the scan runs on the small stack.
    Session host(path);
    const DeletedRecordList* list = nullptr;
    RunOnSmallStack([&] { list = &host.ScanOne("t"); });
    ASSERT_NE(list, nullptr);
    ASSERT_GE(host.Parsers().size(), 1u);
    EXPECT_EQ(host.Parsers()[0]->leafPages, Pages{kDepth + 1});
    EXPECT_EQ(host.Parsers()[0]->branchPages, interior);
    for (const std::string& body : table.deletedBodies) {
        EXPECT_EQ(RecordsWithText(*list, body), 1u) << body;
    }
}

TEST(DeepChains, AFreelistOfTwentyThousandTrunks) {
    const HangGuard guard;
    // Trunks on pages 3 to kDepth + 2, each pointing to the next. The first lists a leaf past
    // the end of the file, the last lists a copy of t's root leaf, whose live cells the
    // freelist search then finds.
    TempDir dir;
    const std::string path = dir.File("deep-freelist.db");
    const FreeBlockTable table = BuildFreeBlockTable(path, 512);
    std::string bytes = ReadFileBytes(path);
    const std::int32_t copy = kDepth + 3;
    const std::string leaf = bytes.substr(PageStart(table.root, 512), 512);
    bytes.resize(PageStart(copy + 1, 512), '\0');
    bytes.replace(PageStart(copy, 512), 512, leaf);
    Pages trunks;
    for (std::int32_t trunk = 3; trunk <= kDepth + 2; ++trunk) {
        const std::size_t start = PageStart(trunk, 512);
        const bool last = trunk == kDepth + 2;
        PutBe(bytes, start, 4, last ? 0u : static_cast<std::uint32_t>(trunk + 1));
        if (trunk == 3 || last) {
            PutBe(bytes, start + 4, 4, 1);
            PutBe(bytes, start + 8, 4, static_cast<std::uint32_t>(last ? copy : copy + 1));
        }
        trunks.push_back(trunk);
    }
    PutBe(bytes, kHeaderPageCount, 4, static_cast<std::uint32_t>(copy));
    PutBe(bytes, kHeaderFirstTrunk, 4, 3);
    PutBe(bytes, kHeaderFreePageCount, 4, static_cast<std::uint32_t>(kDepth + 2));
    WriteFileBytes(path, bytes);

    Session host(path);
    const DeletedRecordList* list = nullptr;
    RunOnSmallStack([&] { list = &host.ScanOne("t"); });
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(host.Parsers().size(), 2u);
    EXPECT_EQ(host.Parsers()[1]->leafPages, (Pages{copy, copy + 1}));
    EXPECT_EQ(host.Parsers()[1]->branchPages, trunks);
    for (const std::string& body : table.liveBodies) {
        EXPECT_GE(RecordsWithText(*list, body), 1u) << body;
    }
}

TEST(DeepChains, AFreeblockChainAcrossAWholePage) {
    const HangGuard guard;
    // A 65536-byte page whose space after the live cells' pointers is one chain of 4-byte
    // freeblocks, each pointing to the next: 16000 and more links.
    TempDir dir;
    const std::string path = dir.File("long-chain.db");
    const FreeBlockTable table = BuildFreeBlockTable(path, 65536);
    std::string bytes = ReadFileBytes(path);
    PageBytes page{bytes, PageStart(table.root, 65536)};
    const std::uint32_t contentStart = page.Get(kContentStart, 2);
    Offsets chain;
    for (std::uint32_t offset = 64; offset + 4 <= contentStart; offset += 4) {
        const bool last = offset + 8 > contentStart;
        page.Put(offset, 2, last ? 0 : offset + 4);
        page.Put(offset + 2, 2, 4);
        chain.push_back(static_cast<int>(offset));
    }
    page.Put(kFirstFreeBlock, 2, 64);
    page.Put(kContentStart, 2, 64);  // the chain lies in the content area
    WriteFileBytes(path, bytes);
    ASSERT_GT(chain.size(), 16000u);

    Session owner(path);
    RecordListPtr list = NewRecordList();
    FreeBlockRecorder parser(Wide(path), &owner.inside(), list.get());
    RunOnSmallStack([&] { ScanTable(parser, table.root, 65536); });
    EXPECT_EQ(parser.walked, chain);

    Session host(path);
    RunOnSmallStack([&] { host.ScanOne("t"); });
}

}  // namespace

namespace {

// An interior page claiming more cells than its cell-pointer array has room for: the
// callback is asked before each cell that fits and once more for the first that does not,
// then the walk goes on with the right-most child.
TEST(DamagedTable, ACellCountPastThePageAsksTheCallbackOnceMore) {
    TempDir dir;
    const std::string path = dir.File("cells.db");
    std::string bytes(2 * 512, '\0');
    std::string& file = bytes;
    file[512] = 5;         // page 2: interior table page
    file[512 + 3] = 0x01;  // 300 cells; pointers of 0 lead to the header
    file[512 + 4] = 0x2C;  // bytes, a child number far past the file end
    WriteFileBytes(path, bytes);

    CountingCallback callback;
    auto list = NewRecordList();
    CFreeBlockPagesParser parser(Wide(path), nullptr, list.get());
    EXPECT_EQ(parser.GetTablePages(&callback, "t", 2, 512), 0);
    EXPECT_EQ(callback.calls, 251);  // cells 0..249 fit below offset 512; cell 250 does not
    EXPECT_EQ(parser.branchPages, std::vector<std::int32_t>{2});
    EXPECT_TRUE(parser.leafPages.empty());
}

}  // namespace
