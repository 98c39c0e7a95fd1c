// A decode whose allocations fail at any point leaves no partial record and raises nothing.
#include <gtest/gtest.h>

#include <vector>

#include "parser/PagePaser.h"
#include "parser/RecordList.h"
#include "tests/support/AllocationFailure.h"

namespace {

// The complete cell of the row (42, 'abcd', 'hello') with rowid 5.
const std::vector<unsigned char> kCell = {0x0E, 0x05, 0x04, 0x01, 0x15, 0x17, 0x2A, 0x61,
                                          0x62, 0x63, 0x64, 0x68, 0x65, 0x6C, 0x6C, 0x6F};

// Fails allocation 1, then 2 and so on for each of the three decoders, until a decode runs through
// with no failure, so that each allocation of the full decode gets its turn.
TEST(DecoderAllocation, EveryFailingAllocationRejectsTheCandidateCleanly) {
    std::vector<unsigned char> page(512, 0);
    std::copy(kCell.begin(), kCell.end(), page.begin());
    for (int decoder = 0; decoder < 3; ++decoder) {
        bool reachedTheEnd = false;
        for (long nth = 1; nth < 64 && !reachedTheEnd; ++nth) {
            SCOPED_TRACE(testing::Message() << "decoder " << decoder << ", allocation " << nth);
            DeletedRecordList list;
            CPagePaser parser(L"", nullptr, &list);
            parser.pageSize = 512;
            parser.columnTypes = {"INT", "TEXT", "TEXT"};
            int consumed = 0;
            int recognised = 0;
            {
                // Lives only for the decode: the checks below allocate memory themselves and must
                // not be the ones to fail.
                ScopedAllocationFailure failure(nth);
                if (decoder == 0)
                    recognised = parser.ParserRecord(page.data(), 0, 512, 0, 1, 1, 1, 1, &consumed);
                // Offset 3 is past the payload length, rowid and header length; the 13 bytes from
                // there are three serial types and 1 + 4 + 5 bytes of values.
                if (decoder == 1)
                    recognised = parser.ParserRecordEx(page.data(), 3, 13, 1, 0, &consumed);
                if (decoder == 2)
                    recognised = parser.ParserRecordStrict(page.data(), 3, 13, &consumed);
                // Read while the failure is still in scope; false from happened() means the decode
                // finished before reaching allocation nth.
                reachedTheEnd = !failure.happened();
            }
            // Either the whole row, or nothing at all.
            if (reachedTheEnd) {
                EXPECT_EQ(recognised, 1);
                ASSERT_EQ(list.records.size(), 1u);
            } else if (recognised == 0) {
                EXPECT_TRUE(list.records.empty());
            }
            for (const DeletedRecord* record : list.records) {
                EXPECT_EQ(record->fields.size(), 3u);
            }
            FreeRecordList(&list);
        }
        // Fails if 63 attempts never got past the last allocation: the checks of the whole row
        // would then not have run.
        EXPECT_TRUE(reachedTheEnd);
    }
}

}  // namespace
