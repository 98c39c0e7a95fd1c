#include "parser/PagePaser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "DeletedRecord.h"
#include "IParseCallback.h"
#include "parser/PageFile.h"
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
    MarkPositionsToTest(page, offset, region, firstCode);

    for (std::int64_t p = offset; (p - offset) + 10 < region;) {
        if (positionsToTest_[static_cast<std::size_t>(p - offset)] == 0) {
            const std::size_t next = NextPositionToTest(static_cast<std::size_t>(p - offset));
            if (next >= positionsToTest_.size()) break;
            p = offset + static_cast<std::int64_t>(next);
            continue;
        }
        p += TestPosition(page, p, regionEnd, firstCode, secondCode);
    }
    return 0;
}

// The loop of ParserUnallocatedSpace would step on by one from `k` up to the next marked
// position: short runs are stepped over here, long ones with memchr. Answers the size of the
// marks when none is left.
std::size_t CPagePaser::NextPositionToTest(std::size_t k) const {
    const std::size_t size = positionsToTest_.size();
    ++k;
    const std::size_t near = std::min(size, k + 16);
    while (k < near && positionsToTest_[k] == 0) ++k;
    if (k == near && k < size) {
        const void* next = std::memchr(positionsToTest_.data() + k, 1, size - k);
        k = next == nullptr ? size
                            : static_cast<std::size_t>(static_cast<const unsigned char*>(next) -
                                                       positionsToTest_.data());
    }
    return k;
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
        const unsigned char* end = PageEnd(page);
        const Varint payloadLength = GetVarint(page + p, end);
        const Varint rowid = GetVarint(page + p + payloadLength.width, end);
        const Varint headerLength = GetVarint(page + p + payloadLength.width + rowid.width, end);
        const auto size = static_cast<std::uint64_t>(pageSize);
        const bool qualifies =
            payloadLength.width != 0 && rowid.width != 0 && headerLength.width != 0 &&
            payloadLength.value >= 8 && payloadLength.value < size && rowid.value >= 1 &&
            rowid.value <= 100000 && headerLength.value >= 1 && headerLength.value <= size;
        if (!qualifies ||
            SurelyRejected(page, p + payloadLength.width + rowid.width + headerLength.width,
                           firstCode)) {
            return 1;
        }
        recognised = ParserRecord(page, at, budget, 0, payloadLength.width, rowid.width,
                                  headerLength.width, cellShape.firstValueSize, &consumed);
    }
    return recognised ? consumed : 1;
}

// Marks in positionsToTest_, per position of the region the gap search visits, whether the loop of
// ParserUnallocatedSpace could do anything there but step on by one. A position is left
// unmarked only where that is certain from its first four bytes alone: no two zero bytes,
// one-byte varints for payload length, rowid and header length, and either no qualifying cell
// (a payload under 8 bytes, a rowid or header length of 0) or a one-byte first serial type
// that SurelyRejected would reject. Every other position is marked, and the loop decides it as
// it always has. Written without branches, so that the compiler can work on many positions at
// once.
void CPagePaser::MarkPositionsToTest(const unsigned char* page, std::int64_t offset,
                                     std::int64_t region, ValueType firstCode) {
    const std::int64_t count = std::max<std::int64_t>(region - 10, 0);
    positionsToTest_.assign(static_cast<std::size_t>(count), 1);
    // Whether SurelyRejected lets a one-byte first serial type through: NULL (0, 8 to 11)
    // always, and the class the first column admits (an integer 1 to 7, a blob for even values
    // from 12, a text for odd ones from 13); a longer serial type is tested closely anyway.
    // Masks of 0 or 1, so that the loop below is arithmetic on bytes only.
    const bool rejectAll = columnTypes.size() < 2;
    const unsigned anyOk = !rejectAll && firstCode == ValueType::Null ? 1u : 0u;
    const unsigned nullOk = rejectAll ? 0u : 1u;
    const unsigned intOk = !rejectAll && firstCode == ValueType::Int ? 1u : 0u;
    const unsigned blobOk = !rejectAll && firstCode == ValueType::Blob ? 1u : 0u;
    const unsigned textOk = !rejectAll && firstCode == ValueType::Text ? 1u : 0u;
    // SurelyRejected reads a serial type only well inside the page.
    const std::int64_t last = std::min<std::int64_t>(count, std::int64_t{pageSize} - 13 - offset);
    const unsigned char* at = page + offset;
    unsigned char* mark = positionsToTest_.data();
    for (std::int64_t i = 0; i < last; ++i) {
        const unsigned b0 = at[i];
        const unsigned b1 = at[i + 1];
        const unsigned b2 = at[i + 2];
        const unsigned b3 = at[i + 3];
        const unsigned zeroPair = (b0 | b1) == 0 ? 1u : 0u;
        const unsigned longVarint = (b0 | b1 | b2 | b3) >> 7;
        const unsigned qualifies = (b0 >= 8 ? 1u : 0u) & (b1 != 0 ? 1u : 0u) & (b2 != 0 ? 1u : 0u);
        const unsigned isNull = (b3 == 0 ? 1u : 0u) | (b3 - 8u <= 3u ? 1u : 0u);
        const unsigned isInt = b3 - 1u <= 6u ? 1u : 0u;
        const unsigned odd = b3 & 1u;
        const unsigned isBlob = (b3 >= 12 ? 1u : 0u) & (odd ^ 1u);
        const unsigned isText = (b3 >= 13 ? 1u : 0u) & odd;
        const unsigned admitted =
            anyOk | (nullOk & isNull) | (intOk & isInt) | (blobOk & isBlob) | (textOk & isText);
        mark[i] = static_cast<unsigned char>(zeroPair | longVarint | (qualifies & admitted));
    }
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
