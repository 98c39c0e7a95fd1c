// The sorted store of the live-row hashes: whether in memory, in one run on disk or merged from
// many runs in several passes, every lookup answers what a sorted vector and equal_range answer,
// in the same order of equal keys, across block boundaries, from several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "recovery/extended/SortedStore.h"

namespace {

using Reference = std::vector<std::pair<std::uint64_t, std::int64_t>>;  // of one section, sorted

constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();

// Entries of `sections` sections with few distinct keys (so that one key runs over several
// blocks), the keys at both ends of the range among them, and values of both signs.
std::vector<Reference> MakeEntries(std::size_t sections, std::size_t count, std::uint32_t seed) {
    std::mt19937_64 random(seed);
    std::vector<Reference> entries(sections);
    for (std::size_t i = 0; i < count; ++i) {
        const auto section = static_cast<std::size_t>(random() % sections);
        std::uint64_t key = random() % 97;
        if (key == 0) key = kTop - random() % 3;  // the top of the range
        if (key == 1) key = random() % 2;         // 0 and 1
        if (key > 40 && key < 60) key = 50;       // a key of many entries
        const auto value = static_cast<std::int64_t>(random() % 2001) - 1000;
        entries[section].emplace_back(key, value);
    }
    return entries;
}

SortedStore Build(StoreSpace& space, const std::vector<Reference>& entries, std::uint32_t seed) {
    // Added in an order of their own: the store sorts them.
    std::vector<std::tuple<std::size_t, std::uint64_t, std::int64_t>> all;
    for (std::size_t s = 0; s < entries.size(); ++s) {
        for (const auto& [key, value] : entries[s]) all.emplace_back(s, key, value);
    }
    std::shuffle(all.begin(), all.end(), std::mt19937_64(seed));
    SortedStore::Builder builder(space, entries.size());
    for (const auto& [s, key, value] : all) builder.Add(s, key, value);
    return builder.Finish();
}

// Every lookup of `store` against the sorted `entries`.
void ExpectSame(const SortedStore& store, std::vector<Reference> entries) {
    for (std::size_t s = 0; s < entries.size(); ++s) {
        SCOPED_TRACE("section " + std::to_string(s));
        Reference& reference = entries[s];
        std::sort(reference.begin(), reference.end());
        ASSERT_EQ(store.Count(s), reference.size());
        std::vector<std::uint64_t> keys = {0, 1, 2, 49, 50, 51, 96, 97, kTop - 3, kTop - 1, kTop};
        for (const auto& entry : reference) keys.push_back(entry.first);
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        for (const std::uint64_t key : keys) {
            const auto [from, to] = std::equal_range(
                reference.begin(), reference.end(), std::make_pair(key, std::int64_t{0}),
                [](const auto& a, const auto& b) { return a.first < b.first; });
            std::vector<std::int64_t> expected;
            for (auto at = from; at != to; ++at) expected.push_back(at->second);
            std::vector<std::int64_t> values;
            store.ForEach(s, key, [&values](std::int64_t value) {
                values.push_back(value);
                return true;
            });
            EXPECT_EQ(values, expected) << "key " << key;
            EXPECT_EQ(store.Contains(s, key), !expected.empty()) << "key " << key;
            if (!expected.empty()) {
                EXPECT_EQ(store.First(s, key), expected.front());
            }
            // A visit stopped after two entries saw the first two.
            std::vector<std::int64_t> two;
            store.ForEach(s, key, [&two](std::int64_t value) {
                two.push_back(value);
                return two.size() < 2;
            });
            expected.resize(std::min<std::size_t>(expected.size(), 2));
            EXPECT_EQ(two, expected);
        }
        for (std::size_t a = 0; a < keys.size(); a += 3) {
            for (std::size_t b = 0; b < keys.size(); b += 2) {
                const std::uint64_t lo = keys[a];
                const std::uint64_t hi = keys[b];
                const auto count = static_cast<std::size_t>(std::count_if(
                    reference.begin(), reference.end(),
                    [&](const auto& entry) { return entry.first >= lo && entry.first <= hi; }));
                EXPECT_EQ(store.CountBetween(s, lo, hi), count) << lo << ".." << hi;
            }
        }
    }
    EXPECT_FALSE(store.Contains(entries.size(), 50)) << "a section it does not have";
}

struct Case {
    const char* name;
    StoreLimits limits;
    std::size_t count;
    bool onDisk;
};

class SortedStoreCases : public testing::TestWithParam<Case> {};

TEST_P(SortedStoreCases, EveryLookupIsWhatTheSortedEntriesGive) {
    const Case& c = GetParam();
    const std::vector<Reference> entries = MakeEntries(4, c.count, 7);
    StoreSpace space(c.limits);
    const SortedStore store = Build(space, entries, 11);
    EXPECT_EQ(store.onDisk(), c.onDisk);
    ExpectSame(store, entries);
}

INSTANTIATE_TEST_SUITE_P(
    Kept, SortedStoreCases,
    testing::Values(Case{"InMemory", StoreLimits{1u << 20, 1u << 15, 64}, 20000, false},
                    Case{"OneRunOnDisk", StoreLimits{0, 1u << 15, 64}, 20000, true},
                    Case{"RunsMergedOnce", StoreLimits{0, 1000, 64}, 20000, true},
                    // 200 runs merged three at a time: five passes.
                    Case{"RunsMergedInPasses", StoreLimits{0, 100, 3}, 20000, true},
                    Case{"FewerThanABlock", StoreLimits{0, 16, 2}, 100, true},
                    // A filter of 512 bits, most of them set: lookups read blocks to know.
                    Case{"CrowdedFilter", StoreLimits{0, 1000, 64, 64}, 20000, true},
                    Case{"NoFilter", StoreLimits{0, 1000, 64, 0}, 20000, true},
                    Case{"Empty", StoreLimits{0, 16, 2}, 0, false}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// Sections of dense keys (rowids, as LiveRows keys them), of keys of a narrow range and of keys
// over the whole range, on disk, through filters of several sizes: every key added is found, and
// keys beside them and past either end of a section's keys are not.
TEST(SortedStore, KeysOfNarrowAndWideRangesAreFoundThroughTheFilter) {
    constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
    for (const std::size_t filterBytes : {std::size_t{8}, std::size_t{24}, std::size_t{4096}}) {
        SCOPED_TRACE("filter of " + std::to_string(filterBytes) + " bytes");
        std::mt19937_64 random(5);
        std::vector<Reference> entries(3);
        for (std::uint64_t i = 0; i < 5000; ++i) {
            if (i % 7 != 3) entries[0].emplace_back(kSign + 100 + i, 1);  // rowids with gaps
            entries[1].emplace_back(1000 + random() % 50, -2);
            entries[2].emplace_back(random() | 1, 3);  // odd keys: even ones are absent
        }
        StoreSpace space(StoreLimits{0, 1000, 64, filterBytes});
        const SortedStore store = Build(space, entries, 2);
        ASSERT_TRUE(store.onDisk());
        for (std::size_t s = 0; s < entries.size(); ++s) {
            for (const auto& [key, value] : entries[s]) {
                ASSERT_TRUE(store.Contains(s, key)) << s << " " << key;
                if (s == 2) {
                    EXPECT_FALSE(store.Contains(s, key - 1)) << key - 1;
                }
            }
        }
        for (const std::uint64_t absent : {kSign + 99, kSign + 103, kSign + 5100, kSign, kTop}) {
            EXPECT_FALSE(store.Contains(0, absent)) << absent;
        }
        for (const std::uint64_t absent :
             {std::uint64_t{0}, std::uint64_t{999}, std::uint64_t{1050}}) {
            EXPECT_FALSE(store.Contains(1, absent)) << absent;
        }
        EXPECT_EQ(store.CountBetween(0, kSign, kTop), entries[0].size());
    }
}

TEST(SortedStore, StoresShareTheMemoryBudgetAndGiveItBack) {
    const std::vector<Reference> entries = MakeEntries(2, 1000, 3);
    StoreSpace space(StoreLimits{1000 * sizeof(StoreEntry), 1u << 15, 64});
    {
        const SortedStore first = Build(space, entries, 1);
        EXPECT_FALSE(first.onDisk());
        const SortedStore second = Build(space, entries, 2);
        EXPECT_TRUE(second.onDisk()) << "past the budget";
        ExpectSame(second, entries);
        SortedStore moved = Build(space, entries, 3);
        EXPECT_TRUE(moved.onDisk());
        SortedStore kept = std::move(moved);
        ExpectSame(kept, entries);
    }
    const SortedStore again = Build(space, entries, 4);
    EXPECT_FALSE(again.onDisk()) << "the first store's budget came back";
}

TEST(SortedStore, ThreadsReadOneStoreAtOnce) {
    const std::vector<Reference> entries = MakeEntries(3, 30000, 5);
    StoreSpace space(StoreLimits{0, 2000, 4});
    const SortedStore store = Build(space, entries, 9);
    ASSERT_TRUE(store.onDisk());
    std::vector<std::vector<std::size_t>> counts(3, std::vector<std::size_t>(100, 0));
    for (std::size_t s = 0; s < 3; ++s) {
        for (const auto& entry : entries[s]) {
            if (entry.first < 100) ++counts[s][static_cast<std::size_t>(entry.first)];
        }
    }
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (std::size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([&, t] {
            std::mt19937_64 random(t);
            for (int i = 0; i < 3000; ++i) {
                const auto s = static_cast<std::size_t>(random() % 3);
                const std::uint64_t key = random() % 100;
                std::size_t seen = 0;
                store.ForEach(s, key, [&seen](std::int64_t) {
                    ++seen;
                    return true;
                });
                if (seen != counts[s][static_cast<std::size_t>(key)]) ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const int failed : failures) EXPECT_EQ(failed, 0);
    ExpectSame(store, entries);
}

}  // namespace
