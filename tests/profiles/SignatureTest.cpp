// The byte test of every profile class, at positions of a page: what matches, what does not,
// and that no test looks outside the page.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ScanDelType/CSmsDelScan.h"
#include "ScanDelType/ProfileParsers.h"

namespace {

using Bytes = std::vector<unsigned char>;
using MakeParser = std::function<std::unique_ptr<CPagePaser>()>;

// Wraps a class in a callable so that the table can hold different parser classes in one column.
// Each call builds a new parser, so a page size set for one case cannot carry over to the next.
// The pointer arguments are null, so a byte test has to work from the page size and its own
// arguments.
template <class Parser>
MakeParser Make() {
    return [] { return std::make_unique<Parser>(L"", nullptr, nullptr); };
}

// The defaults describe the common case, and a row spells out the trailing members only when it
// needs other values. With 4096 bytes remaining in a 512-byte page, the page end is the nearer
// limit unless a row lowers `remaining`.
struct SignatureCase {
    const char* what;
    MakeParser parser;
    // Must fit in the page: `position` plus the number of bytes may reach `pageSize` but not pass
    // it, since the test copies them without a check.
    Bytes bytes;   // written at `position`, in a page of 0xEE bytes
    int position;  // where b0 stands
    bool matches;
    // Passed on as the third argument of CheckRecordHeader. "mipad beyond remaining" has the same
    // bytes as the matching "mipad 01 08" and lowers only this to 1, so this limit alone must turn
    // the match down.
    int remaining = 4096;
    int pageSize = 512;
    // Needed by the full text classes, whose signature begins five bytes before the candidate.
    // With the bytes written at 0 and the candidate at 5, b-5 is the first byte of the page; at 6
    // they start at 1.
    int at = -1;  // candidate position when it differs from `position`
};

// No row spells out 0x7F as a signature byte, so a class that compared this place with one of
// those bytes would miss and fail its matching case. The top bit is clear, so it also reads as a
// complete one-byte varint.
constexpr unsigned char X = 0x7F;  // a byte a test must not look at

// Most signatures come with a near miss that changes a single byte, so both sides of the decision
// are held. Where the freeblock and freelist classes of a table differ, rows pin the difference:
// the handle freeblock class matches 11 13 at the candidate, while the freelist class wants it
// three bytes later, behind 06 00 and one free byte.
std::vector<SignatureCase> Cases() {
    // The edge rows must yield no match instead of a read outside the page. "kik at the last byte"
    // stands at 511, so its second byte would be at 512; "troop past the page end" fills 508 to
    // 511 with a varint that never ends; "full text before the page" stands at 4, which puts b-5
    // at -1. In "troop wide varint", 81 01 counts as one varint, so 08 01 is still found after the
    // two that follow.
    return {
        {"handle block", Make<CSMSHandleFreeBlockPagesParser>(), {0x11, 0x13}, 40, true},
        {"handle block 1D", Make<CSMSHandleFreeBlockPagesParser>(), {0x11, 0x1D}, 40, true},
        {"handle block 14", Make<CSMSHandleFreeBlockPagesParser>(), {0x11, 0x14}, 40, false},
        {"handle list", Make<CSMSHandleFreePagesParser>(), {0x06, 0x00, X, 0x11, 0x13}, 40, true},
        {"handle list 1D",
         Make<CSMSHandleFreePagesParser>(),
         {0x06, 0x00, X, 0x11, 0x1D},
         40,
         true},
        {"handle list bare", Make<CSMSHandleFreePagesParser>(), {0x11, 0x13}, 40, false},
        {"chat block", Make<CChatFreeBlockPagesParser>(), {0x01, 0x01, 0x55}, 40, true},
        {"chat block as list", Make<CChatFreePagesParser>(), {0x01, 0x01, 0x55}, 40, false},
        {"chat list is handle list",
         Make<CChatFreePagesParser>(),
         {0x06, 0x00, X, 0x11, 0x13},
         40,
         true},
        {"call", Make<CCallhistoryFreeBlockPagesParser>(), {0x04, X, 0x01}, 40, true},
        {"call list", Make<CCallhistoryFreePagesParser>(), {0x04, X, 0x01}, 40, true},
        {"call 02", Make<CCallhistoryFreeBlockPagesParser>(), {0x04, X, 0x02}, 40, false},
        {"call record 08", Make<CCallRecordFreeBlockPagesParser>(), {0x01, X, 0x08}, 40, true},
        {"call record 09", Make<CCallRecordFreePagesParser>(), {0x01, X, 0x09}, 40, true},
        {"call record 07", Make<CCallRecordFreeBlockPagesParser>(), {0x01, X, 0x07}, 40, false},
        {"whatsapp 01 01", Make<CWhatsAppFreeBlockPagesParser>(), {0x01, 0x01}, 40, true},
        {"whatsapp 01 09", Make<CWhatsAppFreePagesParser>(), {0x01, 0x09}, 40, true},
        {"whatsapp 01 08", Make<CWhatsAppFreeBlockPagesParser>(), {0x01, 0x08}, 40, false},
        {"zmessage 01 09", Make<CZMessageFreeBlockPagesParser>(), {0x01, 0x09}, 40, true},
        {"note", Make<CNoteFreeBlockPagesParser>(), {0x01, 0x01, 0x08, 0x08}, 40, true},
        {"note 09", Make<CNoteFreePagesParser>(), {0x01, 0x01, 0x08, 0x09}, 40, false},
        {"viber", Make<CViberSmsFreePagesParser>(), {0x01, 0x01, 0x08, 0x08}, 40, true},
        {"note data", Make<CNoteDataFreeBlockPagesParser>(), {0x01, 0x01, 0x01}, 40, true},
        {"note data 02", Make<CNoteDataFreePagesParser>(), {0x01, 0x01, 0x02}, 40, false},
        {"kik", Make<CkikSmsFreeBlockPagesParser>(), {0x01, 0x01}, 40, true},
        {"kik 02", Make<CkikSmsFreePagesParser>(), {0x01, 0x02}, 40, false},
        {"wechat", Make<CWechatFreeBlockPagesParser>(), {0x06, 0x04}, 40, true},
        {"wechat 05", Make<CWechatFreePagesParser>(), {0x06, 0x05}, 40, false},
        {"bookmarks 01", Make<CBookmarkFreeBlockPagesParser>(), {0x00, 0x01}, 40, true},
        {"bookmarks 08", Make<CBookmarkFreePagesParser>(), {0x00, 0x08}, 40, true},
        {"bookmarks 09", Make<CBookmarkFreeBlockPagesParser>(), {0x00, 0x09}, 40, false},
        {"history 01 07", Make<CSafariHistoryFreeBlockPagesParser>(), {0x01, 0x07}, 40, true},
        {"history 02 07", Make<CSafariHistoryFreePagesParser>(), {0x02, 0x07}, 40, true},
        {"history 03 07", Make<CSafariHistoryFreeBlockPagesParser>(), {0x03, 0x07}, 40, false},
        // b-5 b-4 . . . b0 b1 b2
        {"full text at 5, block",
         Make<CFullTextSearchContentFreeBlockParser>(),
         {0x1C, 0x00, X, X, X, 0x00, 0x00, 0x00},
         0,
         true,
         4096,
         512,
         5},
        {"full text at 5, list",
         Make<CFullTextSearchContentFreePagesParser>(),
         {0x1C, 0x00, X, X, X, 0x00, 0x00, 0x00},
         0,
         false,
         4096,
         512,
         5},
        {"full text at 6, list",
         Make<CFullTextSearchContentFreePagesParser>(),
         {0x1E, 0x00, X, X, X, 0x00, 0x00, 0x00},
         1,
         true,
         4096,
         512,
         6},
        {"full text 1A",
         Make<CFullTextSearchContentFreeBlockParser>(),
         {0x1A, 0x00, X, X, X, 0x00, 0x00, 0x00},
         1,
         true,
         4096,
         512,
         6},
        {"full text 1F",
         Make<CFullTextSearchContentFreeBlockParser>(),
         {0x1F, 0x00, X, X, X, 0x00, 0x00, 0x00},
         1,
         false,
         4096,
         512,
         6},
        {"full text 1F list",
         Make<CFullTextSearchContentFreePagesParser>(),
         {0x1F, 0x00, X, X, X, 0x00, 0x00, 0x00},
         1,
         false,
         4096,
         512,
         6},
        {"full text before the page",
         Make<CFullTextSearchContentFreeBlockParser>(),
         {0x00, 0x00, 0x00},
         4,
         false},
        {"contact", Make<CContactFreeBlockPagesParser>(), {0x04, 0x04, 0x00, 0x81}, 40, true},
        {"contact 80", Make<CContactFreePagesParser>(), {0x04, 0x04, 0x00, 0x80}, 40, false},
        {"multivalue 08", Make<CABMultiValueFreeBlockPagesParser>(), {0x01, 0x08}, 40, true},
        {"multivalue 09", Make<CABMultiValueFreePagesParser>(), {0x01, 0x09}, 40, true},
        {"zchat block", Make<CZChatFreeBlockPagesParser>(), {0x09, 0x01, 0x09}, 40, true},
        {"zchat block 09", Make<CZChatFreeBlockPagesParser>(), {0x09, 0x09, 0x09}, 40, true},
        {"zchat block 01 08", Make<CZChatFreeBlockPagesParser>(), {0x01, 0x08}, 40, false},
        {"zchat list 01 08", Make<CZChatFreePagesParser>(), {0x01, 0x08}, 40, true},
        {"zchat list 09 01 09", Make<CZChatFreePagesParser>(), {0x09, 0x01, 0x09}, 40, false},
        {"qq", Make<CQQChatFreeBlockPagesParser>(), {0x04, X, 0x08, 0x09}, 40, true},
        {"qq 07", Make<CQQChatFreePagesParser>(), {0x04, X, 0x07, 0x09}, 40, false},
        {"troop 08 09",
         Make<CQQTroopChatFreeBlockPagesParser>(),
         {0x04, 0x01, 0x01, 0x01, 0x08, 0x09},
         40,
         true},
        {"troop 09 08",
         Make<CQQTroopChatFreePagesParser>(),
         {0x04, 0x01, 0x01, 0x01, 0x09, 0x08},
         40,
         false},
        {"troop wide varint",
         Make<CQQTroopChatFreePagesParser>(),
         {0x04, 0x81, 0x01, 0x01, 0x01, 0x08, 0x01},
         40,
         true},
        {"troop past the page end",
         Make<CQQTroopChatFreeBlockPagesParser>(),
         {0x04, 0x81, 0x81, 0x81},
         508,
         false},
        {"mipad 01 08",
         Make<CQQMipadChatFreeBlockPagesParser>(),
         {0x04, 0x01, 0x01, 0x08},
         40,
         true},
        {"mipad 09 09 wide varint",
         Make<CQQMipadChatFreePagesParser>(),
         {0x04, 0x85, 0x01, 0x09, 0x09},
         40,
         true},
        {"mipad beyond remaining",
         Make<CQQMipadChatFreeBlockPagesParser>(),
         {0x04, 0x01, 0x01, 0x08},
         40,
         false,
         1},
        {"mipad 08 07",
         Make<CQQMipadChatFreeBlockPagesParser>(),
         {0x04, 0x01, 0x08, 0x07},
         40,
         false},
        {"kik at the last byte", Make<CkikSmsFreeBlockPagesParser>(), {0x01}, 511, false},
        {"message classes answer every position", Make<CSMSFreeBlockPagesParser>(), {X}, 40, true},
        {"message freelist class", Make<CSMSFreePagesParser>(), {X}, 40, true},
    };
}

// CheckRecordHeader answers 0 for a match and -1 for none. The checks do not stop at a failure, so
// one run reports every row that is wrong, each under its `what` text.
TEST(ProfileSignatures, EachClassRecognisesItsOwnBytes) {
    for (const SignatureCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CPagePaser> parser = c.parser();
        // The constructor is given no page size, so it has to be set before the call; it tells the
        // parser where the buffer allocated below ends.
        parser->pageSize = c.pageSize;
        // 0xEE is in no signature of the table, so the filler cannot complete one by chance. Its
        // top bit is set, so a varint walk that runs past the written bytes does not end on it
        // either.
        std::vector<unsigned char> page(static_cast<std::size_t>(c.pageSize), 0xEE);
        for (std::size_t i = 0; i < c.bytes.size(); ++i) {
            page[static_cast<std::size_t>(c.position) + i] = c.bytes[i];
        }
        const int at = c.at >= 0 ? c.at : c.position;
        // The pointer and the index must name the same place: the index tells the parser how many
        // bytes lie before the candidate and, with the page size, how many follow.
        EXPECT_EQ(parser->CheckRecordHeader(page.data() + at, at, c.remaining), c.matches ? 0 : -1);
    }
}

// The page size, position and remaining count are all plausible, which leaves the null pointer as
// the reason for the refusal.
TEST(ProfileSignatures, ANullPositionNeverMatches) {
    CCallhistoryFreeBlockPagesParser parser(L"", nullptr, nullptr);
    parser.pageSize = 512;
    EXPECT_EQ(parser.CheckRecordHeader(nullptr, 0, 100), -1);
}

// Both pages have the same shape and differ only in the width of the first varint, so the distance
// walked decides the result. SQLite's own varints take at most nine bytes, but this walk is
// expected to follow a longer run.
TEST(ProfileSignatures, TroopWalkEndsWithin4096BytesOfTheSignature) {
    CQQTroopChatFreePagesParser parser(L"", nullptr, nullptr);
    // Far larger than the distances walked, so neither the page end nor the remaining count can
    // cause the refusal.
    parser.pageSize = 65536;
    // b0 at 100, a first varint of `wide` bytes, two one-byte varints, then 08 01.
    auto page = [](int wide) {
        std::vector<unsigned char> bytes(65536, 0x00);
        std::size_t p = 100;
        bytes[p++] = 0x04;
        // Writes only the continuation bytes. The first 0x01 of the next loop ends this varint,
        // and the other two are the one-byte varints.
        for (int i = 0; i < wide - 1; ++i) bytes[p++] = 0x81;
        for (const int b : {0x01, 0x01, 0x01, 0x08, 0x01})
            bytes[p++] = static_cast<unsigned char>(b);
        return bytes;
    };
    // The 08 stands 1 + 4100 + 2 = 4103 bytes after b0, beyond 4096. The temporary page lives
    // until the end of the full expression, so the pointer into it stays valid during the call.
    EXPECT_EQ(parser.CheckRecordHeader(page(4100).data() + 100, 100, 65536), -1);  // n = 4103
    // Here the 08 is 1 + 4000 + 2 = 4003 bytes after b0, within the limit, so a long varint is not
    // refused merely for its length.
    EXPECT_EQ(parser.CheckRecordHeader(page(4000).data() + 100, 100, 65536), 0);   // n = 4003
}

}  // namespace
