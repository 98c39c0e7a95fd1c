/*
 * Turns entries added in any order into sorted sections that can be searched from memory or from a
 * file. A builder's Add fills a chunk and spills sorted runs to a file of its own; Finish then
 * sorts or merges what was gathered and either copies it to memory or writes it, with block keys
 * and filter bits, to the file of the shared space. Lookups go from the filter to the block keys
 * to one cached block. Stores and builders keep a pointer or reference to their space, which must
 * therefore outlive them. Failed writes fall back to memory.
 */
#include "recovery/extended/SortedStore.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <queue>

#include "platform/PrivateFiles.h"

namespace {

// Bytes of the runs' buffers while runs are merged (each holds at least kMergeEntries), and
// entries written at once.
constexpr std::size_t kMergeBytes = 1u << 20;
// The floor on a run's buffer. With 24-byte entries, 256 runs share the megabyte at 170 entries
// each; from 342 runs on the share would fall below 128, and the floor takes over.
constexpr std::size_t kMergeEntries = 128;
// Counted in entries, not bytes: 8192 entries of 16 bytes make a write of 128 KB.
constexpr std::size_t kWriteBuffer = 8192;
// Blocks each thread keeps of the stores it reads.
constexpr std::size_t kCachedBlocks = 64;

// Starts at 1 because 0 marks an empty cache slot. A number is not handed out twice, so blocks a
// destroyed store left in some thread's cache cannot be taken for those of a later store.
std::atomic<std::uint64_t> nextStoreId{1};

// The first three fields identify the block and must all match for a hit. The last block of a
// section may be short, so entries from `size` on are leftovers and must not be read.
struct CachedBlock {
    std::uint64_t store = 0;  // 0: empty
    std::size_t section = 0;
    std::size_t block = 0;
    std::size_t size = 0;
    StoreEntry entries[SortedStore::kBlockEntries];
};

// The calling thread's blocks, made when it first reads a store from its file.
CachedBlock* ThreadCache() {
    // One cache per thread needs no lock. It is on the heap, since 64 blocks of 256 entries come
    // to about 256 KB, and a thread that reads no store from a file does not pay for it.
    thread_local std::unique_ptr<std::array<CachedBlock, kCachedBlocks>> cache;
    if (!cache) cache = std::make_unique<std::array<CachedBlock, kCachedBlocks>>();
    return cache->data();
}

platform::FileHandle NewFile() {
    return platform::OpenTemporaryFile(platform::TemporaryDirectory());
}

// Writes entries one after another from `offset` on, kWriteBuffer at a time.
class EntryWriter {
public:
    // The handle is borrowed: the writer does not close it.
    EntryWriter(platform::FileHandle file, std::int64_t offset) : file_(file), offset_(offset) {
        buffer_.reserve(kWriteBuffer);
    }
    // What is left below a full buffer stays unwritten until the caller calls Flush, as there is
    // no destructor to do it.
    bool Add(const StoreEntry& entry) {
        buffer_.push_back(entry);
        return buffer_.size() < kWriteBuffer || Flush();
    }
    // The offset moves on and the buffer is emptied even when the write fails, so a failed Flush
    // cannot be repeated: the caller has to give up the whole output.
    bool Flush() {
        if (buffer_.empty()) return true;
        const std::size_t bytes = buffer_.size() * sizeof(StoreEntry);
        const bool written = platform::WriteFully(file_, offset_, buffer_.data(), bytes);
        offset_ += static_cast<std::int64_t>(bytes);
        buffer_.clear();
        return written;
    }

private:
    platform::FileHandle file_;
    std::int64_t offset_;
    std::vector<StoreEntry> buffer_;
};

}  // namespace

// The object can be changed through the reference, but a space copies its limits when it is made,
// so a change reaches later spaces and not existing ones.
StoreLimits& StoreLimits::Default() {
    static StoreLimits limits;
    return limits;
}

StoreSpace::~StoreSpace() {
    if (file_ != platform::kNoFile) platform::CloseFile(file_);
}

bool StoreSpace::Take(std::size_t bytes) {
    const std::lock_guard<std::mutex> lock(lock_);
    // Written as a subtraction because taken_ + bytes could overflow. The difference cannot wrap,
    // since taken_ stays at or below memoryBytes.
    if (bytes > limits_.memoryBytes - taken_) return false;
    taken_ += bytes;
    return true;
}

void StoreSpace::Give(std::size_t bytes) {
    const std::lock_guard<std::mutex> lock(lock_);
    // Clamped so that giving back more than was taken leaves 0 rather than wrapping to a huge
    // amount.
    taken_ -= std::min(taken_, bytes);
}

// Only hands out a range; nothing is written here. Ranges do not overlap, so several builders can
// write to the one file by position without holding the lock. A range whose write later fails is
// not reused.
std::int64_t StoreSpace::Reserve(std::size_t bytes) {
    const std::lock_guard<std::mutex> lock(lock_);
    // The attempt is remembered, not just its success: after one failure later calls answer -1 at
    // once instead of trying to make the file again.
    if (!tried_) {
        tried_ = true;
        file_ = NewFile();
    }
    if (file_ == platform::kNoFile) return -1;
    const std::int64_t at = end_;
    end_ += static_cast<std::int64_t>(bytes);
    return at;
}

StoreSpace::FilterRange StoreSpace::RangeOf(std::uint64_t store, std::size_t section,
                                            std::uint64_t low, std::uint64_t high) const {
    FilterRange range;
    range.low = low;
    range.high = high;
    const std::size_t words = limits_.filterBytes / 8;
    // A section without entries arrives with low above high. Keeping those bounds makes MayHold
    // refuse any key for it.
    if (words == 0 || high < low) return range;
    // The keys spread over at least half the words, whatever their range.
    std::size_t reach = 1;
    while (reach <= words / 2) reach *= 2;
    // The shift is the smallest that brings the span under `reach`, the largest power of two not
    // above the word count. With 1000 words reach is 512; keys 100 to 1123 have a span of 1023, so
    // the shift is 1 and the last key lies 511 words after the start. The stop at 63 avoids a
    // shift by the full width, which is undefined; WordOf's modulo keeps the index in bounds even
    // then.
    const std::uint64_t span = high - low;
    while (range.shift < 63 && (span >> range.shift) >= reach) ++range.shift;
    // Mixes store and section into a starting word, so that the ranges of different sections do
    // not all pile up at the beginning of the filter.
    std::uint64_t h = (store * 0x9E3779B97F4A7C15ull) ^ (section * 0xC2B2AE3D27D4EB4Full);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    range.start = static_cast<std::size_t>(h % words);
    return range;
}

std::atomic<std::uint64_t>* StoreSpace::Filter() {
    if (limits_.filterBytes < 8) return nullptr;
    // Builders on several threads may get here together; one makes the array and the others wait
    // for it. The trailing parentheses zero the words. The release store pairs with the acquire
    // load in MayHold, whose thread may not have come through this call.
    std::call_once(filterMade_, [this] {
        filterWords_.reset(new std::atomic<std::uint64_t>[limits_.filterBytes / 8]());
        filter_.store(filterWords_.get(), std::memory_order_release);
    });
    return filter_.load(std::memory_order_acquire);
}

// True means "perhaps": sections share words, so another section's entry may have set the bit, and
// the cost is a needless lookup. Without a filter the range alone decides. The bit is loaded
// relaxed, so a finished store must reach other threads through something that synchronizes.
bool StoreSpace::MayHold(const FilterRange& range, std::uint64_t key) const {
    if (key < range.low || key > range.high) return false;
    const std::atomic<std::uint64_t>* words = filter_.load(std::memory_order_acquire);
    if (limits_.filterBytes < 8 || words == nullptr) return true;
    return (words[WordOf(range, key)].load(std::memory_order_relaxed) & BitOf(key)) != 0;
}

SortedStore::~SortedStore() { Release(); }

// The members' initial values make this an empty store first, so the Release inside the assignment
// has nothing to give back.
SortedStore::SortedStore(SortedStore&& other) noexcept { *this = std::move(other); }

SortedStore& SortedStore::operator=(SortedStore&& other) noexcept {
    if (this == &other) return *this;
    Release();
    space_ = other.space_;
    // The id moves along with the sections, so blocks already cached under it still describe the
    // same entries.
    id_ = other.id_;
    entries_ = other.entries_;
    budget_ = other.budget_;
    memory_ = std::move(other.memory_);
    sections_ = std::move(other.sections_);
    other.space_ = nullptr;
    // Without this the source's destructor would give the same bytes back a second time.
    other.budget_ = 0;
    other.entries_ = 0;
    other.memory_.clear();
    other.sections_.clear();
    return *this;
}

void SortedStore::Release() {
    if (space_ != nullptr && budget_ > 0) space_->Give(budget_);
    budget_ = 0;
}

// The least keys start at the maximum and the greatest at 0, so the first key of a section
// replaces both, while a section that gets none keeps low above high.
SortedStore::Builder::Builder(StoreSpace& space, std::size_t sections)
    : space_(space),
      id_(nextStoreId.fetch_add(1)),
      counts_(sections, 0),
      lows_(sections, std::numeric_limits<std::uint64_t>::max()),
      highs_(sections, 0) {
    // A full chunk of 32768 entries takes 768 KB; starting with at most 1024 spares small stores
    // that allocation.
    chunk_.reserve(std::min<std::size_t>(space.limits().chunkEntries, 1024));
}

SortedStore::Builder::~Builder() {
    if (runFile_ != platform::kNoFile) platform::CloseFile(runFile_);
}

// `section` must be below the count given to the constructor: it indexes the arrays unchecked.
void SortedStore::Builder::Add(std::size_t section, std::uint64_t key, std::int64_t value) {
    ++counts_[section];
    lows_[section] = std::min(lows_[section], key);
    highs_[section] = std::max(highs_[section], key);
    chunk_.push_back(Tagged{key, value, static_cast<std::uint32_t>(section)});
    // Once runs are given up the chunk grows without limit. A limit of 0 counts as 1, writing a
    // run for each entry.
    if (inMemory_ || chunk_.size() < std::max<std::size_t>(1, space_.limits().chunkEntries)) {
        return;
    }
    if (!WriteRun()) {
        // No run can be written: what the runs hold comes back, and the rest stays in memory.
        std::vector<Tagged> all;
        Merge(runFile_, runs_, [&all](const Tagged& entry) {
            all.push_back(entry);
            return true;
        });
        all.insert(all.end(), chunk_.begin(), chunk_.end());
        chunk_ = std::move(all);
        runs_.clear();
        inMemory_ = true;
    }
}

void SortedStore::Builder::SortChunk() {
    const std::size_t n = chunk_.size();
    // The radix sort has a fixed cost of 20 tables of 256 counters, not worth paying for a short
    // chunk.
    if (n < 256) {
        std::sort(chunk_.begin(), chunk_.end(),
                  [](const Tagged& a, const Tagged& b) { return Before(a, b); });
        return;
    }
    // A radix sort, a byte at a time from the least significant: the value's bytes (its sign
    // turned so that signed order is unsigned order), then the key's, then the section's. Each
    // pass keeps the order of the ones before it among equal bytes, so the last leaves the
    // entries in Before's order. A pass whose byte is the same in every entry is skipped.
    constexpr unsigned kPasses = 20;
    // Flipping the top bit puts negative values first: -1 becomes 0x7FFF... and 0 becomes
    // 0x8000..., which compare as unsigned in the right order.
    constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
    // Gives the whole field a pass works on; the caller shifts out the byte. Pass 17, for example,
    // reads the section shifted by 8 * (17 % 8) = 8, its second byte.
    auto field = [](const Tagged& entry, unsigned pass) -> std::uint64_t {
        if (pass < 8) return static_cast<std::uint64_t>(entry.value) ^ kSign;
        if (pass < 16) return entry.key;
        return entry.section;
    };
    std::vector<std::size_t> counts(kPasses * 256, 0);
    // One walk counts the bytes for all 20 passes. The counts hold for later passes too, since
    // moving entries does not change how many have a given byte.
    for (const Tagged& entry : chunk_) {
        const std::uint64_t value = static_cast<std::uint64_t>(entry.value) ^ kSign;
        for (unsigned b = 0; b < 8; ++b) {
            ++counts[b * 256 + (value >> (8 * b) & 255)];
            ++counts[(8 + b) * 256 + (entry.key >> (8 * b) & 255)];
        }
        for (unsigned b = 0; b < 4; ++b)
            ++counts[(16 + b) * 256 + (entry.section >> (8 * b) & 255)];
    }
    std::vector<Tagged> scratch(n);
    Tagged* from = chunk_.data();
    Tagged* to = scratch.data();
    for (unsigned pass = 0; pass < kPasses; ++pass) {
        std::size_t* count = &counts[pass * 256];
        const unsigned shift = 8 * (pass % 8);
        // Looking at one entry is enough: if its byte occurs n times, every entry has it.
        if (count[field(from[0], pass) >> shift & 255] == n) continue;
        std::size_t at = 0;
        // Turns the counts into the place where each byte's entries begin: counts 3, 0, 2 become
        // 0, 3, 3.
        for (unsigned d = 0; d < 256; ++d) {
            const std::size_t c = count[d];
            count[d] = at;
            at += c;
        }
        // Going forward and advancing the place after each copy keeps equal bytes in their
        // previous order, on which the passes depend.
        for (std::size_t i = 0; i < n; ++i) {
            to[count[field(from[i], pass) >> shift & 255]++] = from[i];
        }
        std::swap(from, to);
    }
    // After an odd number of passes that were not skipped, the result is in the scratch buffer.
    if (from != chunk_.data()) std::copy(from, from + n, chunk_.data());
}

// May run on an empty chunk, when Finish follows right after a spill; the run then has count 0 and
// Merge leaves it out of its heap.
bool SortedStore::Builder::WriteRun() {
    if (runFile_ == platform::kNoFile) runFile_ = NewFile();
    if (runFile_ == platform::kNoFile) return false;
    SortChunk();
    const std::size_t bytes = chunk_.size() * sizeof(Tagged);
    if (!platform::WriteFully(runFile_, runEnd_, chunk_.data(), bytes)) return false;
    // Recorded only after the write succeeded. On failure the chunk still holds its entries and
    // the earlier runs stay valid, which the fallbacks in Add and PrepareEntries need.
    runs_.push_back(Run{runEnd_, chunk_.size()});
    runEnd_ += static_cast<std::int64_t>(bytes);
    chunk_.clear();
    return true;
}

// A merge by heap: each run has a buffered reader, and the heap holds the indices of readers that
// still have an entry. Each run must already be in Before's order. Nothing is consumed from the
// file, so the same runs can be merged again.
template <typename Each>
bool SortedStore::Builder::Merge(platform::FileHandle from, const std::vector<Run>& runs,
                                 Each each) const {
    struct Reader {
        Run rest;
        std::vector<Tagged> buffer;
        std::size_t at = 0;
    };
    std::vector<Reader> readers(runs.size());
    const std::size_t buffered = std::max(
        kMergeEntries, kMergeBytes / (std::max<std::size_t>(1, runs.size()) * sizeof(Tagged)));
    auto fill = [from, buffered](Reader& reader) {
        const std::size_t n = std::min(buffered, reader.rest.count);
        reader.buffer.resize(n);
        reader.at = 0;
        // An exhausted run is a success with an empty buffer; false is kept for a failed read.
        if (n == 0) return true;
        if (!platform::ReadFully(from, reader.rest.offset, reader.buffer.data(),
                                 n * sizeof(Tagged))) {
            return false;
        }
        reader.rest.offset += static_cast<std::int64_t>(n * sizeof(Tagged));
        reader.rest.count -= n;
        return true;
    };
    // The reader with the least entry first; of equal entries, the earlier run's.
    auto later = [&readers](std::size_t a, std::size_t b) {
        // The comparison is reversed because a priority_queue puts its greatest element on top,
        // and the least entry is wanted there.
        const Tagged& x = readers[a].buffer[readers[a].at];
        const Tagged& y = readers[b].buffer[readers[b].at];
        if (x.section != y.section) return x.section > y.section;
        if (x.key != y.key) return x.key > y.key;
        if (x.value != y.value) return x.value > y.value;
        return a > b;
    };
    std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heap(later);
    for (std::size_t r = 0; r < runs.size(); ++r) {
        readers[r].rest = runs[r];
        if (!fill(readers[r])) return false;
        if (!readers[r].buffer.empty()) heap.push(r);
    }
    while (!heap.empty()) {
        // The index leaves the heap before its reader advances: the heap compares through the
        // readers' current entries, and changing one still inside would break its order.
        const std::size_t r = heap.top();
        heap.pop();
        Reader& reader = readers[r];
        if (!each(reader.buffer[reader.at])) return false;
        // The entry was handed on before this, because a refill overwrites the buffer it lies in.
        if (++reader.at == reader.buffer.size() && !fill(reader)) return false;
        if (reader.at < reader.buffer.size()) heap.push(r);
    }
    return true;
}

bool SortedStore::Builder::Narrow(std::vector<Run>& runs) {
    // At least 2, since groups of one run would never reduce their number and the loop would not
    // end.
    const std::size_t fanIn = std::max<std::size_t>(2, space_.limits().fanIn);
    // Each pass turns every group of up to fanIn runs into one: 600 runs with a fan-in of 256
    // become 3, from groups of 256, 256 and 88.
    while (runs.size() > fanIn) {
        const platform::FileHandle into = NewFile();
        if (into == platform::kNoFile) return false;
        std::vector<Run> merged;
        std::int64_t end = 0;
        bool ok = true;
        for (std::size_t first = 0; ok && first < runs.size(); first += fanIn) {
            const std::vector<Run> group(
                runs.begin() + static_cast<std::ptrdiff_t>(first),
                runs.begin() + static_cast<std::ptrdiff_t>(std::min(runs.size(), first + fanIn)));
            std::vector<Tagged> buffer;
            buffer.reserve(kWriteBuffer);
            const std::int64_t start = end;
            std::size_t count = 0;
            auto flush = [&] {
                const std::size_t bytes = buffer.size() * sizeof(Tagged);
                const bool written = platform::WriteFully(into, end, buffer.data(), bytes);
                end += static_cast<std::int64_t>(bytes);
                buffer.clear();
                return written;
            };
            ok = Merge(runFile_, group,
                       [&](const Tagged& entry) {
                           buffer.push_back(entry);
                           ++count;
                           return buffer.size() < kWriteBuffer || flush();
                       }) &&
                 flush();
            merged.push_back(Run{start, count});
        }
        // The old file and `runs` have not been touched yet, so the caller can still read every
        // entry from them.
        if (!ok) {
            platform::CloseFile(into);
            return false;
        }
        // File, end and runs change together, because a run's offset means something only in the
        // file it was written to.
        platform::CloseFile(runFile_);
        runFile_ = into;
        runEnd_ = end;
        runs = std::move(merged);
    }
    return true;
}

bool SortedStore::Builder::PrepareEntries() {
    bool fromRuns = !runs_.empty();
    // The last partial chunk becomes a run too, so that the entries have a single source to merge
    // from.
    if (fromRuns && !inMemory_ && (!WriteRun() || !Narrow(runs_))) {
        // The runs cannot be merged on disk: every entry is read back into memory.
        std::vector<Tagged> all;
        if (Merge(runFile_, runs_, [&all](const Tagged& entry) {
                all.push_back(entry);
                return true;
            })) {
            // No entry is doubled or dropped here: if WriteRun failed the chunk still holds its
            // entries, and if only Narrow failed they are in the runs and the chunk is empty.
            all.insert(all.end(), chunk_.begin(), chunk_.end());
            chunk_ = std::move(all);
            runs_.clear();
            fromRuns = false;
            inMemory_ = true;
        }
    }
    // Needed after a fallback as well, since the chunk is then sorted runs followed by unsorted
    // entries.
    if (!fromRuns) SortChunk();
    return fromRuns;
}

// Can be walked more than once; Finish relies on that when writing to the file fails and it starts
// over in memory.
template <typename Take>
bool SortedStore::Builder::ForEachEntry(bool fromRuns, Take take) const {
    if (!fromRuns) {
        for (const Tagged& entry : chunk_) {
            if (!take(entry)) return false;
        }
        return true;
    }
    return Merge(runFile_, runs_, take);
}

bool SortedStore::Builder::WriteToSpace(SortedStore& store, std::size_t bytes, bool fromRuns) {
    const std::int64_t base = space_.Reserve(bytes);
    if (base < 0) return false;
    std::vector<std::size_t> placed(counts_.size(), 0);
    // One sequential writer suffices: entries come section by section, and the offsets below lay
    // the sections out in that same order without gaps.
    EntryWriter writer(space_.file(), base);
    for (std::size_t s = 0; s < counts_.size(); ++s) {
        store.sections_[s].offset =
            base + static_cast<std::int64_t>(store.sections_[s].first * sizeof(StoreEntry));
        // Rounded up: 600 entries need (600 + 255) / 256 = 3 blocks.
        store.sections_[s].blockKeys.reserve((counts_[s] + kBlockEntries - 1) / kBlockEntries);
        store.sections_[s].filter = space_.RangeOf(id_, s, lows_[s], highs_[s]);
    }
    // The entries come in order, so their filter words do too: the bits of one word are
    // gathered, and set at once when the next word is reached.
    std::atomic<std::uint64_t>* const filter = space_.Filter();
    std::size_t word = 0;
    std::uint64_t bits = 0;
    auto setBits = [&] {
        // An atomic OR, because builders on other threads may be setting bits in the same word.
        if (bits != 0) filter[word].fetch_or(bits, std::memory_order_relaxed);
        bits = 0;
    };
    const bool written = ForEachEntry(fromRuns, [&](const Tagged& entry) {
        Section& section = store.sections_[entry.section];
        // True at places 0, 256, 512 and so on within the section, where a block begins.
        if (placed[entry.section]++ % kBlockEntries == 0) section.blockKeys.push_back(entry.key);
        if (filter != nullptr) {
            const std::size_t at = space_.WordOf(section.filter, entry.key);
            if (at != word) {
                setBits();
                word = at;
            }
            bits |= StoreSpace::BitOf(entry.key);
        }
        return writer.Add(StoreEntry{entry.key, entry.value});
    });
    // The last word has no successor to trigger its writing.
    if (filter != nullptr) setBits();
    if (written && writer.Flush()) return true;
    // The store will be held in memory instead and must not keep an index of blocks. Filter bits
    // already set remain; they can cause extra lookups but hide no entry.
    for (Section& section : store.sections_) section.blockKeys.clear();
    return false;
}

// Makes one store per builder: the chunk is emptied, but the counts are not reset.
SortedStore SortedStore::Builder::Finish() {
    SortedStore store;
    store.space_ = &space_;
    store.id_ = id_;
    store.sections_.resize(counts_.size());
    std::size_t total = 0;
    for (std::size_t s = 0; s < counts_.size(); ++s) {
        store.sections_[s].first = total;
        store.sections_[s].count = counts_[s];
        total += counts_[s];
    }
    store.entries_ = total;
    if (total == 0) return store;
    // Every entry, in order: from the chunk alone, or merged from the runs.
    const bool fromRuns = PrepareEntries();
    const std::size_t bytes = total * sizeof(StoreEntry);
    // Tested after PrepareEntries, which may set inMemory_. Entries that cannot go through runs
    // bypass the budget and record 0, so Release gives nothing back for them. Entries in runs go
    // to the file without asking for budget.
    if (!fromRuns && (inMemory_ || space_.Take(bytes))) {
        store.budget_ = inMemory_ ? 0 : bytes;
    } else if (WriteToSpace(store, bytes, fromRuns)) {
        chunk_.clear();
        chunk_.shrink_to_fit();
        return store;
    }
    // In memory: what the budget allows, or every store whose file cannot be written.
    store.memory_.reserve(total);
    ForEachEntry(fromRuns, [&store](const Tagged& entry) {
        store.memory_.push_back(StoreEntry{entry.key, entry.value});
        return true;
    });
    chunk_.clear();
    chunk_.shrink_to_fit();
    return store;
}

// The pointer is into the thread's cache and lasts only until another block takes the slot, so
// callers copy what they need before the next call. `block` must begin within the section, or the
// count below would wrap.
const StoreEntry* SortedStore::Block(std::size_t section, std::size_t block,
                                     std::size_t& size) const {
    const Section& s = sections_[section];
    CachedBlock* cache = ThreadCache();
    // A block has one possible slot. Store 2, section 1, block 5 gives 5 ^ 262 ^ 17 = 274, slot
    // 18. Any 64 consecutive blocks of a section fall in different slots.
    CachedBlock& slot = cache[(block ^ (id_ * 131) ^ (section * 17)) % kCachedBlocks];
    if (slot.store != id_ || slot.section != section || slot.block != block) {
        const std::size_t first = block * kBlockEntries;
        const std::size_t n = std::min(kBlockEntries, s.count - first);
        // Marked empty before the read, since a failed one may have overwritten part of the old
        // block.
        slot.store = 0;
        if (space_ == nullptr ||
            !platform::ReadFully(space_->file(),
                                 s.offset + static_cast<std::int64_t>(first * sizeof(StoreEntry)),
                                 slot.entries, n * sizeof(StoreEntry))) {
            return nullptr;
        }
        slot.store = id_;
        slot.section = section;
        slot.block = block;
        slot.size = n;
    }
    size = slot.size;
    return slot.entries;
}

// The place is relative to the section's start, and equals the section's count when no key is
// large enough.
std::size_t SortedStore::LowerBound(std::size_t section, std::uint64_t key) const {
    if (section >= sections_.size()) return 0;
    const Section& s = sections_[section];
    auto byKey = [](const StoreEntry& entry, std::uint64_t k) { return entry.key < k; };
    if (!memory_.empty()) {
        const auto begin = memory_.begin() + static_cast<std::ptrdiff_t>(s.first);
        const auto end = begin + static_cast<std::ptrdiff_t>(s.count);
        return static_cast<std::size_t>(std::lower_bound(begin, end, key, byKey) - begin);
    }
    // The first block whose first key is at least `key`: the entries of `key` begin in the
    // block before it, or at its start.
    const std::size_t next = static_cast<std::size_t>(
        std::lower_bound(s.blockKeys.begin(), s.blockKeys.end(), key) - s.blockKeys.begin());
    // Either the section's first key is already large enough or it has no blocks.
    if (next == 0) return 0;
    std::size_t size = 0;
    const StoreEntry* entries = Block(section, next - 1, size);
    if (entries == nullptr) return s.count;  // unreadable: as if none were there
    const auto at =
        static_cast<std::size_t>(std::lower_bound(entries, entries + size, key, byKey) - entries);
    // With first keys 10, 40 and 90, looking for 40 searches block 0, as entries of 40 may begin
    // at its end. If none do, the answer is the start of block 1, place 256.
    if (at < size) return (next - 1) * kBlockEntries + at;
    return std::min(s.count, next * kBlockEntries);
}

std::optional<StoreEntry> SortedStore::At(std::size_t section, std::size_t at) const {
    if (section >= sections_.size() || at >= sections_[section].count) return std::nullopt;
    const Section& s = sections_[section];
    // Memory holds the sections one after another, so the place is shifted by the section's start.
    if (!memory_.empty()) return memory_[s.first + at];
    std::size_t size = 0;
    const StoreEntry* entries = Block(section, at / kBlockEntries, size);
    if (entries == nullptr || at % kBlockEntries >= size) return std::nullopt;
    return entries[at % kBlockEntries];
}

std::optional<std::int64_t> SortedStore::First(std::size_t section, std::uint64_t key) const {
    if (!MayHold(section, key)) return std::nullopt;
    const std::optional<StoreEntry> entry = At(section, LowerBound(section, key));
    // The place found may hold a greater key. When it is the right one, its value is the least for
    // that key, because equal keys are sorted by value.
    if (!entry || entry->key != key) return std::nullopt;
    return entry->value;
}

std::size_t SortedStore::CountBetween(std::size_t section, std::uint64_t lo,
                                      std::uint64_t hi) const {
    if (hi < lo || section >= sections_.size()) return 0;
    const std::size_t from = LowerBound(section, lo);
    // The upper place is that of the first key above `hi`; for the greatest key, hi + 1 would wrap
    // to 0. With keys 3, 5, 5, 9 the range [5, 8] gives places 1 and 3, so 2 entries.
    const std::size_t to = hi == std::numeric_limits<std::uint64_t>::max()
                               ? sections_[section].count
                               : LowerBound(section, hi + 1);
    // An unreadable block makes LowerBound answer the section's count, which can put `from` after
    // `to`; the subtraction would then wrap.
    return to > from ? to - from : 0;
}
