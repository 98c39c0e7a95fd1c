/*
 * Keeps carved records out of memory in a temporary file and brings them back by offset. Open must
 * succeed first; Append then flattens a record into a size and a body, reserves room at the shared
 * end offset and returns where the record starts, which is the handle Load needs. Load parses the
 * body in the very order Append wrote it, so the two must change together. Reads and writes carry
 * their own offsets and do not use the descriptor's file position.
 */
#include "recovery/RecordSpill.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "recovery/PrivateDirectory.h"

namespace {

void Put(std::string& out, const void* bytes, std::size_t size) {
    out.append(static_cast<const char*>(bytes), size);
}

// Copies the value's raw bytes in the machine's own byte order and width, so Reader::Get must ask
// for the same type.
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
        // Comparing with the bytes left, not with an advanced pointer, means a huge size cannot
        // carry the pointer past the end.
        if (static_cast<std::size_t>(end_ - p_) < sizeof value) return false;
        std::memcpy(&value, p_, sizeof value);
        p_ += sizeof value;
        return true;
    }
    bool Bytes(std::string& out, std::size_t size) {
        if (static_cast<std::size_t>(end_ - p_) < size) return false;
        out.assign(p_, size);
        p_ += size;
        return true;
    }

private:
    const char* p_;
    const char* end_;
};

bool WriteAll(int fd, const std::string& bytes, std::int64_t at) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                       static_cast<off_t>(at + static_cast<std::int64_t>(done)));
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// A short read continues where it stopped; end of file before `size` bytes is a failure.
bool ReadAll(int fd, char* into, std::size_t size, std::int64_t at) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, into + done, size - done,
                                    static_cast<off_t>(at + static_cast<std::int64_t>(done)));
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

RecordSpill::~RecordSpill() {
    if (fd_ >= 0) ::close(fd_);
}

bool RecordSpill::Open() {
    const std::string directory = TemporaryDirectory();
#ifdef O_TMPFILE
    // O_TMPFILE takes a directory and makes a file without a name in it; where that fails, the
    // named route below is tried.
    fd_ = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd_ >= 0) return true;
#endif
    std::string pattern = directory + "/dbsalvage-rows-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemp overwrites the X's in place, hence the writable, null-terminated copy of the
    // pattern.
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) return false;
    ::unlink(name.data());
    return true;
}

std::int64_t RecordSpill::Append(const CarvedRecord& record) {
    if (fd_ < 0) return -1;
    std::string bytes;
    PutValue(bytes, static_cast<std::uint32_t>(record.serialTypes.size()));
    for (const std::uint64_t type : record.serialTypes) PutValue(bytes, type);
    PutValue(bytes, static_cast<std::uint32_t>(record.values.size()));
    for (const CarvedValue& value : record.values) {
        PutValue(bytes, value.serialType);
        PutValue(bytes, value.flags);
        // Stored apart from the length, so that an empty value and one without bytes stay
        // distinct.
        PutValue(bytes, static_cast<std::uint8_t>(value.hasBytes ? 1 : 0));
        PutValue(bytes, static_cast<std::uint32_t>(value.bytes.size()));
        Put(bytes, value.bytes.data(), value.bytes.size());
    }
    PutValue(bytes, static_cast<std::uint32_t>(record.overflowPages.size()));
    for (const std::uint32_t page : record.overflowPages) PutValue(bytes, page);
    // Each record is framed by its size, so a load reads exactly its bytes.
    std::string framed;
    PutValue(framed, static_cast<std::uint64_t>(bytes.size()));
    framed += bytes;
    // The atomic add gives each append its own range before writing. A failed write leaves its
    // range as a gap, and other records' offsets stay good.
    const std::int64_t at = end_.fetch_add(static_cast<std::int64_t>(framed.size()));
    return WriteAll(fd_, framed, at) ? at : -1;
}

bool RecordSpill::Load(std::int64_t at, CarvedRecord& record) const {
    if (fd_ < 0 || at < 0) return false;
    // Most records are short: one read takes the size and, after it, the whole record; a
    // longer one needs a second read for the rest.
    constexpr std::size_t kFirstRead = 1024;
    char first[kFirstRead];
    const ssize_t got = ::pread(fd_, first, kFirstRead, static_cast<off_t>(at));
    if (got < static_cast<ssize_t>(sizeof(std::uint64_t))) return false;
    std::uint64_t size = 0;
    std::memcpy(&size, first, sizeof size);
    // Checked before the size is used to allocate the body.
    if (size > (1ull << 32)) return false;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // The first read may run into the next record or stop short at the end of the file, so only
    // this body's share is taken. A body of 3000 bytes gets 1016 here and the other 1984 from
    // offset `at` + 1024.
    const std::size_t inFirst = std::min(bytes.size(), static_cast<std::size_t>(got) - sizeof size);
    std::memcpy(bytes.data(), first + sizeof size, inFirst);
    if (inFirst < bytes.size() && !ReadAll(fd_, bytes.data() + inFirst, bytes.size() - inFirst,
                                           at + static_cast<std::int64_t>(sizeof size + inFirst))) {
        return false;
    }
    Reader reader(bytes.data(), bytes.size());
    std::uint32_t count = 0;
    if (!reader.Get(count)) return false;
    // The caller's record is overwritten from here on, so a later false can leave it partly
    // filled.
    record.serialTypes.assign(count, 0);
    for (std::uint64_t& type : record.serialTypes) {
        if (!reader.Get(type)) return false;
    }
    if (!reader.Get(count)) return false;
    record.values.assign(count, CarvedValue());
    for (CarvedValue& value : record.values) {
        std::uint8_t hasBytes = 0;
        std::uint32_t length = 0;
        if (!reader.Get(value.serialType) || !reader.Get(value.flags) || !reader.Get(hasBytes) ||
            !reader.Get(length) || !reader.Bytes(value.bytes, length)) {
            return false;
        }
        value.hasBytes = hasBytes != 0;
    }
    if (!reader.Get(count)) return false;
    record.overflowPages.assign(count, 0);
    for (std::uint32_t& page : record.overflowPages) {
        if (!reader.Get(page)) return false;
    }
    return true;
}
