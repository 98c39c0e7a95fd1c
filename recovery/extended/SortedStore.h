// A sorted list of (key, value) entries in sections, for the live-row hashes a table's check
// consults (recovery/extended/LiveRows.h): built in bounded memory, and asked by key.
//
// While it is built the entries gather in a chunk of fixed size; a full chunk is sorted and
// written as a run to a private temporary file, and when the last entry is in the runs are
// merged (kFanIn at a time, in several passes when there are more) into one sorted list. A
// small store stays in memory, while the stores of a space (StoreSpace) hold less than its
// memory budget in all; a larger one is written to the space's private file and read back a
// block at a time, by a positioned read, through a sparse index of the first key of every block
// and a small cache of blocks per thread. Memory then does not grow with the number of entries
// but for the index, 8 bytes per block of kBlockEntries entries. A filter of fixed size, one bit
// set for each entry of every store of the space, answers most lookups of a key no store has
// without a read: it is made when the first store goes to the file, and takes the entries of the
// stores written there. A section's keys are laid over the filter's words in their order (the
// word of a key grows with it, from the section's least key to its greatest), so the sorted
// entries of a section set their bits word after word rather than all over the filter, and a
// key outside a section's range is known absent without the filter.
//
// Entries are ordered by key, then by value (as signed integers): the entries of one key are
// visited in that order however the store is held.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/File.h"

struct StoreEntry {
    std::uint64_t key = 0;
    std::int64_t value = 0;
};

// How a store is built and kept.
struct StoreLimits {
    // Bytes of entries that the stores of one space keep in memory in all.
    std::size_t memoryBytes = 4u << 20;
    // Entries gathered in memory while a store is built, before they are written as a run.
    std::size_t chunkEntries = 1u << 15;
    // Runs merged at once (read through 1 MB of buffers in all, at least 3 KB each): a table of
    // up to 8M entries (a chunk's entries times this) is merged in one pass.
    std::size_t fanIn = 256;
    // Bytes of the space's filter (0: none).
    std::size_t filterBytes = 4u << 20;

    // The limits new spaces take (tests make them small, to build on disk).
    static StoreLimits& Default();
};

// The memory budget and the private file the stores of one run share. Safe for several threads.
class StoreSpace {
public:
    explicit StoreSpace(const StoreLimits& limits = StoreLimits::Default()) : limits_(limits) {}
    ~StoreSpace();
    StoreSpace(const StoreSpace&) = delete;
    StoreSpace& operator=(const StoreSpace&) = delete;

    const StoreLimits& limits() const { return limits_; }
    // Takes `bytes` of the memory budget: false, taking nothing, when less is left.
    bool Take(std::size_t bytes);
    void Give(std::size_t bytes);
    // Room for `bytes` in the private file, made on first use: its offset, or -1 when no file
    // can be had.
    std::int64_t Reserve(std::size_t bytes);
    platform::FileHandle file() const { return file_; }

    // Where the keys of one section, from `low` to `high`, lie in the filter: the word of a key
    // is `start` plus (key - low) >> shift, wrapped.
    struct FilterRange {
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        unsigned shift = 0;
        std::size_t start = 0;
    };
    FilterRange RangeOf(std::uint64_t store, std::size_t section, std::uint64_t low,
                        std::uint64_t high) const;
    // The filter's words, made on first call; null when there is no filter.
    std::atomic<std::uint64_t>* Filter();
    // The word and the bit of `key` of a section of `range` (its key within [low, high]).
    std::size_t WordOf(const FilterRange& range, std::uint64_t key) const {
        return (range.start + static_cast<std::size_t>((key - range.low) >> range.shift)) %
               (limits_.filterBytes / 8);
    }
    static std::uint64_t BitOf(std::uint64_t key) {
        key ^= key >> 31;
        key *= 0xBF58476D1CE4E5B9ull;
        return std::uint64_t{1} << (key >> 58);
    }
    // Whether the filter's bit of `key` in a section of `range` is set: false only when no
    // such entry was added.
    bool MayHold(const FilterRange& range, std::uint64_t key) const;

private:
    const StoreLimits limits_;
    std::mutex lock_;
    std::size_t taken_ = 0;
    bool tried_ = false;
    platform::FileHandle file_ = platform::kNoFile;
    std::int64_t end_ = 0;
    std::once_flag filterMade_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> filterWords_;  // limits_.filterBytes / 8
    std::atomic<std::atomic<std::uint64_t>*> filter_{nullptr};   // once made
};

class SortedStore {
public:
    // Entries of a block of the file, read at once.
    static constexpr std::size_t kBlockEntries = 256;

    SortedStore() = default;
    ~SortedStore();
    SortedStore(SortedStore&& other) noexcept;
    SortedStore& operator=(SortedStore&& other) noexcept;
    SortedStore(const SortedStore&) = delete;
    SortedStore& operator=(const SortedStore&) = delete;

    // Gathers entries, then makes the store.
    class Builder {
    public:
        Builder(StoreSpace& space, std::size_t sections);
        ~Builder();
        Builder(const Builder&) = delete;
        Builder& operator=(const Builder&) = delete;

        void Add(std::size_t section, std::uint64_t key, std::int64_t value);
        // The store of every entry added, each section sorted.
        SortedStore Finish();

    private:
        struct Tagged {
            std::uint64_t key;
            std::int64_t value;
            std::uint32_t section;
        };
        struct Run {
            std::int64_t offset;  // in the runs' file, of its first entry
            std::size_t count;
        };
        static bool Before(const Tagged& a, const Tagged& b) {
            if (a.section != b.section) return a.section < b.section;
            if (a.key != b.key) return a.key < b.key;
            return a.value < b.value;
        }
        // Sorts the chunk by Before.
        void SortChunk();
        // Sorts the chunk and writes it as a run; false when it cannot be written.
        bool WriteRun();
        // Merges `runs` of `from` into fewer than fanIn runs, in files of its own; false when a
        // file cannot be had or written.
        bool Narrow(std::vector<Run>& runs);
        // Calls `each` with every entry of `runs` of `from`, in order; false when one cannot be
        // read or `each` fails.
        template <typename Each>
        bool Merge(platform::FileHandle from, const std::vector<Run>& runs, Each each) const;
        // Readies the entries for reading in order: the chunk sorted, or the runs merged to
        // fewer than fanIn (read back into the chunk when that cannot be done on disk). Answers
        // whether they come from the runs.
        bool PrepareEntries();
        // Calls `take` with every entry in order, from the runs or from the chunk; false when
        // one cannot be read or `take` fails.
        template <typename Take>
        bool ForEachEntry(bool fromRuns, Take take) const;
        // Writes every entry to the space's file, with each section's block keys and filter
        // bits; false (nothing kept of it) when the file cannot take them.
        bool WriteToSpace(SortedStore& store, std::size_t bytes, bool fromRuns);

        StoreSpace& space_;
        std::uint64_t id_;                  // of the store it makes
        std::vector<std::size_t> counts_;   // entries of each section
        std::vector<std::uint64_t> lows_;   // the least key of each section
        std::vector<std::uint64_t> highs_;  // the greatest key of each section
        std::vector<Tagged> chunk_;
        platform::FileHandle runFile_ = platform::kNoFile;
        std::int64_t runEnd_ = 0;
        std::vector<Run> runs_;
        bool inMemory_ = false;  // runs cannot be written: every entry stays in the chunk
    };

    // Calls `each(value)` with the values of the entries of `section` with `key`, in order,
    // until it answers false.
    template <typename Each>
    void ForEach(std::size_t section, std::uint64_t key, Each each) const {
        if (!MayHold(section, key)) return;
        const std::size_t count = Count(section);
        for (std::size_t at = LowerBound(section, key); at < count; ++at) {
            const std::optional<StoreEntry> entry = At(section, at);
            if (!entry || entry->key != key || !each(entry->value)) return;
        }
    }
    // The value of the first entry of `section` with `key`.
    std::optional<std::int64_t> First(std::size_t section, std::uint64_t key) const;
    bool Contains(std::size_t section, std::uint64_t key) const {
        return First(section, key).has_value();
    }
    // How many entries of `section` have a key in [lo, hi].
    std::size_t CountBetween(std::size_t section, std::uint64_t lo, std::uint64_t hi) const;

    std::size_t Count(std::size_t section) const {
        return section < sections_.size() ? sections_[section].count : 0;
    }
    // Whether the entries are in the file (for tests).
    bool onDisk() const { return !sections_.empty() && memory_.empty() && entries_ > 0; }

private:
    struct Section {
        std::size_t first = 0;    // in memory: its first entry's place in memory_
        std::int64_t offset = 0;  // on disk: its first entry's offset in the file
        std::size_t count = 0;
        std::vector<std::uint64_t> blockKeys;  // on disk: the first key of each block
        StoreSpace::FilterRange filter;        // on disk: its keys' place in the filter
    };
    // Whether an entry of `section` may have `key`: false, on disk, when the filter says none
    // has, and no block need be read to know it.
    bool MayHold(std::size_t section, std::uint64_t key) const {
        return !memory_.empty() || space_ == nullptr || section >= sections_.size() ||
               space_->MayHold(sections_[section].filter, key);
    }
    // The place of the first entry of `section` whose key is at least `key`.
    std::size_t LowerBound(std::size_t section, std::uint64_t key) const;
    // The entry at place `at` of `section`; nothing when the file cannot give it.
    std::optional<StoreEntry> At(std::size_t section, std::size_t at) const;
    // The entries of block `block` of `section`, through the thread's cache; null when the file
    // cannot give them.
    const StoreEntry* Block(std::size_t section, std::size_t block, std::size_t& size) const;
    void Release();

    StoreSpace* space_ = nullptr;
    std::uint64_t id_ = 0;  // tells the stores apart in the threads' caches
    std::size_t entries_ = 0;
    std::size_t budget_ = 0;  // bytes of the space's budget it holds
    std::vector<StoreEntry> memory_;
    std::vector<Section> sections_;
};
