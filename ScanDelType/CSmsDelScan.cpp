/*
 * Recovers deleted message rows from the unused parts of a page: signature matches are candidates
 * and the strict decoder decides. Its two out values, appended and consumed, steer the step to the
 * next candidate. Freeblocks are walked in a loop of their own once OpenFreeBlock has accepted
 * them, while gaps and freelist pages share SearchMessages, whose answer decides whether a
 * freelist page goes on to the text fallback.
 */
#include "ScanDelType/CSmsDelScan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "DeletedRecord.h"
#include "format/ByteReader.h"
#include "parser/RecordList.h"

namespace {

bool SignatureAt(const ByteReader& page, std::int64_t p) {
    // U16 gives no value when it cannot read both bytes, and that counts as no match, so callers
    // need no bounds test of their own.
    const std::optional<std::uint16_t> value = page.U16(static_cast<std::size_t>(p));
    return value && *value == kMessageSignature;
}

// Searches the region of `length` bytes from `offset` (cut at the page end) for the message
// signature and decodes a strict record at each match, moving past a record that was kept and
// one byte on otherwise. Answers whether a record was appended.
bool SearchMessages(CPagePaser& parser, const unsigned char* page, int offset, int length) {
    const ByteReader reader(page, static_cast<std::size_t>(parser.pageSize));
    const std::int64_t region = parser.RegionLength(offset, length);
    bool any = false;
    // The bound leaves at least one byte of the region behind the two signature bytes: a region of
    // 3 bytes tests one position, a region of 2 none.
    for (std::int64_t p = offset; (p - offset) + 2 < region;) {
        int consumed = 0;
        bool appended = false;
        if (SignatureAt(reader, p)) {
            parser.ParserRecordStrict(page, static_cast<int>(p),
                                      static_cast<int>(offset + region - p), &consumed, &appended);
        }
        any = any || appended;
        p += appended ? consumed : 1;
    }
    return any;
}

}  // namespace

int CSMSFreeBlockPagesParser::ParserFreeBlockPayload(std::FILE* file, std::uint16_t freeblockOffset,
                                                     const unsigned char* page) {
    static constexpr FreeBlockWalkLog kLog = {
        "CSMSFreeBlockPagesParser::ParserFreeBlockPayload",
        "ScanDelType\\CSmsDelScan",
        111,
        "[CSMSFreeBlockPagesParser] : ParserFreeBlockPayload return for oversize",
        128,
        "[CSMSFreeBlockPagesParser] : ParserFreeBlockPayload return for freeBlockSize large "
        "pagesize",
        155,
        "[CSMSFreeBlockPagesParser] : ParserFreeBlockPayload nextFreeBlockAdr"};
    const std::optional<FreeBlock> block = OpenFreeBlock(file, freeblockOffset, page, kLog);
    if (!block) return -1;

    const ByteReader reader(page, static_cast<std::size_t>(pageSize));
    // The first four bytes of an SQLite freeblock hold the next pointer and the block's size, so
    // the search starts behind them: a block of 50 bytes at 1000 is tested from 1004 to 1049.
    for (std::int64_t p = std::int64_t{freeblockOffset} + 4; p - freeblockOffset < block->size;) {
        int consumed = 0;
        bool appended = false;
        if (SignatureAt(reader, p)) {
            ParserRecordStrict(page, static_cast<int>(p), static_cast<int>(block->size), &consumed,
                               &appended);
        }
        p += appended ? consumed : 1;
    }

    FollowFreeBlockChain(file, freeblockOffset, *block, page, kLog);
    return 0;
}

// Returns 0 at every position; the signature is tested by the scans in this class instead.
int CSMSFreeBlockPagesParser::CheckRecordHeader(const unsigned char*, int, int) { return 0; }

int CSMSFreeBlockPagesParser::ParserUnallocatedSpace(const unsigned char* page, int offset,
                                                     int length) {
    if (page == nullptr || offset < 0 || length < 0 || length > pageSize) return -1;
    try {
        SearchMessages(*this, page, offset, length);
    } catch (...) {
        // A failure while a record is built ends the search; what was found stays.
    }
    return 0;
}

int CSMSFreePagesParser::CheckRecordHeader(const unsigned char*, int, int) { return 0; }

int CSMSFreePagesParser::ParserUnallocatedSpace(const unsigned char* page, int offset, int length) {
    if (page == nullptr || offset < 0 || length < 0 || length > pageSize) return -1;
    try {
        const bool found = SearchMessages(*this, page, offset, length);
        // Reached only if the search did not throw; a gap shorter than the page gets no fallback
        // even when it held no record.
        if (!found && length == pageSize) ParserNSStringText(page, pageSize);
    } catch (...) {
        // A failure while a record is built ends the search; what was found stays.
    }
    return 0;
}

void CSMSFreePagesParser::ParserNSStringText(const unsigned char* page, int length) {
    if (page == nullptr || length - 13 <= 0 || length > pageSize || recordList == nullptr) return;
    const unsigned char* end = page + length;
    // The lowest marker that starts before the last 13 bytes of the page, offset 0 included.
    const unsigned char* searchEnd = page + length - 1;
    const unsigned char* marker =
        std::search(page, searchEnd, std::begin(kNSStringMarker), std::end(kNSStringMarker));
    if (marker == searchEnd) return;
    const auto i = static_cast<std::int64_t>(marker - page);

    const Varint textLength = GetVarint(page + i + 13, end);
    if (textLength.width == 0 || textLength.value == 0) return;
    const std::int64_t room = length - i - 13 - textLength.width;
    // Capping at INT32_MAX first keeps a huge unsigned length from turning negative in the cast.
    // The text is then cut at the page end: marker at 4000, page of 4096 and a one-byte varint
    // leave room for 82 bytes, so a stated 200 becomes 82.
    const std::int64_t n = std::min<std::int64_t>(
        static_cast<std::int64_t>(std::min<std::uint64_t>(textLength.value, INT32_MAX)), room);
    if (n < 0) return;

    RecordPtr record(new DeletedRecord());
    // One field is appended per declared column, so the record keeps the table's shape; with fewer
    // than three columns the text has no place.
    for (std::size_t column = 0; column < columnTypes.size(); ++column) {
        FieldPtr field(new RecordField());
        if (column == 2 && n > 0) {
            SetFieldValue(*field, page + i + 13 + textLength.width, static_cast<std::size_t>(n));
        }
        AppendField(*record, std::move(field));
    }
    RecordOrigin origin;
    // The start is the offset of the text itself, behind marker and varint.
    origin.start = i + 13 + textLength.width;
    origin.header = HeaderStatus::None;
    if (n > 0 && columnTypes.size() > 2) origin.onlyText = 2;
    AppendRecord(std::move(record), origin);
}
