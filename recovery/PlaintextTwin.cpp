#include "recovery/PlaintextTwin.h"

#include <cerrno>
#include <cstring>

#include "platform/Crypto.h"
#include "platform/File.h"
#include "recovery/Cipher.h"
#include "recovery/LogFiles.h"

namespace {

constexpr std::int64_t kWalHeaderSize = 32;
constexpr std::int64_t kFrameHeaderSize = 24;

std::uint32_t BigEndian32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void PutBigEndian32(unsigned char* p, std::uint32_t value) {
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

// A file descriptor, closed with the object: the evidence opened read-only, or a twin created
// new and private.
class File {
public:
    static File Reading(const std::string& path) { return File(platform::OpenForReading(path)); }
    static File Creating(const std::string& path) {
        return File(platform::CreatePrivateFile(path));
    }
    ~File() { platform::CloseFile(fd_); }
    File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = platform::kNoFile; }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File& operator=(File&&) = delete;

    bool ok() const { return fd_ != platform::kNoFile; }
    std::int64_t Size() const { return platform::SizeOf(fd_); }
    // Reads exactly `size` bytes at `offset`.
    bool Read(std::int64_t offset, unsigned char* into, std::size_t size) const {
        return platform::ReadFully(fd_, offset, into, size);
    }
    // Writes exactly `size` bytes at `offset`.
    bool Write(std::int64_t offset, const unsigned char* from, std::size_t size) const {
        return platform::WriteFully(fd_, offset, from, size);
    }

private:
    explicit File(platform::FileHandle fd) : fd_(fd) {}
    platform::FileHandle fd_;
};

bool Fail(std::string* error, const std::string& what) {
    *error = what + ": " + std::strerror(errno != 0 ? errno : EIO);
    return false;
}

// Plaintext bytes in a buffer that is wiped when it is let go.
class PlainBuffer {
public:
    explicit PlainBuffer(std::size_t size) : bytes_(size) {}
    ~PlainBuffer() { platform::WipeBytes(bytes_.data(), bytes_.size()); }
    PlainBuffer(const PlainBuffer&) = delete;
    PlainBuffer& operator=(const PlainBuffer&) = delete;
    unsigned char* data() { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::vector<unsigned char> bytes_;
};

// Copies `from` to `to` as it stands.
bool CopyBytes(const File& from, const File& to, std::int64_t size, std::string* error) {
    std::vector<unsigned char> chunk(1 << 20);
    for (std::int64_t at = 0; at < size;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::int64_t>(size - at, std::int64_t{1} << 20));
        if (!from.Read(at, chunk.data(), n)) return Fail(error, "the evidence cannot be read");
        if (!to.Write(at, chunk.data(), n)) return Fail(error, "the plaintext copy");
        at += static_cast<std::int64_t>(n);
    }
    return true;
}

// Zeros from `at` to `size`: the bytes past the last whole page or frame, which hold no image.
bool ZeroTail(const File& to, std::int64_t at, std::int64_t size, std::string* error) {
    const std::vector<unsigned char> zeros(static_cast<std::size_t>(
        std::max<std::int64_t>(0, std::min<std::int64_t>(size - at, std::int64_t{1} << 16))));
    while (at < size) {
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(size - at, static_cast<std::int64_t>(zeros.size())));
        if (!to.Write(at, zeros.data(), n)) return Fail(error, "the plaintext copy");
        at += static_cast<std::int64_t>(n);
    }
    return true;
}

}  // namespace

bool PlaintextTwin::Make(const PageCipher& cipher, const std::string& database,
                         const std::string& wal, const std::string& journal, bool decryptFailed,
                         std::string* error) {
    std::string ignored;
    if (!directory_.Make("dbsalvage-plain-", &ignored)) {
        return Fail(error, "cannot make a private directory for the plaintext copy");
    }
    database_ = directory_.path() + "/database";
    if (!MakeDatabase(cipher, database, decryptFailed, error)) return false;
    if (!wal.empty()) {
        wal_ = database_ + "-wal";
        if (!MakeWal(cipher, wal, decryptFailed, error)) return false;
    }
    if (!journal.empty()) {
        journal_ = database_ + "-journal";
        if (!MakeJournal(cipher, journal, decryptFailed, error)) return false;
    }
    return true;
}

bool PlaintextTwin::MakeDatabase(const PageCipher& cipher, const std::string& from,
                                 bool decryptFailed, std::string* error) {
    const File in = File::Reading(from);
    if (!in.ok()) return Fail(error, "the database cannot be read");
    const File out = File::Creating(database_);
    if (!out.ok()) return Fail(error, "the plaintext copy cannot be made");
    const std::int64_t size = in.Size();
    const std::int64_t pageSize = cipher.parameters().pageSize;
    const std::int64_t pages = size / pageSize;
    // Pages are read and written many at a time.
    const std::int64_t batch = std::max<std::int64_t>(1, (std::int64_t{1} << 20) / pageSize);
    std::vector<unsigned char> encrypted(static_cast<std::size_t>(batch * pageSize));
    PlainBuffer plain(encrypted.size());
    for (std::int64_t first = 1; first <= pages; first += batch) {
        const std::int64_t count = std::min(batch, pages - first + 1);
        const std::int64_t at = (first - 1) * pageSize;
        const auto bytes = static_cast<std::size_t>(count * pageSize);
        if (!in.Read(at, encrypted.data(), bytes)) return Fail(error, "the database");
        for (std::int64_t i = 0; i < count; ++i) {
            const std::size_t offset = static_cast<std::size_t>(i * pageSize);
            if (cipher.Decrypt(first + i, encrypted.data() + offset, plain.data() + offset,
                               decryptFailed) == PageCipher::Outcome::HmacFailed) {
                failures_.pages.push_back(first + i);
            }
        }
        if (!out.Write(at, plain.data(), bytes)) return Fail(error, "the plaintext copy");
    }
    return ZeroTail(out, pages * pageSize, size, error);
}

bool PlaintextTwin::MakeWal(const PageCipher& cipher, const std::string& from, bool decryptFailed,
                            std::string* error) {
    const File in = File::Reading(from);
    if (!in.ok()) return Fail(error, "the write-ahead log cannot be read");
    const File out = File::Creating(wal_);
    if (!out.ok()) return Fail(error, "the plaintext copy of the log cannot be made");
    const std::int64_t size = in.Size();
    const std::uint32_t pageSize = cipher.parameters().pageSize;

    // The states of the frames, as the evidence's bytes give them.
    std::vector<LogImage> images;
    const WalFacts facts = ReadWal(from, pageSize, images);
    const bool headerRead = facts.status == "valid" || facts.status.rfind("a header whose", 0) == 0;
    if (!headerRead || facts.pageSize != pageSize) {
        // No frames are read from it: the twin is the same bytes, refused for the same reason.
        return CopyBytes(in, out, size, error);
    }
    std::vector<int> states(static_cast<std::size_t>(facts.frames) + 1, DBSALVAGE_STATE_NONE);
    for (const LogImage& image : images) {
        if (image.number >= 1 && image.number <= facts.frames) {
            states[static_cast<std::size_t>(image.number)] = image.state;
        }
    }

    unsigned char header[kWalHeaderSize];
    if (!in.Read(0, header, sizeof header)) return Fail(error, "the write-ahead log");
    if (!out.Write(0, header, sizeof header)) return Fail(error, "the plaintext copy of the log");
    const bool bigEndianWords = (BigEndian32(header) & 1u) != 0;
    std::uint32_t sum[2] = {0, 0};
    WalChecksum(header, 24, bigEndianWords, sum);
    bool chainHolds = facts.status == "valid";

    const std::int64_t frameSize = kFrameHeaderSize + pageSize;
    std::vector<unsigned char> frame(static_cast<std::size_t>(frameSize));
    PlainBuffer plain(static_cast<std::size_t>(frameSize));
    for (std::int64_t n = 1; n <= facts.frames; ++n) {
        const std::int64_t at = kWalHeaderSize + (n - 1) * frameSize;
        if (!in.Read(at, frame.data(), frame.size())) return Fail(error, "the write-ahead log");
        unsigned char* const plainHeader = plain.data();
        unsigned char* const plainPage = plain.data() + kFrameHeaderSize;
        std::memcpy(plainHeader, frame.data(), kFrameHeaderSize);
        const std::uint32_t page = BigEndian32(frame.data());
        if (page != 0) {
            if (cipher.Decrypt(page, frame.data() + kFrameHeaderSize, plainPage, decryptFailed) ==
                PageCipher::Outcome::HmacFailed) {
                failures_.frames.push_back(n);
            }
        } else {
            std::memset(plainPage, 0, pageSize);  // no page of the database: no image
        }
        const bool ourSalts = std::memcmp(frame.data() + 8, header + 16, 8) == 0;
        if (chainHolds && ourSalts && page != 0) {
            WalChecksum(plainHeader, 8, bigEndianWords, sum);
            WalChecksum(plainPage, pageSize, bigEndianWords, sum);
            const int state = states[static_cast<std::size_t>(n)];
            const bool valid =
                state == DBSALVAGE_STATE_COMMITTED || state == DBSALVAGE_STATE_UNCOMMITTED;
            // The frame where the evidence's chain breaks gets a checksum that cannot hold.
            PutBigEndian32(plainHeader + 16, valid ? sum[0] : ~sum[0]);
            PutBigEndian32(plainHeader + 20, valid ? sum[1] : ~sum[1]);
            chainHolds = valid;
        } else {
            chainHolds = false;
        }
        if (!out.Write(at, plain.data(), plain.size())) {
            return Fail(error, "the plaintext copy of the log");
        }
    }
    return ZeroTail(out, kWalHeaderSize + facts.frames * frameSize, size, error);
}

bool PlaintextTwin::MakeJournal(const PageCipher& cipher, const std::string& from,
                                bool decryptFailed, std::string* error) {
    const File in = File::Reading(from);
    if (!in.ok()) return Fail(error, "the rollback journal cannot be read");
    const File out = File::Creating(journal_);
    if (!out.ok()) return Fail(error, "the plaintext copy of the journal cannot be made");
    const std::int64_t size = in.Size();
    const std::uint32_t pageSize = cipher.parameters().pageSize;
    // Headers, records whose checksums fail and the super-journal name stay as they stand, so
    // that the twin's records are found where the evidence's are.
    if (!CopyBytes(in, out, size, error)) return false;
    std::vector<LogImage> images;
    ReadJournal(from, pageSize, images);
    std::vector<unsigned char> record(pageSize + 4);
    PlainBuffer plain(pageSize + 4);
    for (const LogImage& image : images) {
        if (image.image != DBSALVAGE_IMAGE_JOURNAL || image.offset < 0 ||
            image.offset > size - std::int64_t{pageSize} - 4) {
            continue;
        }
        if (!in.Read(image.offset, record.data(), record.size())) {
            return Fail(error, "the rollback journal");
        }
        if (cipher.Decrypt(image.page, record.data(), plain.data(), decryptFailed) ==
            PageCipher::Outcome::HmacFailed) {
            failures_.records.push_back(image.number);
        }
        const std::uint32_t checksum = BigEndian32(record.data() + pageSize) -
                                       JournalPageSum(record.data(), pageSize) +
                                       JournalPageSum(plain.data(), pageSize);
        PutBigEndian32(plain.data() + pageSize, checksum);
        if (!out.Write(image.offset, plain.data(), plain.size())) {
            return Fail(error, "the plaintext copy of the journal");
        }
    }
    return true;
}
