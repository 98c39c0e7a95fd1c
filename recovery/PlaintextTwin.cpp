#include "recovery/PlaintextTwin.h"

#include <cerrno>
#include <cstring>

#include "format/JournalRecord.h"
#include "format/LogFrame.h"
#include "platform/Crypto.h"
#include "platform/EngineFiles.h"
#include "recovery/Cipher.h"
#include "recovery/LogFiles.h"

namespace {

constexpr auto kWalHeaderSize = static_cast<std::int64_t>(WalHeader::kSize);
constexpr auto kFrameHeaderSize = static_cast<std::int64_t>(WalFrameHeader::kSize);

// Writes `value` at `p`, most significant byte first, as the log and the journal store it.
void PutBigEndian32(unsigned char* p, std::uint32_t value) {
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

// The states of a log's frames, by frame number from 1, as ReadWal gave them in `images`.
std::vector<int> FrameStates(const std::vector<LogImage>& images, std::int64_t frames) {
    std::vector<int> states(static_cast<std::size_t>(frames) + 1, DBSALVAGE_STATE_NONE);
    for (const LogImage& image : images) {
        if (image.number >= 1 && image.number <= frames) {
            states[static_cast<std::size_t>(image.number)] = image.state;
        }
    }
    return states;
}

// Continues the log's checksum `sum` over the plaintext frame at `frame` (its header and page)
// and writes it into the frame's header: the frame's own when it is `valid`, one that cannot
// hold where the evidence's chain breaks. Answers `valid`, whether the chain goes on.
bool SignFrame(unsigned char* frame, std::uint32_t pageSize, bool bigEndianWords, bool valid,
               std::uint32_t sum[2]) {
    WalChecksum(frame, WalFrameHeader::kChecksummed, bigEndianWords, sum);
    WalChecksum(frame + WalFrameHeader::kSize, pageSize, bigEndianWords, sum);
    PutBigEndian32(frame + WalFrameHeader::kChecksumAt, valid ? sum[0] : ~sum[0]);
    PutBigEndian32(frame + WalFrameHeader::kChecksumAt + 4, valid ? sum[1] : ~sum[1]);
    return valid;
}

using platform::File;

bool Fail(std::string* error, const std::string& what) {
    *error = what + ": " + std::strerror(errno != 0 ? errno : EIO);
    return false;
}

// A file that did not open, with its reason.
bool Refuse(std::string* error, const std::string& what, const File& file) {
    *error = what + ": " + file.error();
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
bool CopyAll(const File& from, const File& to, std::int64_t size, std::string* error) {
    if (platform::CopyBytes(from, to, size)) return true;
    return Fail(error, "the plaintext copy of the evidence");
}

// Zeros from `at` to `size`: the bytes past the last whole page or frame, which hold no image.
bool ZeroTail(const File& to, std::int64_t at, std::int64_t size, std::string* error) {
    const std::vector<unsigned char> zeros(static_cast<std::size_t>(
        std::max<std::int64_t>(0, std::min<std::int64_t>(size - at, std::int64_t{1} << 16))));
    while (at < size) {
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(size - at, static_cast<std::int64_t>(zeros.size())));
        if (!to.WriteAt(at, zeros.data(), n)) return Fail(error, "the plaintext copy");
        at += static_cast<std::int64_t>(n);
    }
    return true;
}

}  // namespace

bool PlaintextTwin::Make(const PageCipher& cipher, const std::string& database,
                         const std::string& wal, const std::string& journal, bool decryptFailed,
                         std::string* error) {
    platform::RouteEngineFiles();
    directory_.Make();
    database_ = directory_.FileName("database");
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
    const File in = File::OpenForReading(from);
    if (!in.ok()) return Refuse(error, "the database", in);
    const File out = directory_.Create("database");
    if (!out.ok()) return Refuse(error, "the plaintext copy", out);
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
        if (!in.ReadAt(at, encrypted.data(), bytes)) return Fail(error, "the database");
        for (std::int64_t i = 0; i < count; ++i) {
            const std::size_t offset = static_cast<std::size_t>(i * pageSize);
            if (cipher.Decrypt(first + i, encrypted.data() + offset, plain.data() + offset,
                               decryptFailed) == PageCipher::Outcome::HmacFailed) {
                failures_.pages.push_back(first + i);
            }
        }
        if (!out.WriteAt(at, plain.data(), bytes)) return Fail(error, "the plaintext copy");
    }
    return ZeroTail(out, pages * pageSize, size, error);
}

bool PlaintextTwin::MakeWal(const PageCipher& cipher, const std::string& from, bool decryptFailed,
                            std::string* error) {
    const File in = File::OpenForReading(from);
    if (!in.ok()) return Refuse(error, "the write-ahead log", in);
    const File out = directory_.Create("database-wal");
    if (!out.ok()) return Refuse(error, "the plaintext copy of the log", out);
    const std::int64_t size = in.Size();
    const std::uint32_t pageSize = cipher.parameters().pageSize;

    // The states of the frames, as the evidence's bytes give them.
    std::vector<LogImage> images;
    const WalFacts facts = ReadWal(from, pageSize, images);
    const bool headerRead = facts.status == "valid" || facts.status.rfind("a header whose", 0) == 0;
    if (!headerRead || facts.pageSize != pageSize) {
        // No frames are read from it: the twin is the same bytes, refused for the same reason.
        return CopyAll(in, out, size, error);
    }
    const std::vector<int> states = FrameStates(images, facts.frames);

    unsigned char header[kWalHeaderSize];
    if (!in.ReadAt(0, header, sizeof header)) return Fail(error, "the write-ahead log");
    if (!out.WriteAt(0, header, sizeof header)) return Fail(error, "the plaintext copy of the log");
    const WalHeader walHeader = WalHeader::Read(header, sizeof header);
    const bool bigEndianWords = walHeader.bigEndianWords();
    std::uint32_t sum[2] = {0, 0};
    WalChecksum(header, WalHeader::kChecksummed, bigEndianWords, sum);
    bool chainHolds = facts.status == "valid";

    const std::int64_t frameSize = kFrameHeaderSize + pageSize;
    std::vector<unsigned char> frame(static_cast<std::size_t>(frameSize));
    PlainBuffer plain(static_cast<std::size_t>(frameSize));
    for (std::int64_t n = 1; n <= facts.frames; ++n) {
        const std::int64_t at = kWalHeaderSize + (n - 1) * frameSize;
        if (!in.ReadAt(at, frame.data(), frame.size())) return Fail(error, "the write-ahead log");
        unsigned char* const plainHeader = plain.data();
        unsigned char* const plainPage = plain.data() + kFrameHeaderSize;
        std::memcpy(plainHeader, frame.data(), kFrameHeaderSize);
        const WalFrameHeader frameHeader = WalFrameHeader::Read(frame.data(), frame.size());
        const std::uint32_t page = frameHeader.pageNo;
        if (page != 0) {
            if (cipher.Decrypt(page, frame.data() + kFrameHeaderSize, plainPage, decryptFailed) ==
                PageCipher::Outcome::HmacFailed) {
                failures_.frames.push_back(n);
            }
        } else {
            std::memset(plainPage, 0, pageSize);  // no page of the database: no image
        }
        if (chainHolds && frameHeader.SaltsOf(walHeader) && page != 0) {
            const int state = states[static_cast<std::size_t>(n)];
            chainHolds = SignFrame(
                plain.data(), pageSize, bigEndianWords,
                state == DBSALVAGE_STATE_COMMITTED || state == DBSALVAGE_STATE_UNCOMMITTED, sum);
        } else {
            chainHolds = false;
        }
        if (!out.WriteAt(at, plain.data(), plain.size())) {
            return Fail(error, "the plaintext copy of the log");
        }
    }
    return ZeroTail(out, kWalHeaderSize + facts.frames * frameSize, size, error);
}

bool PlaintextTwin::MakeJournal(const PageCipher& cipher, const std::string& from,
                                bool decryptFailed, std::string* error) {
    const File in = File::OpenForReading(from);
    if (!in.ok()) return Refuse(error, "the rollback journal", in);
    const File out = directory_.Create("database-journal");
    if (!out.ok()) return Refuse(error, "the plaintext copy of the journal", out);
    const std::int64_t size = in.Size();
    const std::uint32_t pageSize = cipher.parameters().pageSize;
    // Headers, records whose checksums fail and the super-journal name stay as they stand, so
    // that the twin's records are found where the evidence's are.
    if (!CopyAll(in, out, size, error)) return false;
    std::vector<LogImage> images;
    ReadJournal(from, pageSize, images);
    std::vector<unsigned char> record(pageSize + 4);
    PlainBuffer plain(pageSize + 4);
    for (const LogImage& image : images) {
        if (image.image != DBSALVAGE_IMAGE_JOURNAL || image.offset < 0 ||
            image.offset > size - std::int64_t{pageSize} - 4) {
            continue;
        }
        if (!in.ReadAt(image.offset, record.data(), record.size())) {
            return Fail(error, "the rollback journal");
        }
        if (cipher.Decrypt(image.page, record.data(), plain.data(), decryptFailed) ==
            PageCipher::Outcome::HmacFailed) {
            failures_.records.push_back(image.number);
        }
        // The record from its page image on: the image, then its checksum.
        const std::uint32_t stored = ByteReader(record.data(), record.size()).At(pageSize).U32();
        const std::uint32_t checksum = stored - JournalPageSum(record.data(), pageSize) +
                                       JournalPageSum(plain.data(), pageSize);
        PutBigEndian32(plain.data() + pageSize, checksum);
        if (!out.WriteAt(image.offset, plain.data(), plain.size())) {
            return Fail(error, "the plaintext copy of the journal");
        }
    }
    return true;
}
