#include "recovery/LogFiles.h"

#include <algorithm>
#include <cstring>

#include "platform/File.h"
#include "recovery/PageSizeFromPages.h"

namespace {

constexpr std::uint32_t kWalMagic = 0x377F0682;
constexpr std::uint32_t kWalVersion = 3007000;
constexpr std::int64_t kWalHeaderSize = 32;
constexpr std::int64_t kFrameHeaderSize = 24;
constexpr unsigned char kJournalMagic[8] = {0xD9, 0xD5, 0x05, 0xF9, 0x20, 0xA1, 0x63, 0xD7};

std::uint32_t BigEndian32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint32_t LittleEndian32(const unsigned char* p) {
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

}  // namespace

std::int64_t LivePageLimit(std::int64_t databasePages, const std::vector<LogImage>& images) {
    std::int64_t highest = databasePages;
    for (const LogImage& image : images) highest = std::max(highest, image.page);
    const auto most = databasePages + static_cast<std::int64_t>(images.size()) + 1;
    return std::min(highest, most);
}

// The log's checksum over `size` bytes (a multiple of 8), continuing from `s`.
void WalChecksum(const unsigned char* bytes, std::size_t size, bool bigEndianWords,
                 std::uint32_t s[2]) {
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint32_t w0 =
            bigEndianWords ? BigEndian32(bytes + i) : LittleEndian32(bytes + i);
        const std::uint32_t w1 =
            bigEndianWords ? BigEndian32(bytes + i + 4) : LittleEndian32(bytes + i + 4);
        s[0] += w0 + s[1];
        s[1] += w1 + s[0];
    }
}

std::uint32_t JournalPageSum(const unsigned char* page, std::uint32_t pageSize) {
    std::uint32_t sum = 0;
    for (std::int64_t i = std::int64_t{pageSize} - 200; i > 0; i -= 200) {
        sum += page[static_cast<std::size_t>(i)];
    }
    return sum;
}

WalFacts ReadWal(const std::string& path, std::uint32_t pageSize, std::vector<LogImage>& images) {
    WalFacts facts;
    const platform::File file = platform::File::OpenForReading(path);
    if (!file.ok()) return facts;
    unsigned char header[kWalHeaderSize];
    if (!file.ReadAt(0, header, sizeof header)) {
        facts.status = "shorter than its header";
        return facts;
    }
    const std::uint32_t magic = BigEndian32(header);
    if ((magic & ~1u) != kWalMagic) {
        facts.status = "no write-ahead log magic";
        return facts;
    }
    facts.pageSize = BigEndian32(header + 8);
    facts.checkpoint = BigEndian32(header + 12);
    if (!IsPageSize(facts.pageSize)) {
        facts.status = "a page size that is no power of two from 512 to 65536";
        return facts;
    }
    if (pageSize != 0 && facts.pageSize != pageSize) {
        facts.status = "a page size other than the database's";
        return facts;
    }
    const bool bigEndianWords = (magic & 1u) != 0;
    std::uint32_t sum[2] = {0, 0};
    WalChecksum(header, 24, bigEndianWords, sum);
    const bool headerHolds = BigEndian32(header + 4) == kWalVersion &&
                             sum[0] == BigEndian32(header + 24) &&
                             sum[1] == BigEndian32(header + 28);
    facts.status = headerHolds ? "valid" : "a header whose checksum or version does not hold";

    const std::int64_t frameSize = kFrameHeaderSize + facts.pageSize;
    facts.frames = (file.Size() - kWalHeaderSize) / frameSize;
    std::vector<unsigned char> frame(static_cast<std::size_t>(frameSize));
    bool chainHolds = headerHolds;
    int transaction = 1;
    std::size_t firstOfTransaction = images.size();
    for (std::int64_t n = 0; n < facts.frames; ++n) {
        const std::int64_t at = kWalHeaderSize + n * frameSize;
        if (!file.ReadAt(at, frame.data(), frame.size())) break;
        LogImage image;
        image.image = DBSALVAGE_IMAGE_WAL;
        image.number = n + 1;
        image.page = BigEndian32(frame.data());
        image.dbSize = BigEndian32(frame.data() + 4);
        image.commit = image.dbSize != 0;
        image.offset = at + kFrameHeaderSize;
        const bool ourSalts = std::memcmp(frame.data() + 8, header + 16, 8) == 0;
        if (chainHolds && ourSalts && image.page != 0) {
            WalChecksum(frame.data(), 8, bigEndianWords, sum);
            WalChecksum(frame.data() + kFrameHeaderSize, facts.pageSize, bigEndianWords, sum);
            chainHolds = sum[0] == BigEndian32(frame.data() + 16) &&
                         sum[1] == BigEndian32(frame.data() + 20);
        } else {
            chainHolds = false;
        }
        if (!ourSalts) {
            image.state = DBSALVAGE_STATE_STALE;
        } else if (!chainHolds) {
            image.state = DBSALVAGE_STATE_INVALID;
        } else {
            image.state = DBSALVAGE_STATE_UNCOMMITTED;  // until its commit frame is seen
            image.transaction = transaction;
        }
        if (image.page == 0) {
            // No page of the database: a frame of no use, and the chain ends at it.
            ++facts.invalid;
            continue;
        }
        images.push_back(image);
        if (chainHolds && ourSalts && image.commit) {
            for (std::size_t i = firstOfTransaction; i < images.size(); ++i) {
                images[i].state = DBSALVAGE_STATE_COMMITTED;
            }
            ++facts.transactions;
            ++transaction;
            firstOfTransaction = images.size();
        }
    }
    for (const LogImage& image : images) {
        if (image.image != DBSALVAGE_IMAGE_WAL) continue;
        switch (image.state) {
            case DBSALVAGE_STATE_COMMITTED:
                ++facts.committed;
                break;
            case DBSALVAGE_STATE_UNCOMMITTED:
                ++facts.uncommitted;
                break;
            case DBSALVAGE_STATE_STALE:
                ++facts.stale;
                break;
            default:
                ++facts.invalid;
        }
    }
    // Uncommitted frames belong to no transaction.
    for (LogImage& image : images) {
        if (image.image == DBSALVAGE_IMAGE_WAL && image.state != DBSALVAGE_STATE_COMMITTED) {
            image.transaction = 0;
        }
    }
    return facts;
}

JournalFacts ReadJournal(const std::string& path, std::uint32_t pageSize,
                         std::vector<LogImage>& images) {
    JournalFacts facts;
    const platform::File file = platform::File::OpenForReading(path);
    if (!file.ok()) return facts;
    const std::int64_t size = file.Size();
    unsigned char header[28];
    if (!file.ReadAt(0, header, sizeof header)) {
        facts.status = "shorter than its header";
        return facts;
    }
    if (std::memcmp(header, kJournalMagic, sizeof kJournalMagic) != 0) {
        facts.status = "no journal magic (a journal zeroed or cut after its transaction)";
        return facts;
    }
    const std::uint32_t stated = BigEndian32(header + 8);
    facts.stated = stated == 0xFFFFFFFFu ? -1 : std::int64_t{stated};
    facts.initialPages = BigEndian32(header + 16);
    std::uint32_t sector = BigEndian32(header + 20);
    facts.pageSize = BigEndian32(header + 24);
    if (!IsPageSize(facts.pageSize) || (pageSize != 0 && facts.pageSize != pageSize)) {
        facts.status = "a page size other than the database's";
        return facts;
    }
    if (sector < 512 || sector > 65536 || (sector & (sector - 1)) != 0) sector = 512;
    facts.status = "valid";

    // The super-journal name, at the end.
    if (size >= 20) {
        unsigned char tail[16];
        if (file.ReadAt(size - 16, tail, sizeof tail) &&
            std::memcmp(tail + 8, kJournalMagic, sizeof kJournalMagic) == 0) {
            const std::uint32_t length = BigEndian32(tail);
            if (length > 0 && length < 65536 && static_cast<std::int64_t>(length) + 20 <= size) {
                facts.super.resize(length);
                if (!file.ReadAt(size - 16 - length, facts.super.data(), length))
                    facts.super.clear();
                const std::size_t end = facts.super.find('\0');
                if (end != std::string::npos) facts.super.resize(end);
            }
        }
    }

    // Segments: a header on a sector boundary, then its records. Records past the stated count
    // are taken while their checksums hold. The engine writes each header after the first with
    // its magic and count zeroed and fills them in when it syncs the journal; the records of a
    // header not yet synced are still images of pages as they stood before the transaction.
    const std::int64_t recordSize = 8 + std::int64_t{facts.pageSize};
    std::vector<unsigned char> record(static_cast<std::size_t>(recordSize));
    std::int64_t at = 0;
    std::int64_t number = 0;
    while (at + 28 <= size) {
        unsigned char segment[28];
        if (!file.ReadAt(at, segment, sizeof segment)) break;
        static const unsigned char kUnsynced[12] = {};
        const bool synced = std::memcmp(segment, kJournalMagic, sizeof kJournalMagic) == 0;
        const bool unsynced = at > 0 && std::memcmp(segment, kUnsynced, sizeof kUnsynced) == 0 &&
                              std::memcmp(segment + 20, header + 20, 8) == 0;
        if (!synced && !unsynced) break;
        const std::uint32_t nonce = BigEndian32(segment + 12);
        std::int64_t p = at + sector;
        bool any = false;
        while (p + recordSize <= size && file.ReadAt(p, record.data(), record.size())) {
            const std::uint32_t page = BigEndian32(record.data());
            const std::uint32_t sum = nonce + JournalPageSum(record.data() + 4, facts.pageSize);
            if (page == 0 || sum != BigEndian32(record.data() + 4 + facts.pageSize)) break;
            LogImage image;
            image.image = DBSALVAGE_IMAGE_JOURNAL;
            image.state = DBSALVAGE_STATE_JOURNALED;
            image.number = ++number;
            image.page = page;
            image.offset = p + 4;
            images.push_back(image);
            ++facts.records;
            any = true;
            p += recordSize;
        }
        if (!any) break;
        // The next segment begins at the next sector boundary.
        at = (p + sector - 1) / sector * sector;
    }
    return facts;
}
