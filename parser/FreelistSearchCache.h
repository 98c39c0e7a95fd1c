// The freelist is shared by every table, so the host's scan searches each freelist page once per
// table. What the generic search learns from a page's bytes before any table's column model
// enters (PositionClasses) is kept here by page number for the tables of one scan, up to a byte
// budget; a page past the budget is classed again by each search, as without the cache. What a
// search does with the classes is the same either way, so its rows and their order are too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "parser/PositionMarks.h"

class FreelistSearchCache {
public:
    static constexpr std::size_t kDefaultBudget = std::size_t{32} << 20;

    explicit FreelistSearchCache(std::size_t budgetBytes = kDefaultBudget) : budget_(budgetBytes) {}

    // The classes kept for page `pageNo` over `count` positions, or null. Every table visits
    // the freelist in one order, so the page kept after the last one found is asked first.
    const PositionClasses* Find(std::int32_t pageNo, std::size_t count);
    // Keeps a copy of `classes` for page `pageNo` when the budget has room for it.
    void Keep(std::int32_t pageNo, const PositionClasses& classes);

    void SetBudget(std::size_t budgetBytes) { budget_ = budgetBytes; }
    std::size_t KeptBytes() const { return kept_; }
    std::size_t KeptPages() const { return pages_.size(); }

private:
    struct Kept {
        std::int32_t pageNo;
        PositionClasses classes;
    };
    std::vector<Kept> pages_;                           // in the order they were kept
    std::unordered_map<std::int32_t, std::size_t> at_;  // page number to its place in pages_
    std::size_t next_ = 0;                              // the place asked first
    std::size_t budget_;
    std::size_t kept_ = 0;
};
