#include "recovery/PageSizeFromPages.h"

#include <algorithm>
#include <vector>

#include "parser/ByteReader.h"
#include "platform/File.h"

namespace {

constexpr std::uint32_t kSmallest = 512;
constexpr std::uint32_t kLargest = 65536;

// b-tree page header (big-endian), at offset 0 of a page (100 on page 1):
//   0  1  page type: 2 interior index, 5 interior table, 10 leaf index, 13 leaf table
//   1  2  offset of the first freeblock, 0 for none
//   3  2  number of cells
//   5  2  start of the cell content area (0 stands for 65536)
//   7  1  number of fragmented free bytes (at most 60)
// The header takes 8 bytes on leaf pages and 12 on interior pages; a 2-byte pointer per cell
// follows, each to a cell in the content area.
//
// The smallest page size a page whose header stands at `headerAt` of `bytes` (the bytes from
// the page's start) can have, when that header holds together for some page size; 0 when it
// holds together for none. SQLite fills a page's content area from its end, so the content
// start and the cell pointers of a real page reach close to its size.
std::uint32_t LeastPageSize(const ByteReader& bytes, std::size_t headerAt) {
    const std::optional<std::uint8_t> type = bytes.U8(headerAt);
    if (!type || (*type != 2 && *type != 5 && *type != 10 && *type != 13)) return 0;
    const std::size_t headerEnd = headerAt + (*type == 2 || *type == 5 ? 12 : 8);
    const std::optional<std::uint16_t> freeblock = bytes.U16(headerAt + 1);
    const std::optional<std::uint16_t> cells = bytes.U16(headerAt + 3);
    const std::optional<std::uint16_t> content = bytes.U16(headerAt + 5);
    const std::optional<std::uint8_t> fragments = bytes.U8(headerAt + 7);
    if (!freeblock || !cells || !content || !fragments || *fragments > 60) return 0;
    const std::size_t pointersEnd = headerEnd + 2 * std::size_t{*cells};
    const std::uint32_t contentStart = *content == 0 ? kLargest : *content;
    if (pointersEnd > kLargest || contentStart < pointersEnd) return 0;
    if (*freeblock != 0 && *freeblock < contentStart) return 0;
    std::uint32_t reach = std::max<std::uint32_t>({contentStart, *freeblock + 4u, kSmallest});
    for (std::size_t at = headerEnd; at < pointersEnd; at += 2) {
        const std::optional<std::uint16_t> cell = bytes.U16(at);
        if (!cell || *cell < contentStart) return 0;
        reach = std::max<std::uint32_t>(reach, *cell + 1u);
    }
    std::uint32_t size = kSmallest;
    while (size < reach) size *= 2;
    return size;
}

struct Candidate {
    std::int64_t offset;
    std::uint32_t leastSize;
};

}  // namespace

bool IsPageSize(std::uint32_t size) {
    return size >= kSmallest && size <= kLargest && (size & (size - 1)) == 0;
}

std::optional<std::uint32_t> PageSizeFromPages(const std::string& path, std::int64_t fileSize) {
    const platform::File file = platform::File::OpenForReading(path);
    if (!file.ok()) return std::nullopt;
    // Every 512-byte boundary of the file is where a page of some size may begin: the b-tree
    // page headers that hold together there, read in blocks with room for a whole page past
    // each boundary of the block.
    constexpr std::int64_t kBlock = std::int64_t{1} << 20;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(kBlock + kLargest));
    std::vector<Candidate> found;
    for (std::int64_t start = 0; start < fileSize; start += kBlock) {
        const auto want =
            static_cast<std::size_t>(std::min<std::int64_t>(kBlock + kLargest, fileSize - start));
        std::size_t got = 0;
        while (got < want) {
            const std::int64_t n = file.ReadUpTo(start + static_cast<std::int64_t>(got),
                                                 buffer.data() + got, want - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        const std::int64_t blockEnd =
            std::min<std::int64_t>(kBlock, static_cast<std::int64_t>(got));
        for (std::int64_t at = 0; at < blockEnd; at += kSmallest) {
            const auto from = static_cast<std::size_t>(at);
            const ByteReader page(buffer.data() + from, got - from);
            const std::int64_t offset = start + at;
            const std::uint32_t least = LeastPageSize(page, offset == 0 ? 100 : 0);
            if (least != 0) found.push_back({offset, least});
        }
        if (got < want) break;
    }

    // A size gains a point for each header on a boundary of its pages that fits in it, and
    // loses one for each header off its boundaries (the middle of one of its pages, or a page
    // of a smaller size). The best wins; of sizes that score alike, the smallest.
    std::optional<std::uint32_t> best;
    std::int64_t bestScore = 0;
    for (std::uint32_t size = kSmallest; size <= kLargest; size *= 2) {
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
