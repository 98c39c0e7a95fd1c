#include "recovery/LogFiles.h"

#include <algorithm>
#include <cstring>

#include "format/DatabaseHeader.h"
#include "format/JournalRecord.h"
#include "format/LogFrame.h"
#include "platform/File.h"

namespace {

// Reads the first `size` bytes of `file`, its header. False when the file did not open (the
// status stays "none") or is shorter than its header (the status says so).
bool ReadHeaderBytes(const platform::File& file, unsigned char* bytes, std::size_t size,
                     std::string* status) {
    if (!file.ok()) return false;
    if (file.ReadAt(0, bytes, size)) return true;
    *status = "shorter than its header";
    return false;
}

// The checksums carried along the log's frames, and the transaction they are in.
struct FrameChain {
    bool holds = false;
    std::uint32_t sum[2] = {0, 0};
    int transaction = 1;
    std::size_t firstOfTransaction = 0;  // the first image of the transaction in progress
};

int FrameState(bool ourSalts, bool chainHolds) {
    if (!ourSalts) return DBSALVAGE_STATE_STALE;
    if (!chainHolds) return DBSALVAGE_STATE_INVALID;
    return DBSALVAGE_STATE_UNCOMMITTED;  // until its commit frame is seen
}

// Appends every whole frame of the log to `images`, with its state as the chain gives it.
void ReadFrames(const platform::File& file, const WalHeader& header, FrameChain& chain,
                WalFacts& facts, std::vector<LogImage>& images) {
    const std::int64_t frameSize =
        static_cast<std::int64_t>(WalFrameHeader::kSize) + std::int64_t{facts.pageSize};
    facts.frames = (file.Size() - static_cast<std::int64_t>(WalHeader::kSize)) / frameSize;
    std::vector<unsigned char> frame(static_cast<std::size_t>(frameSize));
    chain.firstOfTransaction = images.size();
    for (std::int64_t n = 1; n <= facts.frames; ++n) {
        const std::int64_t at = WalFrameOffset(n, facts.pageSize);
        if (!file.ReadAt(at, frame.data(), frame.size())) break;
        const WalFrameHeader frameHeader = WalFrameHeader::Read(frame.data(), frame.size());
        LogImage image;
        image.image = DBSALVAGE_IMAGE_WAL;
        image.number = n;
        image.page = frameHeader.pageNo;
        image.dbSize = frameHeader.dbSize;
        image.commit = frameHeader.commit();
        image.offset = at + static_cast<std::int64_t>(WalFrameHeader::kSize);
        const bool ourSalts = frameHeader.SaltsOf(header);
        if (chain.holds && ourSalts && image.page != 0) {
            const bool big = header.bigEndianWords();
            WalChecksum(frame.data(), WalFrameHeader::kChecksummed, big, chain.sum);
            WalChecksum(frame.data() + WalFrameHeader::kSize, facts.pageSize, big, chain.sum);
            chain.holds =
                chain.sum[0] == frameHeader.checksum1 && chain.sum[1] == frameHeader.checksum2;
        } else {
            chain.holds = false;
        }
        image.state = FrameState(ourSalts, chain.holds);
        if (image.state == DBSALVAGE_STATE_UNCOMMITTED) image.transaction = chain.transaction;
        if (image.page == 0) {
            // No page of the database: a frame of no use, and the chain ends at it.
            ++facts.invalid;
            continue;
        }
        images.push_back(image);
        if (chain.holds && ourSalts && image.commit) {
            for (std::size_t i = chain.firstOfTransaction; i < images.size(); ++i) {
                images[i].state = DBSALVAGE_STATE_COMMITTED;
            }
            ++facts.transactions;
            ++chain.transaction;
            chain.firstOfTransaction = images.size();
        }
    }
}

// Counts the log's images by state; uncommitted frames belong to no transaction.
void CountFrameStates(std::vector<LogImage>& images, WalFacts& facts) {
    for (LogImage& image : images) {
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
        if (image.state != DBSALVAGE_STATE_COMMITTED) image.transaction = 0;
    }
}

// The super-journal name at the end of a journal of `size` bytes, when it names one.
std::string SuperJournalName(const platform::File& file, std::int64_t size) {
    std::string name;
    if (size < 20) return name;
    unsigned char tail[SuperJournalTrailer::kSize];
    if (!file.ReadAt(size - 16, tail, sizeof tail)) return name;
    const SuperJournalTrailer trailer = SuperJournalTrailer::Read(tail, sizeof tail);
    const std::uint32_t length = trailer.nameLength;
    if (!trailer.magic || length == 0 || length >= 65536 ||
        static_cast<std::int64_t>(length) + 20 > size) {
        return name;
    }
    name.resize(length);
    if (!file.ReadAt(size - 16 - length, name.data(), length)) name.clear();
    const std::size_t end = name.find('\0');
    if (end != std::string::npos) name.resize(end);
    return name;
}

// Appends the records of the journal's segments to `images`. Records past the stated count
// are taken while their checksums hold. The engine writes each header after the first with its
// magic and count zeroed and fills them in when it syncs the journal; the records of a header
// not yet synced are still images of pages as they stood before the transaction.
void ReadSegments(const platform::File& file, const JournalHeader& first, std::uint32_t sector,
                  JournalFacts& facts, std::vector<LogImage>& images) {
    const std::int64_t size = file.Size();
    const std::int64_t recordSize = JournalRecord::SizeFor(facts.pageSize);
    std::vector<unsigned char> record(static_cast<std::size_t>(recordSize));
    std::int64_t at = 0;
    std::int64_t number = 0;
    while (at + static_cast<std::int64_t>(JournalHeader::kSize) <= size) {
        unsigned char bytes[JournalHeader::kSize];
        if (!file.ReadAt(at, bytes, sizeof bytes)) break;
        const JournalHeader segment = JournalHeader::Read(bytes, sizeof bytes);
        const bool unsynced = at > 0 && segment.zeroMagic && segment.recordCount == 0 &&
                              segment.sectorSize == first.sectorSize &&
                              segment.pageSize == first.pageSize;
        if (!segment.magic && !unsynced) break;
        std::int64_t p = at + sector;
        bool any = false;
        while (p + recordSize <= size && file.ReadAt(p, record.data(), record.size())) {
            const JournalRecord read =
                JournalRecord::Read(record.data(), record.size(), facts.pageSize);
            const std::uint32_t sum =
                segment.nonce +
                JournalPageSum(record.data() + JournalRecord::kImageAt, facts.pageSize);
            if (read.pageNo == 0 || sum != read.checksum) break;
            LogImage image;
            image.image = DBSALVAGE_IMAGE_JOURNAL;
            image.state = DBSALVAGE_STATE_JOURNALED;
            image.number = ++number;
            image.page = read.pageNo;
            image.offset = p + static_cast<std::int64_t>(JournalRecord::kImageAt);
            images.push_back(image);
            ++facts.records;
            any = true;
            p += recordSize;
        }
        if (!any) break;
        // The next segment begins at the next sector boundary.
        at = (p + sector - 1) / sector * sector;
    }
}

}  // namespace

std::int64_t LivePageLimit(std::int64_t databasePages, const std::vector<LogImage>& images) {
    std::int64_t highest = databasePages;
    for (const LogImage& image : images) highest = std::max(highest, image.page);
    const auto most = databasePages + static_cast<std::int64_t>(images.size()) + 1;
    return std::min(highest, most);
}

WalFacts ReadWal(const std::string& path, std::uint32_t pageSize, std::vector<LogImage>& images) {
    WalFacts facts;
    const platform::File file = platform::File::OpenForReading(path);
    unsigned char bytes[WalHeader::kSize];
    if (!ReadHeaderBytes(file, bytes, sizeof bytes, &facts.status)) return facts;
    const WalHeader header = WalHeader::Read(bytes, sizeof bytes);
    if (!header.hasMagic()) {
        facts.status = "no write-ahead log magic";
        return facts;
    }
    facts.pageSize = header.pageSize;
    facts.checkpoint = header.checkpoint;
    if (!IsPageSize(facts.pageSize)) {
        facts.status = "a page size that is no power of two from 512 to 65536";
        return facts;
    }
    if (pageSize != 0 && facts.pageSize != pageSize) {
        facts.status = "a page size other than the database's";
        return facts;
    }
    FrameChain chain;
    WalChecksum(bytes, WalHeader::kChecksummed, header.bigEndianWords(), chain.sum);
    chain.holds = header.version == WalHeader::kVersion && chain.sum[0] == header.checksum1 &&
                  chain.sum[1] == header.checksum2;
    facts.status = chain.holds ? "valid" : "a header whose checksum or version does not hold";
    ReadFrames(file, header, chain, facts, images);
    CountFrameStates(images, facts);
    return facts;
}

JournalFacts ReadJournal(const std::string& path, std::uint32_t pageSize,
                         std::vector<LogImage>& images) {
    JournalFacts facts;
    const platform::File file = platform::File::OpenForReading(path);
    unsigned char bytes[JournalHeader::kSize];
    if (!ReadHeaderBytes(file, bytes, sizeof bytes, &facts.status)) return facts;
    const JournalHeader header = JournalHeader::Read(bytes, sizeof bytes);
    if (!header.magic) {
        facts.status = "no journal magic (a journal zeroed or cut after its transaction)";
        return facts;
    }
    facts.stated =
        header.recordCount == JournalHeader::kAllRecords ? -1 : std::int64_t{header.recordCount};
    facts.initialPages = header.initialPages;
    facts.pageSize = header.pageSize;
    if (!IsPageSize(facts.pageSize) || (pageSize != 0 && facts.pageSize != pageSize)) {
        facts.status = "a page size other than the database's";
        return facts;
    }
    std::uint32_t sector = header.sectorSize;
    if (sector < 512 || sector > 65536 || (sector & (sector - 1)) != 0) sector = 512;
    facts.status = "valid";
    facts.super = SuperJournalName(file, file.Size());
    ReadSegments(file, header, sector, facts, images);
    return facts;
}
