/*
 * Pages are only appended, so the places the map holds stay good, and Find steps through them in
 * order, turning to the map only when its guess misses.
 */
#include "parser/FreelistSearchCache.h"

const PositionClasses* FreelistSearchCache::Find(std::int32_t pageNo, std::size_t count) {
    std::size_t place = next_;
    if (place >= pages_.size() || pages_[place].pageNo != pageNo) {
        const auto found = at_.find(pageNo);
        if (found == at_.end()) return nullptr;
        place = found->second;
    }
    next_ = place + 1;
    const PositionClasses& classes = pages_[place].classes;
    return classes.count == count ? &classes : nullptr;
}

void FreelistSearchCache::Keep(std::int32_t pageNo, const PositionClasses& classes) {
    const std::size_t bytes = classes.Bytes();
    // Testing bytes against budget_ first keeps the unsigned subtraction from wrapping.
    if (bytes > budget_ || kept_ > budget_ - bytes || at_.count(pageNo) != 0) return;
    at_.emplace(pageNo, pages_.size());
    pages_.push_back({pageNo, classes});
    kept_ += bytes;
}
