#include "parser/FreeBlockPagesParser.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "DeletedRecord.h"
#include "format/BtreePage.h"
#include "parser/PageFile.h"
#include "parser/RecordList.h"
#include "platform/Log.h"
#include "platform/WidePath.h"

namespace {

// SQLite's smallest page size. A smaller value can only come from a damaged header; such a
// database has no pages to walk.
constexpr std::int32_t kMinPageSize = 512;

// Pages are read as format/BtreePage.h describes them, with their header where the host's scan
// reads it (CPagePaser::PageHeader). An interior cell begins with its left child's page number.

// One interior page being walked: its children in cell order (0 for a cell that is skipped),
// and how far the walk has got.
struct InteriorFrame {
    std::vector<std::uint32_t> children;
    std::uint32_t rightChild = 0;
    std::size_t next = 0;
    // The cell count runs past the cell-pointer array's room in the page: the callback is
    // still asked once for the first cell that does not fit, then the cells end.
    bool cut = false;
};

}  // namespace

CFreeBlockPagesParser::CFreeBlockPagesParser(std::wstring path, CDbFileClass* ownerObject,
                                             DeletedRecordList* list)
    : CPagePaser(std::move(path), ownerObject, list) {}

CFreeBlockPagesParser::~CFreeBlockPagesParser() = default;

int CFreeBlockPagesParser::GetTablePages(IParseCallback* newCallback, std::string name,
                                         int rootPageNo, int size) {
    tableName = std::move(name);
    pageSize = size;
    if (newCallback != nullptr) callback = newCallback;

    fileHandle = platform::wfopen(dbPath, "rb");
    if (fileHandle == nullptr) return -1;
    fileSize = FileSizeOf(fileHandle);
    if (pageSize >= kMinPageSize) CollectTablePage(rootPageNo);
    std::fclose(fileHandle);
    fileHandle = nullptr;
    return 0;
}

// Pre-order walk of the b-tree: an interior page is listed before its children, children in
// cell order, the right-most child last. The walk keeps its own stack, so a deep tree cannot
// exhaust the program's, and lists every page once: a child pointer that leads back to a page
// already listed (a cycle in a damaged file) is not followed.
int CFreeBlockPagesParser::CollectTablePage(int rootPageNo) {
    std::unordered_set<std::int32_t> listed;
    std::vector<InteriorFrame> stack;
    int rootResult = 0;

    // Reads page `pageNo` and lists it; an interior page becomes a new frame.
    auto visit = [&](std::int32_t pageNo) -> int {
        const std::int64_t offset = PageOffset(pageNo, pageSize);
        if (offset >= fileSize) return -1;
        if (listed.count(pageNo) != 0 || !SeekTo(fileHandle, offset)) return 0;
        PageBuffer buffer(pageSize);
        if (buffer.data == nullptr) return 0;
        ReadPageBytes(fileHandle, buffer.data, pageSize);
        listed.insert(pageNo);

        const BtreePage page = PageHeader(buffer.data);
        if (!page.isInterior()) {
            leafPages.push_back(pageNo);
            return 0;
        }
        branchPages.push_back(pageNo);
        InteriorFrame frame;
        const std::size_t fit = page.cellPointerCount();
        frame.cut = page.cellCount() > fit;
        for (std::size_t i = 0; i < fit; ++i) {
            const std::uint16_t cell = page.CellPointer(i);
            // A cell pointer with no room for a child number behind it is skipped.
            frame.children.push_back(cell + 4 < pageSize ? page.bytes().At(cell).U32() : 0);
        }
        frame.rightChild = page.rightChild();
        stack.push_back(std::move(frame));
        return 0;
    };

    rootResult = visit(rootPageNo);
    while (!stack.empty()) {
        InteriorFrame& frame = stack.back();
        if (frame.next < frame.children.size()) {
            // A stop skips the rest of this page's cells; its right-most child still follows.
            if (StopRequested()) {
                frame.next = frame.children.size();
                frame.cut = false;
                continue;
            }
            const std::uint32_t child = frame.children[frame.next++];
            if (child != 0) visit(static_cast<std::int32_t>(child));
            continue;
        }
        if (frame.cut) StopRequested();  // the answer changes nothing: the cells end here
        const auto rightChild = static_cast<std::int32_t>(frame.rightChild);
        stack.pop_back();
        visit(rightChild);
    }
    return rootResult;
}

int CFreeBlockPagesParser::ParserPages() {
    if (StopRequested()) return 0;
    if (recordList != nullptr) AssignNarrowString(recordList->tableName, tableName);
    CParserMasterTableSQL(tableSql);

    std::FILE* file = platform::wfopen(dbPath, "rb");
    if (file == nullptr) return -1;
    if (pageSize >= kMinPageSize) {
        const bool interior = (scanFlags & SCAN_INTERIOR_PAGES) != 0;
        if (observer != nullptr) {
            observer->PagesListed(leafPages.size() + (interior ? branchPages.size() : 0), false);
        }
        for (const std::int32_t pageNo : leafPages) {
            const int result = ScanPage(file, pageNo, false, true);
            if (observer != nullptr) observer->PageVisited();
            if (result != 0) break;
            if (StopRequested()) break;
        }
        if (interior) {
            for (const std::int32_t pageNo : branchPages) {
                const int result = ScanPage(file, pageNo, true, false);
                if (observer != nullptr) observer->PageVisited();
                if (result != 0) continue;
                if (StopRequested()) break;
            }
        }
    }
    std::fclose(file);
    return 0;
}

// Reads one page and scans its freeblock chain and unallocated gap. 1 when the page could not
// be read (beyond the end of the file, a failed seek, no memory).
int CFreeBlockPagesParser::ScanPage(std::FILE* file, std::int32_t pageNo, bool interior,
                                    bool checkFileSize) {
    const std::int64_t offset = PageOffset(pageNo, pageSize);
    if (checkFileSize && offset >= fileSize) return 1;
    if (!SeekTo(file, offset)) return 1;
    PageBuffer buffer(pageSize);
    if (buffer.data == nullptr) return 1;
    ReadPageBytes(file, buffer.data, pageSize);

    const BtreePage page = PageHeader(buffer.data);
    LearnCellShape(buffer.data);
    currentPage = pageNo;
    currentRegion = interior ? RowRegion::Interior : RowRegion::Freeblock;
    if (page.firstFreeblock() != 0) {
        ParserFreeBlockPayload(file, page.firstFreeblock(), buffer.data);
    }

    // The unallocated gap runs from the end of the cell-pointer array to the content area. The
    // pages of `branchPages` were listed for their interior type, those of `leafPages` for any
    // other, so the page's own header size is the one of the list it is scanned from. With the
    // content start as stored, a stored 0 gives a negative length, which slot 6 refuses.
    if (interior || (scanFlags & SCAN_UNALLOCATED_SPACE) != 0) {
        if (!interior) currentRegion = RowRegion::Gap;
        const int contentStart = page.contentStartField();
        const auto gapStart = static_cast<int>(page.gapStart());
        ParserUnallocatedSpace(buffer.data, gapStart, contentStart - gapStart);
    }
    return 0;
}

std::optional<FreeBlock> CFreeBlockPagesParser::OpenFreeBlock(std::FILE* file,
                                                              std::uint16_t freeblockOffset,
                                                              const unsigned char* page,
                                                              const FreeBlockWalkLog& log) {
    if (file == nullptr || page == nullptr) return std::nullopt;
    if (freeblockOffset >= pageSize) {
        WriteLog(kLogInfo, log.function, log.source, log.oversizeLine, "%s", log.oversize);
        return std::nullopt;
    }
    const std::optional<Freeblock> header =
        Freeblock::At(ByteReader(page, static_cast<std::size_t>(pageSize)), freeblockOffset);
    if (!header) return std::nullopt;
    if (header->size >= pageSize) {
        WriteLog(kLogInfo, log.function, log.source, log.largeLine, "%s", log.large);
        return std::nullopt;
    }
    FreeBlock block;
    block.next = header->next;
    block.declaredSize = header->size;
    block.size = std::min<std::int64_t>(header->size, std::int64_t{pageSize} - freeblockOffset);
    return block;
}

void CFreeBlockPagesParser::FollowFreeBlockChain(std::FILE* file, std::uint16_t freeblockOffset,
                                                 const FreeBlock& block, const unsigned char* page,
                                                 const FreeBlockWalkLog& log) {
    if (block.next == 0) return;
    WriteLog(kLogInfo, log.function, log.source, log.nextLine, "%s", log.next);
    ContinueFreeBlockChain(file, freeblockOffset, block.next, page);
}

void CFreeBlockPagesParser::ContinueFreeBlockChain(std::FILE* file, std::uint16_t current,
                                                   std::uint16_t next, const unsigned char* page) {
    if (next <= current) return;  // a loop or a pointer backwards: the chain is damaged
    if (chainActive_) {
        pendingNext_ = next;  // the walk below hands it to slot 4
        return;
    }
    chainActive_ = true;
    std::uint16_t offset = next;
    while (offset != 0) {
        pendingNext_ = 0;
        ParserFreeBlockPayload(file, offset, page);
        offset = pendingNext_;
    }
    chainActive_ = false;
}

// A freed cell keeps its bytes behind the freeblock header, which overwrote its first four:
// the payload length, the rowid, the header length and, with one-byte varints, the first
// serial type. The learned rowid width and first value size are tried with one- and two-byte
// payload and header lengths.
int CFreeBlockPagesParser::ParserFreeBlockPayload(std::FILE* file, std::uint16_t freeblockOffset,
                                                  const unsigned char* page) {
    static constexpr FreeBlockWalkLog kLog = {
        "CFreeBlockPagesParser::ParserFreeBlockPayload",
        "FreeBlockPagesParser",
        236,
        "[CPagePaser] : ParserFreeBlockPayload return for oversize",
        253,
        "[CPagePaser] : ParserFreeBlockPayload return for freeBlockSize large pagesize",
        305,
        "[CPagePaser] : ParserFreeBlockPayload nextFreeBlockAdr"};
    const std::optional<FreeBlock> block = OpenFreeBlock(file, freeblockOffset, page, kLog);
    if (!block) return -1;

    const int size = static_cast<int>(block->size);
    const int trialWidths[3][2] = {{1, 1}, {2, 1}, {2, 2}};
    for (std::int64_t p = freeblockOffset; p - freeblockOffset < size;) {
        int consumed = 0;
        bool recognised = false;
        for (const auto& widths : trialWidths) {
            recognised =
                ParserRecord(page, static_cast<int>(p), size, 1, widths[0], cellShape.rowidWidth,
                             widths[1], cellShape.firstValueSize, &consumed) != 0;
            if (recognised) break;
        }
        if (!recognised) break;
        p += consumed;
    }

    FollowFreeBlockChain(file, freeblockOffset, *block, page, kLog);
    return 0;
}

int CFreeBlockPagesParser::ParserPayloadValuleEx(std::FILE* file, std::uint16_t freeblockOffset,
                                                 const unsigned char* page, int span,
                                                 int backOffset) {
    static constexpr FreeBlockWalkLog kLog = {
        "CFreeBlockPagesParser::ParserPayloadValuleEx",
        "FreeBlockPagesParser",
        45,
        "[CSMSFreeBlockPagesParser] : CSMSHandleFreeBlockPagesParser return for oversize",
        65,
        "[CSMSFreeBlockPagesParser] : ParserFreeBlockPayload return for freeBlockSize large "
        "pagesize",
        102,
        "[CSMSFreeBlockPagesParser] : CSMSHandleFreeBlockPagesParser nextFreeBlockAdr"};
    const std::optional<FreeBlock> block = OpenFreeBlock(file, freeblockOffset, page, kLog);
    if (!block) return -1;

    // k is p's distance from the freeblock start; the remaining count r is handed to slot 5
    // and shrinks by `backOffset` more than p advances at every signature.
    const std::int64_t size = block->size;
    std::int64_t p = std::int64_t{freeblockOffset} + 4;
    std::int64_t k = 4;
    std::int64_t remaining = size;
    while (k + span < size) {
        if (CheckRecordHeader(page + p, static_cast<int>(p), static_cast<int>(remaining)) != 0) {
            p += 1, k += 1, remaining -= 1;
            continue;
        }
        const std::int64_t start = p - backOffset;
        int consumed = 0;
        if (start >= 0 && start <= pageSize &&
            ParserRecordEx(page, static_cast<int>(start), static_cast<int>(size), 0,
                           static_cast<int>(k), &consumed) != 0) {
            p += consumed, k += consumed;
            remaining -= consumed + std::int64_t{backOffset};
        } else {
            remaining -= std::int64_t{backOffset} + 1;
            p += 1, k += 1;
        }
    }

    FollowFreeBlockChain(file, freeblockOffset, *block, page, kLog);
    return 0;
}
