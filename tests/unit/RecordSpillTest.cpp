// The spill file gives back exactly the serial types, values and overflow pages it was given,
// whatever their size (a first read of the file takes short records whole; longer ones need a
// second), also when several threads append at once, each to a file of its own.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "recovery/extended/RecordSpill.h"

namespace {

CarvedRecord RecordOfSize(std::size_t textBytes, unsigned seed) {
    CarvedRecord record;
    record.serialTypes = {0, 1, 13 + 2 * textBytes, 12};
    record.values.resize(4);
    record.values[1].serialType = 1;
    record.values[1].hasBytes = true;
    record.values[1].bytes = std::string(1, static_cast<char>(seed));
    record.values[2].serialType = 13 + 2 * textBytes;
    record.values[2].hasBytes = true;
    for (std::size_t i = 0; i < textBytes; ++i) {
        record.values[2].bytes.push_back(static_cast<char>('a' + (i * 7 + seed) % 26));
    }
    record.values[3].serialType = 12;
    record.values[3].flags = 2;  // lost: no bytes
    record.overflowPages = {seed + 1, seed + 9};
    return record;
}

void ExpectSame(const CarvedRecord& expected, const CarvedRecord& loaded) {
    EXPECT_EQ(loaded.serialTypes, expected.serialTypes);
    ASSERT_EQ(loaded.values.size(), expected.values.size());
    for (std::size_t i = 0; i < expected.values.size(); ++i) {
        EXPECT_EQ(loaded.values[i].serialType, expected.values[i].serialType) << i;
        EXPECT_EQ(loaded.values[i].hasBytes, expected.values[i].hasBytes) << i;
        EXPECT_EQ(loaded.values[i].flags, expected.values[i].flags) << i;
        EXPECT_EQ(loaded.values[i].bytes, expected.values[i].bytes) << i;
    }
    EXPECT_EQ(loaded.overflowPages, expected.overflowPages);
}

TEST(RecordSpill, GivesBackRecordsOfEverySizeAsTheyWereAppended) {
    RecordSpill spill;
    ASSERT_TRUE(spill.Open());
    // Around the first read's 1024 bytes (the frame and the fields take some of them), far
    // past it, and nothing at all.
    const std::vector<std::size_t> sizes = {0,   1,    900,  960,  970,   980,
                                            990, 1000, 1024, 5000, 200000};
    std::vector<CarvedRecord> records;
    std::vector<std::int64_t> places;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        records.push_back(RecordOfSize(sizes[i], static_cast<unsigned>(i)));
        places.push_back(spill.Append(records.back()));
        ASSERT_GE(places.back(), 0);
    }
    for (std::size_t i = sizes.size(); i-- > 0;) {
        SCOPED_TRACE(sizes[i]);
        CarvedRecord loaded;
        ASSERT_TRUE(spill.Load(places[i], loaded));
        ExpectSame(records[i], loaded);
    }
    CarvedRecord loaded;
    EXPECT_FALSE(spill.Load(-1, loaded));
    EXPECT_FALSE(spill.Load(places.back() + (1 << 20), loaded));
}

// Each thread appends to a file of its own; with more threads than files, some share one.
TEST(RecordSpill, AppendsFromSeveralThreadsEachReadBackWhereTheyWereAnswered) {
    for (const unsigned threadCount : {4u, 40u}) {
        SCOPED_TRACE(threadCount);
        RecordSpill spill;
        ASSERT_TRUE(spill.Open());
        constexpr unsigned kEach = 200;
        std::vector<std::vector<std::int64_t>> places(threadCount);
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < threadCount; ++t) {
            threads.emplace_back([&, t] {
                for (unsigned i = 0; i < kEach; ++i) {
                    places[t].push_back(spill.Append(RecordOfSize((i * 37) % 1500, t * kEach + i)));
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        for (unsigned t = 0; t < threadCount; ++t) {
            for (unsigned i = 0; i < kEach; ++i) {
                CarvedRecord loaded;
                ASSERT_TRUE(spill.Load(places[t][i], loaded));
                ExpectSame(RecordOfSize((i * 37) % 1500, t * kEach + i), loaded);
            }
        }
    }
}

}  // namespace
