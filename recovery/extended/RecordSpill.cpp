/*
 * Turns carved records into flat byte strings, writes them to unnamed temporary files and rebuilds
 * them on request. Append packs a record field by field, puts its size in front, reserves a range
 * in the calling thread's file and answers a place made of file number and offset. Load splits
 * that place, fetches the bytes and unpacks them in the same field order, so the two must change
 * together. Threads share the file table: opening a file is serialized by a mutex, while ranges
 * are handed out by an atomic end offset.
 */
#include "recovery/extended/RecordSpill.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/File.h"
#include "platform/PrivateFiles.h"

namespace {

void Put(std::string& out, const void* bytes, std::size_t size) {
    out.append(static_cast<const char*>(bytes), size);
}

// Copies the value in its in-memory form, so the type passed here sets how many bytes are written.
// The matching Get must use a type of the same width, which is why callers cast counts, enums and
// bools to fixed-width integers first.
template <class T>
void PutValue(std::string& out, T value) {
    Put(out, &value, sizeof value);
}

// Reads values back from a record's bytes; every read is checked against their end.
class Reader {
public:
    Reader(const char* bytes, std::size_t size) : p_(bytes), end_(bytes + size) {}
    template <class T>
    bool Get(T& value) {
        if (static_cast<std::size_t>(end_ - p_) < sizeof value) return false;
        std::memcpy(&value, p_, sizeof value);
        p_ += sizeof value;
        return true;
    }
    bool Bytes(std::string& out, std::size_t size) {
        // Comparing the size with what is left, rather than advancing the pointer first, keeps a
        // huge length from running past the end.
        if (static_cast<std::size_t>(end_ - p_) < size) return false;
        out.assign(p_, size);
        p_ += size;
        return true;
    }

private:
    const char* p_;
    const char* end_;
};

bool WriteAll(platform::FileHandle fd, const std::string& bytes, std::int64_t at) {
    return platform::WriteFully(fd, at, bytes.data(), bytes.size());
}

bool ReadAll(platform::FileHandle fd, char* into, std::size_t size, std::int64_t at) {
    return platform::ReadFully(fd, at, into, size);
}

// A new private file that no name leads to (or, on Windows, one deleted when it is closed);
// kNoFile when none can be made.
platform::FileHandle OpenUnnamedFile() {
    return platform::OpenTemporaryFile(platform::TemporaryDirectory());
}

// A number per thread, given in the order threads first ask for one.
std::size_t ThreadNumber() {
    // The counter is shared by the whole process, not kept per spill, and a number is not given
    // out again when its thread ends. Callers reduce it modulo the file count.
    static std::atomic<std::size_t> next{0};
    thread_local const std::size_t number = next.fetch_add(1);
    return number;
}

// A list of values: their count, then each one's serial type, flags, whether it has bytes, and
// its bytes with their length.
void PutValues(std::string& bytes, const std::vector<CarvedValue>& values) {
    PutValue(bytes, static_cast<std::uint32_t>(values.size()));
    for (const CarvedValue& value : values) {
        PutValue(bytes, value.serialType);
        PutValue(bytes, value.flags);
        // Kept apart from the length, so that an empty value that has bytes and a value without
        // bytes, both of length 0, read back differently.
        PutValue(bytes, static_cast<std::uint8_t>(value.hasBytes ? 1 : 0));
        PutValue(bytes, static_cast<std::uint32_t>(value.bytes.size()));
        Put(bytes, value.bytes.data(), value.bytes.size());
    }
}

bool GetValues(Reader& reader, std::vector<CarvedValue>& values) {
    std::uint32_t count = 0;
    if (!reader.Get(count)) return false;
    values.assign(count, CarvedValue());
    for (CarvedValue& value : values) {
        std::uint8_t hasBytes = 0;
        std::uint32_t length = 0;
        if (!reader.Get(value.serialType) || !reader.Get(value.flags) || !reader.Get(hasBytes) ||
            !reader.Get(length) || !reader.Bytes(value.bytes, length)) {
            return false;
        }
        value.hasBytes = hasBytes != 0;
    }
    return true;
}

}  // namespace

RecordSpill::~RecordSpill() {
    for (File& file : files_) {
        platform::CloseFile(file.fd.load());
    }
}

bool RecordSpill::Open() {
    const std::lock_guard<std::mutex> lock(opening_);
    // Marks the first file as tried even if opening fails, so FileOfThisThread does not try it
    // again.
    files_[0].tried = true;
    files_[0].fd.store(OpenUnnamedFile());
    return files_[0].fd.load() != platform::kNoFile;
}

std::size_t RecordSpill::FileOfThisThread() {
    const std::size_t index = ThreadNumber() % kFiles;
    File& file = files_[index];
    // The usual path takes no lock: acquire pairs with the release store below, made once the file
    // is open.
    if (file.fd.load(std::memory_order_acquire) != platform::kNoFile) return index;
    const std::lock_guard<std::mutex> lock(opening_);
    // Looked at again under the lock, since another thread with the same index may have made the
    // file meanwhile. A failed open is not repeated; its threads go on using file 0, which Append
    // has already found open.
    if (!file.tried) {
        file.tried = true;
        file.fd.store(OpenUnnamedFile(), std::memory_order_release);
    }
    return file.fd.load() != platform::kNoFile ? index : 0;
}

std::int64_t RecordSpill::Append(const CarvedRecord& record) {
    if (!open()) return -1;
    std::string bytes;
    // The record's own facts: its rowid and how it was read, where its cell stood and how it
    // ended; then its serial types, values, overflow pages and other readings.
    PutValue(bytes, record.rowid);
    PutValue(bytes, record.cellStart);
    PutValue(bytes, record.valuesStart);
    PutValue(bytes, record.end);
    PutValue(bytes, static_cast<std::int32_t>(record.rebuiltField));
    PutValue(bytes, static_cast<std::uint8_t>(record.rowidStatus));
    PutValue(bytes, static_cast<std::uint8_t>(record.header));
    const bool flags[] = {record.partial,          record.wholeCell,       record.exactBlock,
                          record.endsAtCell,       record.endsNearCell,    record.chainOverruns,
                          record.crossesFreedCell, record.ambiguousReading};
    std::uint8_t packed = 0;
    for (std::size_t i = 0; i < std::size(flags); ++i) {
        // Bit i stands for entry i of the array: partial and exactBlock alone give 1 + 4 = 5. Load
        // lists the same fields in the same order.
        if (flags[i]) packed = static_cast<std::uint8_t>(unsigned{packed} | 1u << i);
    }
    PutValue(bytes, packed);
    PutValue(bytes, static_cast<std::uint32_t>(record.serialTypes.size()));
    for (const std::uint64_t type : record.serialTypes) PutValue(bytes, type);
    PutValues(bytes, record.values);
    PutValue(bytes, static_cast<std::uint32_t>(record.overflowPages.size()));
    for (const std::uint32_t page : record.overflowPages) PutValue(bytes, page);
    PutValue(bytes, static_cast<std::uint32_t>(record.readings.size()));
    for (const std::vector<CarvedValue>& reading : record.readings) PutValues(bytes, reading);
    // Each record is framed by its size, so a load reads exactly its bytes.
    std::string framed;
    PutValue(framed, static_cast<std::uint64_t>(bytes.size()));
    framed += bytes;
    const std::size_t index = FileOfThisThread();
    File& file = files_[index];
    // Reserving the range before writing lets threads that share a file write without a lock: with
    // the end at 0, a framed record of 108 bytes gets offset 0 and the next gets 108. A failed
    // write leaves its range as an unused gap.
    const std::int64_t at = file.end.fetch_add(static_cast<std::int64_t>(framed.size()));
    // The offset must stay below 2^56 or it would run into the file number. With file numbers up
    // to 15 a place is never negative, which leaves -1 free to mean failure.
    if (at >= std::int64_t{1} << kPlaceShift || !WriteAll(file.fd.load(), framed, at)) return -1;
    return static_cast<std::int64_t>(index) << kPlaceShift | at;
}

// On failure the record may be left partly overwritten, so its contents count only when this
// returns true.
bool RecordSpill::Load(std::int64_t place, CarvedRecord& record) const {
    if (place < 0) return false;
    const auto index = static_cast<std::size_t>(place >> kPlaceShift);
    // Undoes the packing: file 3 at offset 4096 is stored as 3 << 56 | 4096; the shift gives back
    // 3 and the mask 4096.
    const std::int64_t at = place & ((std::int64_t{1} << kPlaceShift) - 1);
    if (index >= kFiles) return false;
    const platform::FileHandle fd = files_[index].fd.load(std::memory_order_acquire);
    if (fd == platform::kNoFile) return false;
    // Most records are short: one read takes the size and, after it, the whole record; a
    // longer one needs a second read for the rest.
    constexpr std::size_t kFirstRead = 1024;
    char first[kFirstRead];
    // Near the end of the file fewer bytes than asked for may come back, which is fine as long as
    // the size in front is whole.
    const std::int64_t got = platform::ReadAt(fd, at, first, kFirstRead);
    if (got < static_cast<std::int64_t>(sizeof(std::uint64_t))) return false;
    std::uint64_t size = 0;
    std::memcpy(&size, first, sizeof size);
    // Bounds the allocation below should the size read be nonsense.
    if (size > (1ull << 32)) return false;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // The first read may also hold the start of the next record, hence the minimum. For a size of
    // 2000, a full first read gives 1024 - 8 = 1016 bytes and the second fetches the other 984
    // from at + 1024.
    const std::size_t inFirst = std::min(bytes.size(), static_cast<std::size_t>(got) - sizeof size);
    std::memcpy(bytes.data(), first + sizeof size, inFirst);
    if (inFirst < bytes.size() && !ReadAll(fd, bytes.data() + inFirst, bytes.size() - inFirst,
                                           at + static_cast<std::int64_t>(sizeof size + inFirst))) {
        return false;
    }
    Reader reader(bytes.data(), bytes.size());
    std::int32_t rebuiltField = 0;
    std::uint8_t rowidStatus = 0;
    std::uint8_t header = 0;
    std::uint8_t packed = 0;
    if (!reader.Get(record.rowid) || !reader.Get(record.cellStart) ||
        !reader.Get(record.valuesStart) || !reader.Get(record.end) || !reader.Get(rebuiltField) ||
        !reader.Get(rowidStatus) || !reader.Get(header) || !reader.Get(packed)) {
        return false;
    }
    record.rebuiltField = rebuiltField;
    record.rowidStatus = static_cast<RowidStatus>(rowidStatus);
    record.header = static_cast<HeaderStatus>(header);
    bool* const flags[] = {&record.partial,          &record.wholeCell,       &record.exactBlock,
                           &record.endsAtCell,       &record.endsNearCell,    &record.chainOverruns,
                           &record.crossesFreedCell, &record.ambiguousReading};
    for (std::size_t i = 0; i < std::size(flags); ++i)
        *flags[i] = (unsigned{packed} >> i & 1u) != 0;
    std::uint32_t count = 0;
    if (!reader.Get(count)) return false;
    // Replaces whatever the caller's record held, so a reused record keeps no old entries; the
    // lists below do likewise.
    record.serialTypes.assign(count, 0);
    for (std::uint64_t& type : record.serialTypes) {
        if (!reader.Get(type)) return false;
    }
    if (!GetValues(reader, record.values) || !reader.Get(count)) return false;
    record.overflowPages.assign(count, 0);
    for (std::uint32_t& page : record.overflowPages) {
        if (!reader.Get(page)) return false;
    }
    if (!reader.Get(count)) return false;
    record.readings.assign(count, {});
    for (std::vector<CarvedValue>& reading : record.readings) {
        if (!GetValues(reader, reading)) return false;
    }
    return true;
}
