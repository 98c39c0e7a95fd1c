// Helpers for the page-walk tests: reading and patching the big-endian fields of a database
// file, the freelist and freeblock chains as the file stores them, the engine's own view of a
// table's b-tree, and one host session run through the public interface.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "DbFileClassFactory.h"
#include "DeletedRecord.h"
#include "IDbFileClass.h"
#include "dbfile/DbFile.h"
#include "platform/WidePath.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/TempDir.h"

// Ends the test program when a test has not finished within a minute, far beyond what any
// walk over these small files takes: a walk that never ends shows up as a failed run naming
// the test, not as a run that waits for ctest's own timeout.
class HangGuard {
public:
    HangGuard() : watcher_([this] { Watch(); }) {}
    ~HangGuard() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        finished_.notify_one();
        watcher_.join();
    }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    void Watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!finished_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) {
            std::fprintf(stderr, "a page walk did not end within 60 seconds\n");
            std::abort();
        }
    }

    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    std::thread watcher_;  // last: starts once the members it uses exist
};

// Database header fields (big-endian):
//  16  2  page size (1 means 65536)
//  28  4  size of the database in pages
//  32  4  first freelist trunk page, 0 for none
//  36  4  number of freelist pages
constexpr std::size_t kHeaderPageCount = 28;
constexpr std::size_t kHeaderFirstTrunk = 32;
constexpr std::size_t kHeaderFreePageCount = 36;

// b-tree page header fields, at offset 0 of a page (100 on page 1):
//   0  1  page type (2, 5 interior; 10, 13 leaf)
//   1  2  first freeblock
//   3  2  number of cells
//   5  2  start of the cell content area
//   8  4  right-most child (interior pages)
// The cell-pointer array follows at 8 (leaf) or 12 (interior).
constexpr std::size_t kFirstFreeBlock = 1;
constexpr std::size_t kCellCount = 3;
constexpr std::size_t kContentStart = 5;
constexpr std::size_t kRightChild = 8;
constexpr std::size_t kInteriorCellPointers = 12;

// Byte offset of page `pageNo` (from 1) in the file.
inline std::size_t PageStart(std::int64_t pageNo, int pageSize) {
    return static_cast<std::size_t>((pageNo - 1) * pageSize);
}

// The `width`-byte big-endian number at `offset`; bytes past the end read as 0.
inline std::uint32_t GetBe(const std::string& bytes, std::size_t offset, int width) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
        const std::size_t at = offset + static_cast<std::size_t>(i);
        value = value << 8 | (at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0u);
    }
    return value;
}

inline void PutBe(std::string& bytes, std::size_t offset, int width, std::uint32_t value) {
    if (offset + static_cast<std::size_t>(width) > bytes.size()) {
        throw std::out_of_range("patch outside the file");
    }
    for (int i = width - 1; i >= 0; --i, value >>= 8) {
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
    }
}

// Reads the file, changes `width` bytes at `offset`, writes it back.
inline void PatchFile(const std::string& path, std::size_t offset, int width, std::uint32_t value) {
    std::string bytes = ReadFileBytes(path);
    PutBe(bytes, offset, width, value);
    WriteFileBytes(path, bytes);
}

// One freelist trunk page as the file stores it.
struct Trunk {
    std::int32_t page = 0;
    std::uint32_t next = 0;
    std::vector<std::int32_t> leaves;
};

// The freelist of a sound file, from the header's first trunk page to the trunk whose next
// number is 0.
inline std::vector<Trunk> ReadFreelist(const std::string& bytes, int pageSize) {
    std::vector<Trunk> chain;
    for (std::uint32_t page = GetBe(bytes, kHeaderFirstTrunk, 4); page != 0;) {
        const std::size_t start = PageStart(page, pageSize);
        if (start + static_cast<std::size_t>(pageSize) > bytes.size() || chain.size() > 100000) {
            throw std::runtime_error("freelist chain leaves the file");
        }
        Trunk trunk;
        trunk.page = static_cast<std::int32_t>(page);
        trunk.next = GetBe(bytes, start, 4);
        const std::uint32_t count = GetBe(bytes, start + 4, 4);
        for (std::uint32_t i = 0; i < count; ++i) {
            trunk.leaves.push_back(static_cast<std::int32_t>(GetBe(bytes, start + 8 + 4 * i, 4)));
        }
        chain.push_back(trunk);
        page = trunk.next;
    }
    return chain;
}

// Leaves in the order the freelist scanner lists them: those of the last trunk first, each
// trunk's leaves in stored order.
inline std::vector<std::int32_t> LeavesLastTrunkFirst(const std::vector<Trunk>& chain) {
    std::vector<std::int32_t> leaves;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        leaves.insert(leaves.end(), it->leaves.begin(), it->leaves.end());
    }
    return leaves;
}

inline std::vector<std::int32_t> TrunkPages(const std::vector<Trunk>& chain) {
    std::vector<std::int32_t> pages;
    for (const Trunk& trunk : chain) pages.push_back(trunk.page);
    return pages;
}

// Offsets of the freeblocks of page `pageNo` (not page 1) of a sound file, in chain order.
inline std::vector<std::uint16_t> ReadFreeBlockChain(const std::string& bytes, int pageSize,
                                                     std::int32_t pageNo) {
    const std::size_t start = PageStart(pageNo, pageSize);
    std::vector<std::uint16_t> chain;
    for (auto offset = static_cast<std::uint16_t>(GetBe(bytes, start + kFirstFreeBlock, 2));
         offset != 0 && chain.size() < 10000;
         offset = static_cast<std::uint16_t>(GetBe(bytes, start + offset, 2))) {
        chain.push_back(offset);
    }
    return chain;
}

// One page of a table b-tree as the engine sees it.
struct TreePage {
    std::int32_t page = 0;
    bool interior = false;
    std::vector<std::size_t> children;  // indexes into the tree, in cell order, right-most last
};

// The b-tree of table `name` read through the engine's dbstat table, pages in pre-order (the
// root at index 0). Empty when this engine has no dbstat.
inline std::vector<TreePage> EngineTree(DbBuilder& db, const std::string& name) {
    std::vector<SqlRow> rows;
    try {
        rows = db.Query("SELECT path, pageno, pagetype FROM dbstat WHERE name = '" + name +
                        "' AND pagetype IN ('internal', 'leaf') ORDER BY path");
    } catch (const std::exception&) {
        return {};
    }
    // A path is "/" for the root and one "xxx/" per level below it, each the child's index in
    // its parent (cell order, the right-most child last); sorted, they are in pre-order.
    std::vector<TreePage> tree;
    std::vector<std::size_t> open;  // the path from the root to the last page read
    for (const SqlRow& row : rows) {
        const std::string& path = row.values[0].bytes;
        std::size_t depth = 0;
        for (const char c : path) depth += c == '/' ? 1 : 0;
        TreePage page;
        page.page = static_cast<std::int32_t>(row.values[1].integer);
        page.interior = row.values[2].bytes == "internal";
        open.resize(depth - 1);
        if (!open.empty()) tree[open.back()].children.push_back(tree.size());
        open.push_back(tree.size());
        tree.push_back(page);
    }
    return tree;
}

// Leaf and interior pages of `tree` in the order the b-tree walk lists them (leaves left to
// right, interior pages in pre-order), leaving out the subtrees whose root has an index in
// `lost`.
struct TreeLists {
    std::vector<std::int32_t> leafPages;
    std::vector<std::int32_t> branchPages;
};
inline void ListTree(const std::vector<TreePage>& tree, std::size_t at,
                     const std::vector<std::size_t>& lost, TreeLists& lists) {
    for (const std::size_t gone : lost) {
        if (gone == at) return;
    }
    if (!tree[at].interior) {
        lists.leafPages.push_back(tree[at].page);
        return;
    }
    lists.branchPages.push_back(tree[at].page);
    for (const std::size_t child : tree[at].children) ListTree(tree, child, lost, lists);
}
inline TreeLists ListTree(const std::vector<TreePage>& tree,
                          const std::vector<std::size_t>& lost = {}) {
    TreeLists lists;
    if (!tree.empty()) ListTree(tree, 0, lost, lists);
    return lists;
}

// Number of records of `list` with a field that holds exactly `text`.
inline std::size_t RecordsWithText(const DeletedRecordList& list, const std::string& text) {
    std::size_t count = 0;
    for (const DeletedRecord* record : list.records) {
        for (const RecordField* field : record->fields) {
            if (field->data != nullptr && static_cast<std::size_t>(field->length) == text.size() &&
                std::memcmp(field->data, text.data(), text.size()) == 0) {
                ++count;
                break;
            }
        }
    }
    return count;
}

// The text stored in row `n` of the test tables: unique, `size` bytes long.
inline std::string BodyText(int n, std::size_t size) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "body-%05d-", n);
    std::string text(prefix);
    text.resize(size, 'x');
    return text;
}

// Table t (n INTEGER, body TEXT) of ten short rows on its root page, a leaf, with rows 2, 4
// and 6 deleted: the page holds three separate freeblocks, the one of row 6 first in the chain
// (lowest offset), that of row 2 last.
struct FreeBlockTable {
    int pageSize = 0;
    std::int32_t root = 0;
    std::vector<std::string> deletedBodies;  // rows 6, 4, 2: in chain order
    std::vector<std::string> liveBodies;     // rows 1, 3, 5, 7, 8, 9, 10
};
inline FreeBlockTable BuildFreeBlockTable(const std::string& path, int pageSize = 1024) {
    FreeBlockTable table;
    table.pageSize = pageSize;
    DbBuilder db(path, pageSize);
    db.Exec("CREATE TABLE t (n INTEGER, body TEXT);");
    for (int n = 1; n <= 10; ++n) {
        db.Exec("INSERT INTO t VALUES (" + std::to_string(100 + n) + ", '" + BodyText(n, 24) +
                "');");
    }
    for (const int n : {6, 4, 2}) {
        db.Delete("t", "rowid = " + std::to_string(n));
        table.deletedBodies.push_back(BodyText(n, 24));
    }
    for (const int n : {1, 3, 5, 7, 8, 9, 10}) table.liveBodies.push_back(BodyText(n, 24));
    table.root = static_cast<std::int32_t>(
        db.Query("SELECT rootpage FROM sqlite_master WHERE name = 't'")[0].values[0].integer);
    return table;
}

// Table t (n INTEGER, body TEXT) of `rows` rows of 100-byte texts in pages of 512 bytes: one
// row gives a leaf root, 60 rows a root over leaves, 2000 rows three levels.
constexpr int kTreePageSize = 512;
inline void BuildTreeTable(DbBuilder& db, int rows) {
    db.Exec("CREATE TABLE t (n INTEGER, body TEXT); BEGIN;");
    for (int n = 1; n <= rows; ++n) {
        db.Exec("INSERT INTO t VALUES (" + std::to_string(n) + ", '" + BodyText(n, 100) + "');");
    }
    db.Exec("COMMIT;");
}
