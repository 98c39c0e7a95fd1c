#include "parser/FreelistSearchCache.h"

const PositionClasses* FreelistSearchCache::Find(std::int32_t pageNo, std::size_t count) const {
    const auto found = pages_.find(pageNo);
    return found != pages_.end() && found->second.count == count ? &found->second : nullptr;
}

void FreelistSearchCache::Keep(std::int32_t pageNo, const PositionClasses& classes) {
    const std::size_t bytes = classes.Bytes();
    if (bytes > budget_ || kept_ > budget_ - bytes || pages_.count(pageNo) != 0) return;
    pages_.emplace(pageNo, classes);
    kept_ += bytes;
}
