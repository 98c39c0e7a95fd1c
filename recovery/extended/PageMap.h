// What every page of the database is, as far as the live file says: a page of a live table's or
// index's b-tree, an overflow page of a live cell, a freelist trunk or leaf, a pointer-map page,
// the lock-byte page, or none of these (a page nothing points to any more). The extended
// recovery searches the free parts of live table pages, the freed pages and the pages nothing
// points to, and never mistakes a live page for a freed one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "format/BtreeCell.h"
#include "format/BtreePage.h"
#include "recovery/PageSource.h"

enum class PageRole : std::uint8_t {
    Unreached,      // no b-tree, chain or freelist of the live file points to it
    TableLeaf,      // a leaf of a live table b-tree
    TableInterior,  // an interior page of a live table b-tree
    IndexInterior,  // an interior page of a live index b-tree
    IndexLeaf,      // a leaf of a live index b-tree
    Overflow,       // an overflow page of a live cell
    FreelistTrunk,
    FreelistLeaf,
    PointerMap,  // auto-vacuum's page-to-parent map
    LockByte,    // the page holding the byte at 2^30, which SQLite never uses
};

// The page an interior cell at page offset `cell` of `page` points to: the cell begins with its
// left child's page number. The child is taken even where the rest of the cell runs past the
// page (BtreeCell::Read refuses such a cell), since a page a tree points to is that tree's
// however its cell was cut; nothing when the number itself leaves the page.
std::optional<std::uint32_t> LeftChild(const BtreePage& page, std::size_t cell);

struct BtreeRoot {
    std::int64_t page = 0;
    int owner = -1;  // what the caller calls the b-tree (a table of its own), or -1
    bool table = true;
};

class PageMap {
public:
    // Walks every b-tree from `roots`, the overflow chains of their cells and the freelist that
    // begins at `firstTrunk`. Every walk lists a page once and ends on any input. The live
    // cells of the schema table (the b-tree of page 1) name the root page of every b-tree too:
    // a root they name that `roots` left out (the engine could not read the schema, so the
    // caller knew none) is walked as well, owned by no one, so that no live page is ever taken
    // for a free one.
    void Build(const PageSource& source, std::uint32_t usableSize,
               const std::vector<BtreeRoot>& roots, std::int64_t firstTrunk, bool autoVacuum);

    std::int64_t pageCount() const { return static_cast<std::int64_t>(roles_.size()) - 1; }
    // Whether the file is an auto-vacuum one (its pages, root pages too, move).
    bool autoVacuum() const { return autoVacuum_; }
    PageRole Role(std::int64_t page) const {
        return page >= 1 && page < static_cast<std::int64_t>(roles_.size())
                   ? roles_[static_cast<std::size_t>(page)]
                   : PageRole::Unreached;
    }
    int Owner(std::int64_t page) const {
        return page >= 1 && page < static_cast<std::int64_t>(owners_.size())
                   ? owners_[static_cast<std::size_t>(page)]
                   : -1;
    }
    // Leaf page numbers a freelist trunk lists (its bytes past them are old content).
    std::uint32_t TrunkLeafCount(std::int64_t page) const;
    // The freelist's pages in its own order: each trunk from the header's first, then the leaves
    // it lists. Pages freed together (a table dropped or emptied, a range deleted) stand side by
    // side in it, in the order they were freed.
    const std::vector<std::int64_t>& FreelistOrder() const { return freelistOrder_; }
    // Whether the page holds no live content: a freelist page or one nothing points to.
    bool IsFree(std::int64_t page) const {
        const PageRole role = Role(page);
        return role == PageRole::FreelistLeaf || role == PageRole::Unreached ||
               role == PageRole::FreelistTrunk;
    }
    // The fewest values a live record of table `owner` holds, from the record headers of its
    // b-tree's leaf cells; nothing when it has none. Fewer than the table's columns: rows
    // written before an ALTER TABLE ADD COLUMN stand among its live rows.
    std::optional<std::size_t> NarrowestRecord(int owner) const {
        const auto at = narrowest_.find(owner);
        if (at == narrowest_.end()) return std::nullopt;
        return at->second;
    }
    // Ties a freed page to the table whose old b-tree it belonged to.
    void SetOwner(std::int64_t page, int owner) {
        if (page >= 1 && page < static_cast<std::int64_t>(owners_.size())) {
            owners_[static_cast<std::size_t>(page)] = owner;
        }
    }

private:
    void Mark(std::int64_t page, PageRole role, int owner);
    void WalkBtree(const PageSource& source, std::uint32_t usable, const BtreeRoot& root);
    // Notes how many values the record of a live leaf cell of table `owner` holds.
    void NoteValueCount(const BtreePage& page, const BtreeCell& cell, int owner);
    void WalkOverflow(const PageSource& source, std::uint32_t usable, std::int64_t first,
                      std::int64_t bytes);
    void WalkFreelist(const PageSource& source, std::int64_t firstTrunk);
    // The root pages the schema table's live cells name.
    std::vector<std::int64_t> SchemaRoots(const PageSource& source, std::uint32_t usable) const;

    std::vector<PageRole> roles_;
    std::vector<int> owners_;
    std::vector<bool> queued_;  // pages a b-tree walk has waited for
    std::unordered_map<std::int64_t, std::uint32_t> trunkLeaves_;
    std::vector<std::int64_t> freelistOrder_;
    bool autoVacuum_ = false;
    std::unordered_map<int, std::size_t> narrowest_;  // NarrowestRecord of each owner
};
