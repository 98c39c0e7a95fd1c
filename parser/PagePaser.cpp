#include "parser/PagePaser.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "DeletedRecord.h"
#include "IParseCallback.h"
#include "parser/PageFile.h"
#include "parser/PositionMarks.h"
#include "parser/RecordList.h"
#include "platform/WidePath.h"

CPagePaser::CPagePaser(std::wstring path, CDbFileClass* ownerObject, DeletedRecordList* list)
    : recordList(list), dbPath(std::move(path)), owner(ownerObject) {}

CPagePaser::~CPagePaser() {
    if (readFile_ != nullptr) std::fclose(readFile_);
}

std::int64_t CPagePaser::RegionLength(int offset, int length) const {
    const std::int64_t room = std::int64_t{pageSize} - offset;
    return room < 0 ? 0 : std::min<std::int64_t>(length, room);
}

bool CPagePaser::StopRequested() const {
    return callback != nullptr && callback->Notify(30, 0, 0, 0, 0, 0) == -1;
}

int CPagePaser::ParserPages() { return 0; }

int CPagePaser::GetFreeListPages(IParseCallback*, std::string, int, int) { return 0; }

int CPagePaser::GetTablePages(IParseCallback*, std::string, int, int) { return 0; }

int CPagePaser::ParserFreeBlockPayload(std::FILE*, std::uint16_t, const unsigned char*) {
    return 0;
}

int CPagePaser::CheckRecordHeader(const unsigned char*, int, int) { return -1; }

int CPagePaser::ReadPage(int pageNo) {
    // One read-only handle serves every page the parser reads this way: the freelist scan
    // reads thousands, and opening the file for each cost more than reading it.
    if (readFile_ == nullptr) readFile_ = platform::wfopen(dbPath, "rb");
    std::FILE* file = readFile_;
    if (file == nullptr) return -1;

    // A page below 1 does not exist, and one that does not lie wholly within the file is not
    // read; in 64 bits no page number wraps onto another page.
    const std::int64_t start = PageOffset(pageNo, pageSize);
    if (pageNo < 1 || pageSize < 1 || start + pageSize > fileSize) return -1;
    PageBuffer page(pageSize);
    if (page.data == nullptr) return -1;
    if (SeekTo(file, start)) {
        ReadPageBytes(file, page.data, pageSize);
        ParserUnallocatedSpace(page.data, 0, pageSize);
    }
    return 0;
}

// The generic search for record cells in raw bytes. At each position p of the region:
//   00 00 00 00  zeros (or an empty freeblock header): skip two bytes
//   00 00 xx xx  a freeblock header ending a chain, over the first bytes of a freed cell:
//                rebuild the cell with the learned shape (mode 1)
//   L  R  H      a complete cell: payload length 8 <= L < pageSize, rowid 1 <= R <= 100000,
//                header length 1 <= H <= pageSize (mode 0)
// A recognised record moves the search past the bytes it consumed.
int CPagePaser::ParserUnallocatedSpace(const unsigned char* page, int offset, int length) {
    if (page == nullptr || offset < 0 || length < 0 || length > pageSize) return -1;
    const std::int64_t region = RegionLength(offset, length);
    const std::int64_t regionEnd = offset + region;
    // What the first two columns admit, once for the region.
    const ValueType firstCode = ColumnCode(0);
    const ValueType secondCode = ColumnCode(1);
    const std::vector<std::uint64_t>& marks =
        PositionsToTest(page, offset, region, firstCode, columnTypes.size() < 2);
    const std::size_t count = static_cast<std::size_t>(std::max<std::int64_t>(region - 10, 0));

    for (std::int64_t p = offset; (p - offset) + 10 < region;) {
        const auto k = static_cast<std::size_t>(p - offset);
        if (((marks[k / 64] >> (k % 64)) & 1u) == 0) {
            const std::size_t next = NextMarkedPosition(marks, k + 1, count);
            if (next >= count) break;
            p = offset + static_cast<std::int64_t>(next);
            continue;
        }
        p += TestPosition(page, p, regionEnd, firstCode, secondCode);
    }
    return 0;
}

// The loop of ParserUnallocatedSpace would step on by one from every unmarked position. A whole
// freelist page's classes come from the scan's cache when it has them, and go into it when it
// has room; they hold for every table, as they read the page's bytes alone.
const std::vector<std::uint64_t>& CPagePaser::PositionsToTest(const unsigned char* page,
                                                              std::int64_t offset,
                                                              std::int64_t region,
                                                              ValueType firstCode, bool rejectAll) {
    const bool wholeFreelistPage = freelistCache != nullptr &&
                                   currentRegion == RowRegion::Freelist && offset == 0 &&
                                   region == pageSize;
    const std::size_t count = static_cast<std::size_t>(std::max<std::int64_t>(region - 10, 0));
    const PositionClasses* classes =
        wholeFreelistPage ? freelistCache->Find(currentPage, count) : nullptr;
    if (classes == nullptr) {
        ClassifyPositions(page, pageSize, offset, region, positionClasses_);
        if (wholeFreelistPage) freelistCache->Keep(currentPage, positionClasses_);
        classes = &positionClasses_;
    }
    MarkPositions(*classes, firstCode, rejectAll, positionsToTest_);
    return positionsToTest_;
}

// Tries the record a marked position `p` may begin, in the mode its first bytes call for, and
// answers how far the search moves on: past the bytes a recognised record consumed, else 1 (2
// over four zero bytes).
std::int64_t CPagePaser::TestPosition(const unsigned char* page, std::int64_t p,
                                      std::int64_t regionEnd, ValueType firstCode,
                                      ValueType secondCode) {
    const auto at = static_cast<int>(p);
    const auto budget = static_cast<int>(regionEnd - p);
    int consumed = 0;
    int recognised = 0;
    if (page[p] == 0 && page[p + 1] == 0) {
        if (page[p + 2] == 0 && page[p + 3] == 0) return 2;
        // Most positions fail on their first serial type: test it before a decode.
        const bool oneByteShape = cellShape.payloadLenWidth == 1 && cellShape.rowidWidth == 1 &&
                                  cellShape.headerLenWidth == 1;
        const std::int64_t typesAt = p + cellShape.payloadLenWidth + cellShape.rowidWidth +
                                     cellShape.headerLenWidth + (oneByteShape ? 1 : 0);
        if (SurelyRejected(page, typesAt, oneByteShape ? secondCode : firstCode)) return 1;
        recognised =
            ParserRecord(page, at, budget, 1, cellShape.payloadLenWidth, cellShape.rowidWidth,
                         cellShape.headerLenWidth, cellShape.firstValueSize, &consumed);
    } else {
        const CellStart cell = ReadCellStart(page, pageSize, p);
        if (!cell.qualifies || SurelyRejected(page, cell.typesAt(p), firstCode)) return 1;
        recognised = ParserRecord(page, at, budget, 0, cell.payloadLengthWidth, cell.rowidWidth,
                                  cell.headerLengthWidth, cellShape.firstValueSize, &consumed);
    }
    return recognised ? consumed : 1;
}

// The signature search of the profiles. `r`, the remaining count handed to the signature
// test, is not a position: it shrinks by `backOffset` more than p advances at every
// signature found.
int CPagePaser::ParserUnallocatedSpaceEx(const unsigned char* page, int offset, int length,
                                         int span, int backOffset) {
    if (page == nullptr || offset < 0 || length < 0 || length > pageSize) return -1;
    const std::int64_t region = RegionLength(offset, length);
    const std::int64_t regionEnd = offset + region;

    // A fault raised while the search runs (a profile's signature test, say) ends it; what
    // was appended stays.
    try {
        std::int64_t p = offset;
        std::int64_t scanned = 0;
        std::int64_t remaining = length;
        while ((p - offset) + span < region) {
            if (CheckRecordHeader(page + p, static_cast<int>(p), static_cast<int>(remaining)) !=
                0) {
                p += 1, scanned += 1, remaining -= 1;
                continue;
            }
            const std::int64_t start = p - backOffset;
            int consumed = 0;
            if (start >= 0 && start <= pageSize &&
                ParserRecordEx(page, static_cast<int>(start), static_cast<int>(regionEnd - start),
                               1, static_cast<int>(scanned), &consumed)) {
                scanned += consumed;
                p += consumed;
                remaining -= consumed + std::int64_t{backOffset};
            } else {
                remaining -= backOffset;
                p += 1, scanned += 1, remaining -= 1;
            }
        }
    } catch (...) {
    }
    return 0;
}

bool CPagePaser::KeepRecord(RecordPtr record, bool copiedValueBytes, std::int64_t rowid,
                            const RecordOrigin& origin) {
    if (!copiedValueBytes || recordList == nullptr) return false;
    // The key keeps its low 32 bits, sign-extended.
    record->rowid = static_cast<std::int32_t>(static_cast<std::uint32_t>(rowid));
    AppendRecord(std::move(record), origin);
    return true;
}

void CPagePaser::AppendRecord(RecordPtr record, const RecordOrigin& origin) {
    if (observer != nullptr) {
        observer->RecordKept(*this, *record, origin);
        return;  // the record is released here; the observer has taken what it needs
    }
    AppendPointer(recordList->records, record.get());
    record.release();
}
