#include "recovery/PageSizeFromPages.h"

#include <algorithm>
#include <vector>

#include "format/BtreePage.h"
#include "format/DatabaseHeader.h"
#include "platform/File.h"

namespace {

// The smallest page size `page` can have, when its b-tree header holds together for some page
// size; 0 when it holds together for none. SQLite fills a page's content area from its end, so
// the content start and the cell pointers of a real page reach close to its size; a page has
// at most 60 fragmented bytes.
std::uint32_t LeastPageSize(const BtreePage& page) {
    if (!page.ok() || !page.isBtree() || page.fragmentedBytes() > 60) return 0;
    const std::int64_t pointersEnd = page.cellPointersEnd();
    const std::uint32_t contentStart = page.contentStart();
    if (pointersEnd > kMaxPageSize || contentStart < pointersEnd) return 0;
    const std::uint32_t freeblock = page.firstFreeblock();
    if (freeblock != 0 && freeblock < contentStart) return 0;
    // Every cell pointer must lie in the bytes read, and point into the content area.
    if (page.cellPointerCount() < page.cellCount()) return 0;
    std::uint32_t reach = std::max<std::uint32_t>({contentStart, freeblock + 4u, kMinPageSize});
    for (std::size_t i = 0; i < page.cellCount(); ++i) {
        const std::uint16_t cell = page.CellPointer(i);
        if (cell < contentStart) return 0;
        reach = std::max<std::uint32_t>(reach, cell + 1u);
    }
    std::uint32_t size = kMinPageSize;
    while (size < reach) size *= 2;
    return size;
}

struct Candidate {
    std::int64_t offset;
    std::uint32_t leastSize;
};

}  // namespace

std::optional<std::uint32_t> PageSizeFromPages(const std::string& path, std::int64_t fileSize) {
    const platform::File file = platform::File::OpenForReading(path);
    if (!file.ok()) return std::nullopt;
    // Every 512-byte boundary of the file is where a page of some size may begin: the b-tree
    // page headers that hold together there, read in blocks with room for a whole page past
    // each boundary of the block.
    constexpr std::int64_t kBlock = std::int64_t{1} << 20;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(kBlock + kMaxPageSize));
    std::vector<Candidate> found;
    for (std::int64_t start = 0; start < fileSize; start += kBlock) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(kBlock + kMaxPageSize, fileSize - start));
        std::size_t got = 0;
        while (got < want) {
            const std::int64_t n = file.ReadUpTo(start + static_cast<std::int64_t>(got),
                                                 buffer.data() + got, want - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        const std::int64_t blockEnd =
            std::min<std::int64_t>(kBlock, static_cast<std::int64_t>(got));
        for (std::int64_t at = 0; at < blockEnd; at += kMinPageSize) {
            const auto from = static_cast<std::size_t>(at);
            const std::int64_t offset = start + at;
            // The file's first bytes are page 1, whatever the page size.
            const BtreePage page(buffer.data() + from, got - from,
                                 offset == 0 ? BtreePage::HeaderOffsetOf(1) : 0);
            const std::uint32_t least = LeastPageSize(page);
            if (least != 0) found.push_back({offset, least});
        }
        if (got < want) break;
    }

    // A size gains a point for each header on a boundary of its pages that fits in it, and
    // loses one for each header off its boundaries (the middle of one of its pages, or a page
    // of a smaller size). The best wins; of sizes that score alike, the smallest.
    std::optional<std::uint32_t> best;
    std::int64_t bestScore = 0;
    for (std::uint32_t size = kMinPageSize; size <= kMaxPageSize; size *= 2) {
        std::int64_t score = 0;
        for (const Candidate& candidate : found) {
            if (candidate.offset % size != 0) {
                --score;
            } else if (candidate.leastSize <= size) {
                ++score;
            }
        }
        if (score > bestScore) best = size, bestScore = score;
    }
    return best;
}
