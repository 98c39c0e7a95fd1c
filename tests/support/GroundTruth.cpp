/*
 * Scores a recovery run against the rows known to have been written. It rebuilds the bytes SQLite
 * would store for a row and searches the database, log and journal for them, which tells what
 * could be recovered at all and where. Reported rows are then compared with the written ones to
 * count those found, those invented and the live rows reported as deleted. LoadImage or
 * LoadEvidence comes first, since the page size, encoding and schema format read there shape every
 * rebuilt cell. DeletedRows supplies the list whose order Score and FoundInPlace keep in their
 * results.
 */
#include "tests/support/GroundTruth.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include "tests/support/TempDir.h"
#include "tests/support/TruthValues.h"

using truth::EqualsIgnoringAsciiCase;
using truth::EqualsPrepared;
using truth::HoldsPrepared;
using truth::IsUnattributed;
using truth::MatchPrepared;
using truth::PreparedReport;
using truth::PreparedRow;
using truth::PrepareReport;
using truth::PrepareRow;
using truth::Stored;
using truth::StoreRow;

namespace {

// --- bytes of the format ----------------------------------------------------------------------

std::uint32_t ReadBigEndian(const std::string& bytes, std::size_t offset, std::size_t width) {
    // The result holds 32 bits, so width is at most 4. Nothing here checks the bounds: the caller
    // makes sure that offset + width lies within the bytes.
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    }
    return value;
}

// SQLite's varint: seven bits a byte, most significant group first, the high bit set on every
// byte but the last; a ninth byte, when there is one, carries a full eight bits.
void AppendVarint(std::string& out, std::uint64_t value) {
    // Eight groups of seven bits hold 56 bits. A value with any of its top eight bits set needs
    // the nine-byte form, and so does every negative rowid once cast to unsigned.
    if ((value & (std::uint64_t{0xFF000000} << 32)) != 0) {
        char bytes[9];
        // The last byte takes eight bits whole and the other eight take seven each: 8 + 56 = 64.
        bytes[8] = static_cast<char>(value & 0xFF);
        value >>= 8;
        for (int i = 7; i >= 0; --i) {
            bytes[i] = static_cast<char>((value & 0x7F) | 0x80);
            value >>= 7;
        }
        out.append(bytes, sizeof bytes);
        return;
    }
    char groups[9];
    int count = 0;
    // The groups come out lowest first and are written in reverse. For 300 they are AC and 82;
    // clearing the high bit of the first gives 2C, and the output is 82 2C. The loop runs at least
    // once, so 0 becomes one zero byte.
    do {
        groups[count++] = static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    } while (value != 0);
    groups[0] = static_cast<char>(groups[0] & 0x7F);  // the last byte written ends the varint
    for (int i = count - 1; i >= 0; --i) out.push_back(groups[i]);
}

// Measures by encoding the value, so the length cannot drift from what AppendVarint writes.
std::size_t VarintLength(std::uint64_t value) {
    std::string bytes;
    AppendVarint(bytes, value);
    return bytes.size();
}

bool Contains(const std::string& haystack, const std::string& needle) {
    // string::find would report an empty needle at position 0, so without this line a row with
    // nothing to look for would count as present.
    if (needle.empty()) return false;
    if (needle.size() < 16) return haystack.find(needle) != std::string::npos;
    // Long needles are searched for in whole files, once per row and piece, so the skip table pays
    // for itself here; for short ones it would not.
    const auto found =
        std::search(haystack.begin(), haystack.end(),
                    std::boyer_moore_horspool_searcher(needle.begin(), needle.end()));
    return found != haystack.end();
}

}  // namespace

// A record may hold fewer values than its table has columns, as in rows SQLite wrote before a
// column was added. A recordValues of 0, or one not below the number of values, means that all are
// stored: 3 of 5 gives 3, and 0 of 5 gives 5.
std::size_t RecordValueCount(const RowTruth& row) {
    return row.recordValues != 0 && row.recordValues < row.values.size() ? row.recordValues
                                                                         : row.values.size();
}

// A file shorter than the 100-byte header comes back with its bytes but without the fields read
// from the header.
DatabaseImage LoadImage(const std::string& path) {
    DatabaseImage image;
    image.bytes = ReadFileBytes(path);
    // Database header (big-endian):
    //   16  2  page size, 1 for 65536
    //   20  1  bytes reserved at the end of every page
    //   44  4  schema format number
    //   56  4  text encoding: 1 UTF-8, 2 UTF-16le, 3 UTF-16be
    if (image.bytes.size() < 100) return image;
    const std::uint32_t pageSize = ReadBigEndian(image.bytes, 16, 2);
    // 65536 does not fit the two-byte field, which is why the format writes it as 1.
    image.pageSize = pageSize == 1 ? 65536 : pageSize;
    image.usableSize = image.pageSize - ReadBigEndian(image.bytes, 20, 1);
    image.schemaFormat = static_cast<int>(ReadBigEndian(image.bytes, 44, 4));
    const std::uint32_t encoding = ReadBigEndian(image.bytes, 56, 4);
    // An encoding outside 1 to 3, such as the 0 of a database that has no content yet, is taken as
    // UTF-8.
    image.encoding = encoding >= 1 && encoding <= 3 ? static_cast<int>(encoding) : 1;
    return image;
}

// Turns UTF-8 into the bytes a text value has in the database's encoding, with no byte order mark.
// Any encoding other than 2 or 3 returns the input unchanged.
std::string EncodeText(const std::string& utf8, int encoding) {
    if (encoding != 2 && encoding != 3) return utf8;
    std::string out;
    // Writes one 16-bit unit, low byte first for UTF-16le and high byte first for UTF-16be.
    const auto unit = [&out, encoding](std::uint32_t u) {
        const char high = static_cast<char>((u >> 8) & 0xFF);
        const char low = static_cast<char>(u & 0xFF);
        out.push_back(encoding == 2 ? low : high);
        out.push_back(encoding == 2 ? high : low);
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t length = 1;
        std::uint32_t point = lead;
        if (lead >= 0xF0) {
            length = 4;
            point = lead & 0x07u;
        } else if (lead >= 0xE0) {
            length = 3;
            point = lead & 0x0Fu;
        } else if (lead >= 0xC0) {
            length = 2;
            point = lead & 0x1Fu;
        }
        // The second condition stops at the end of the string when the last sequence is cut short.
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
            point = (point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        }
        i += length;
        // Points beyond 16 bits become a surrogate pair. U+1F600 leaves 0xF600 after the
        // subtraction, whose upper bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
        if (point >= 0x10000) {
            point -= 0x10000;
            unit(0xD800 + (point >> 10));
            unit(0xDC00 + (point & 0x3FF));
        } else {
            unit(point);
        }
    }
    return out;
}

// Produces a table leaf cell as the engine would write it, split into the part kept on the leaf
// and the pieces on overflow pages. Page numbers linking the pieces are left out, because the
// written row does not tell which pages the engine chose. The usable size must be at least 480,
// which callers here check first; the subtractions below rely on it.
CellImage BuildCell(const DatabaseImage& image, const TableTruth& table, const RowTruth& row) {
    std::vector<Stored> values = StoreRow(table, row, image.encoding, image.schemaFormat);
    // Taking the smaller count means the list is only ever cut, never padded with empty values.
    values.resize(std::min(values.size(), RecordValueCount(row)));

    // Record: header-length varint (counting itself), one serial-type varint per column, then
    // the values' bytes in column order.
    std::string types;
    std::string body;
    for (const Stored& value : values) {
        AppendVarint(types, value.serialType);
        body += value.body;
    }
    // The header length counts its own varint, so a longer varint can raise the value it holds.
    // With 127 bytes of types the first guess is 128, which needs two bytes; the loop then settles
    // on 129. With 126 bytes the guess of 127 already holds.
    std::uint64_t headerSize = types.size() + 1;
    while (types.size() + VarintLength(headerSize) != headerSize) {
        headerSize = types.size() + VarintLength(headerSize);
    }
    std::string record;
    AppendVarint(record, headerSize);
    record += types;
    record += body;

    CellImage cell;
    cell.payloadSize = record.size();
    AppendVarint(cell.local, cell.payloadSize);
    AppendVarint(cell.local, static_cast<std::uint64_t>(row.rowid));

    // How much of the payload a table leaf keeps in the cell (U the usable page size):
    //   maxLocal = U - 35, minLocal = (U - 12) * 32 / 255 - 23;
    //   P <= maxLocal: all of it; else K = minLocal + (P - minLocal) % (U - 4), K when
    //   K <= maxLocal, else minLocal.
    const std::uint64_t usable = image.usableSize;
    // With 4096 usable bytes, maxLocal is 4061 and minLocal 489. A payload of 5000 gives K = 489 +
    // 4511 % 4092 = 908, so 908 bytes stay and 4092 fill one overflow page. A payload of 8300
    // gives K = 4208, above maxLocal, so only 489 stay.
    const std::uint64_t maxLocal = usable - 35;
    const std::uint64_t minLocal = (usable - 12) * 32 / 255 - 23;
    std::uint64_t local = cell.payloadSize;
    if (cell.payloadSize > maxLocal) {
        const std::uint64_t k = minLocal + (cell.payloadSize - minLocal) % (usable - 4);
        local = k <= maxLocal ? k : minLocal;
    }
    cell.local += record.substr(0, static_cast<std::size_t>(local));
    // Overflow page: 4-byte number of the next page (0 on the last), then U - 4 payload bytes.
    const auto piece = static_cast<std::size_t>(usable - 4);
    // The last piece may be shorter than a page. When the whole payload is local the loop does not
    // run and overflow stays empty.
    for (auto at = static_cast<std::size_t>(local); at < record.size(); at += piece) {
        cell.overflow.push_back(record.substr(at, piece));
    }
    return cell;
}

// Tells whether the bytes of the row still stand in the database file, each piece being looked for
// on its own anywhere in it. The log and the journal are not searched here; CellPlaces covers
// them.
bool Recoverable(const DatabaseImage& image, const TableTruth& table, const RowTruth& row) {
    // 480 is the smallest usable page size SQLite allows, so this also turns away images whose
    // header was not read.
    if (image.bytes.empty() || image.usableSize < 480) return false;
    const CellImage cell = BuildCell(image, table, row);
    // When a cell is freed, SQLite may write a freeblock header over its first four bytes: the
    // next block's offset and this block's size. The comparison therefore starts at the fifth
    // byte, and a cell of four bytes or fewer leaves nothing to compare.
    if (cell.local.size() <= 4 || !Contains(image.bytes, cell.local.substr(4))) return false;
    for (const std::string& piece : cell.overflow) {
        if (!Contains(image.bytes, piece)) return false;
    }
    return true;
}

// Tests the cell building itself: a live row should be in the file, so a missing one means that
// BuildCell disagrees with the engine or that the row is not in this file, for instance because it
// is still in the log. Internal tables are included.
CellCheck CheckLiveCells(const DatabaseTruth& truth, const DatabaseImage& image) {
    CellCheck check;
    for (const TableTruth& table : truth.tables) {
        for (const RowTruth& row : table.rows) {
            if (!row.live) continue;
            ++check.live;
            if (!Recoverable(image, table, row)) ++check.missing;
        }
    }
    return check;
}

ReportedRun CollectRows(const std::string& path, bool extended, int threads, int certainty) {
    StreamOptions options;
    options.extended = extended;
    options.threads = threads;
    options.certainty = certainty;
    ReportedRun run = RunStream(path, options);
    // The truth is of table rows: deleted index entries are scored apart (KeyedSituations).
    run.rows.erase(std::remove_if(run.rows.begin(), run.rows.end(),
                                  [](const ReportedRow& row) {
                                      return (row.tableFlags & DBSALVAGE_TABLE_INDEX) != 0;
                                  }),
                   run.rows.end());
    return run;
}

// A row reported without a table passes for every table and is then judged by its values alone.
// Names are compared without ASCII case, as SQLite compares them.
bool SameTable(const ReportedRow& reported, const TableTruth& table) {
    return IsUnattributed(reported) || EqualsIgnoringAsciiCase(reported.table, table.name);
}

bool Matches(int encoding, const TableTruth& table, const RowTruth& written,
             const ReportedRow& reported) {
    return SameTable(reported, table) &&
           MatchPrepared(PrepareRow(table, written, encoding), PrepareReport(reported));
}

// Asks whether the report fits any written row, live or deleted, in any table it may belong to.
// The report is prepared once, before the loops, since it is the same for each row.
bool Matches(int encoding, const DatabaseTruth& truth, const ReportedRow& reported) {
    const PreparedReport prepared = PrepareReport(reported);
    for (const TableTruth& table : truth.tables) {
        if (!SameTable(reported, table)) continue;
        for (const RowTruth& row : table.rows) {
            if (MatchPrepared(PrepareRow(table, row, encoding), prepared)) return true;
        }
    }
    return false;
}

bool Holds(int encoding, const TableTruth& table, const RowTruth& written,
           const ReportedRow& reported) {
    return SameTable(reported, table) &&
           HoldsPrepared(PrepareRow(table, written, encoding), PrepareReport(reported));
}

bool Equals(int encoding, const TableTruth& table, const RowTruth& written,
            const ReportedRow& reported) {
    return SameTable(reported, table) &&
           EqualsPrepared(PrepareRow(table, written, encoding), PrepareReport(reported));
}

// The entries point into `truth`, which must outlive the list and keep its tables and rows
// unmoved. Rows of internal tables are left out, so no run is expected to find them.
std::vector<DeletedRow> DeletedRows(const DatabaseTruth& truth, const DatabaseImage& image) {
    std::vector<DeletedRow> deleted;
    for (const TableTruth& table : truth.tables) {
        if (table.internal) continue;
        for (const RowTruth& row : table.rows) {
            if (row.live) continue;
            deleted.push_back({&table, &row, Recoverable(image, table, row)});
        }
    }
    return deleted;
}

// Works in two directions: for each deleted row, whether some report holds it, and for each
// report, whether some written row explains it. foundRows follows the order of `deleted` and
// inventedRows that of run.rows. Reports are not used up by a match, so one report can count for
// several deleted rows with the same values.
RunScore Score(const DatabaseTruth& truth, const std::vector<DeletedRow>& deleted,
               const ReportedRun& run) {
    RunScore score;
    score.reported = run.rows.size();

    // Rows of every table go in, internal and live ones too, because a report that matches any of
    // them is not invented. Preparing both sides up front avoids repeating that work for every
    // pair.
    std::vector<PreparedRow> written;
    for (const TableTruth& table : truth.tables) {
        for (const RowTruth& row : table.rows) {
            written.push_back(PrepareRow(table, row, run.encoding));
        }
    }
    std::vector<PreparedReport> reports;
    reports.reserve(run.rows.size());
    for (const ReportedRow& row : run.rows) reports.push_back(PrepareReport(row));

    for (const DeletedRow& entry : deleted) {
        const PreparedRow row = PrepareRow(*entry.table, *entry.row, run.encoding);
        bool found = false;
        for (const PreparedReport& report : reports) {
            if (SameTable(*report.row, *entry.table) && HoldsPrepared(row, report)) {
                found = true;
                break;
            }
        }
        score.foundRows.push_back(found);
        if (found) ++score.found;
    }

    // A report is invented when no written row matches it. It counts as a live row only when it
    // equals one and does not carry the live-copy flag, since a flagged report already says what
    // it is.
    for (const PreparedReport& report : reports) {
        bool matched = false;
        bool live = false;
        const bool liveCopy = (report.row->flags & DBSALVAGE_ROW_LIVE_COPY) != 0;
        for (const PreparedRow& row : written) {
            if (!SameTable(*report.row, *row.table)) continue;
            if (!matched && MatchPrepared(row, report)) matched = true;
            if (!live && !liveCopy && row.row->live && EqualsPrepared(row, report)) live = true;
            // Stops once neither answer can change; for a flagged report the live question is
            // settled from the start.
            if (matched && (live || liveCopy)) break;
        }
        score.inventedRows.push_back(!matched);
        if (!matched) ++score.invented;
        if (live) ++score.liveReported;
    }
    return score;
}

// --- the write-ahead log and the rollback journal ---------------------------------------------

namespace {

// A 32-bit word of the log's checksums: big-endian when the magic number's lowest bit is set,
// little-endian otherwise.
std::uint32_t ChecksumWord(const std::string& bytes, std::size_t offset, bool bigEndian) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Visits the bytes from the most significant to the least, which in a little-endian word
        // means from the last to the first.
        const auto byte = static_cast<std::uint32_t>(
            static_cast<unsigned char>(bytes[offset + (bigEndian ? i : 3 - i)]));
        value = (value << 8) | byte;
    }
    return value;
}

// The log's checksum over `length` bytes (a multiple of 8), continuing from (s0, s1): for each
// pair of words x0, x1, s0 += x0 + s1 and s1 += x1 + s0.
void WalChecksum(const std::string& bytes, std::size_t offset, std::size_t length, bool bigEndian,
                 std::uint32_t& s0, std::uint32_t& s1) {
    // The sums wrap at 32 bits, as the format expects. The second line uses s0 as just updated, so
    // the two cannot be swapped: from (0, 0), the words 1 and 2 give s0 = 1 and then s1 = 3.
    for (std::size_t i = 0; i + 8 <= length; i += 8) {
        s0 += ChecksumWord(bytes, offset + i, bigEndian) + s1;
        s1 += ChecksumWord(bytes, offset + i + 4, bigEndian) + s0;
    }
}

std::vector<std::size_t> FindAll(const std::string& haystack, const std::string& needle) {
    std::vector<std::size_t> found;
    if (needle.empty() || haystack.size() < needle.size()) return found;
    const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
    auto from = haystack.begin();
    while (true) {
        const auto at = std::search(from, haystack.end(), searcher);
        if (at == haystack.end()) break;
        found.push_back(static_cast<std::size_t>(at - haystack.begin()));
        // Moving on by one byte also finds overlapping hits: "aaa" stands in "aaaa" at 0 and 1.
        from = at + 1;
    }
    return found;
}

PreparedRow PrepareDeleted(const DeletedRow& entry, int encoding) {
    return PrepareRow(*entry.table, *entry.row, encoding);
}

}  // namespace

// Reads the frames in two passes. The first follows the checksum chain and notes the last valid
// commit and the first frame that breaks the chain; the second gives the frames before the break
// their state, which is known only once the last commit is. A log with an unusable header yields
// no frames.
std::vector<ImageTruth> ReadWalImages(const std::string& bytes) {
    std::vector<ImageTruth> frames;
    // Log header (big-endian):
    //    0  4  magic: 0x377f0682, or 0x377f0683 for big-endian checksum words
    //    4  4  format version, 3007000
    //    8  4  page size
    //   12  4  checkpoint sequence number
    //   16  8  salt-1, salt-2
    //   24  8  checksum of the first 24 bytes
    if (bytes.size() < 32) return frames;
    const std::uint32_t magic = ReadBigEndian(bytes, 0, 4);
    // Masking the lowest bit accepts both magic numbers; that bit then selects the byte order of
    // the checksum words.
    if ((magic & 0xFFFFFFFEu) != 0x377F0682u) return frames;
    const bool bigEndian = (magic & 1u) != 0;
    const std::size_t pageSize = ReadBigEndian(bytes, 8, 4);
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0.
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) return frames;
    const std::uint32_t salt1 = ReadBigEndian(bytes, 16, 4);
    const std::uint32_t salt2 = ReadBigEndian(bytes, 20, 4);
    std::uint32_t s0 = 0;
    std::uint32_t s1 = 0;
    // The header's sums are the starting point for the first frame. If they do not agree with the
    // stored ones, the chain is broken from the start and no frame counts as valid.
    WalChecksum(bytes, 0, 24, bigEndian, s0, s1);
    bool chain = s0 == ReadBigEndian(bytes, 24, 4) && s1 == ReadBigEndian(bytes, 28, 4);

    // Frame header (big-endian), before the frame's page bytes:
    //    0  4  page number
    //    4  4  database size in pages after a commit frame, 0 for any other
    //    8  8  salt-1, salt-2 of the log header the frame was written under
    //   16  8  cumulative checksum through this frame
    const std::size_t frameSize = 24 + pageSize;
    std::size_t lastCommit = 0;  // index + 1 of the last valid commit frame
    std::size_t firstBroken = std::numeric_limits<std::size_t>::max();
    // The size is at least 32 and `at` advances only over whole frames, so the subtraction cannot
    // wrap. A partial frame at the end is not listed.
    for (std::size_t at = 32; bytes.size() - at >= frameSize; at += frameSize) {
        ImageTruth frame;
        frame.image = DBSALVAGE_IMAGE_WAL;
        frame.number = static_cast<std::int64_t>(frames.size()) + 1;
        frame.page = ReadBigEndian(bytes, at, 4);
        frame.dbSize = ReadBigEndian(bytes, at + 4, 4);
        frame.commit = frame.dbSize != 0;
        frame.offset = at + 24;
        frame.size = pageSize;
        const bool salts =
            ReadBigEndian(bytes, at + 8, 4) == salt1 && ReadBigEndian(bytes, at + 12, 4) == salt2;
        // Once the chain breaks it stays broken, because each checksum continues from the frame
        // before.
        if (chain && salts && frame.page != 0) {
            // The sum covers the page number and database size, then the page. The salts and the
            // stored checksum between them are skipped.
            WalChecksum(bytes, at, 8, bigEndian, s0, s1);
            WalChecksum(bytes, at + 24, pageSize, bigEndian, s0, s1);
            chain =
                s0 == ReadBigEndian(bytes, at + 16, 4) && s1 == ReadBigEndian(bytes, at + 20, 4);
        } else {
            chain = false;
        }
        if (chain) {
            if (frame.commit) lastCommit = frames.size() + 1;
        } else {
            if (firstBroken == std::numeric_limits<std::size_t>::max()) firstBroken = frames.size();
            // Matching salts mean that the frame belongs to this log but is not valid in it; other
            // salts mark a frame left from an earlier use of the file.
            frame.state = salts ? DBSALVAGE_STATE_INVALID : DBSALVAGE_STATE_STALE;
        }
        frames.push_back(frame);
    }
    // Transactions count from 1 and end with their commit frame. In five valid frames with commits
    // at the second and fourth, frames 1 and 2 belong to transaction 1, frames 3 and 4 to
    // transaction 2, and frame 5 is uncommitted.
    int transaction = 1;
    for (std::size_t i = 0; i < frames.size() && i < firstBroken; ++i) {
        if (i < lastCommit) {
            frames[i].state = DBSALVAGE_STATE_COMMITTED;
            frames[i].transaction = transaction;
            if (frames[i].commit) ++transaction;
        } else {
            frames[i].state = DBSALVAGE_STATE_UNCOMMITTED;
        }
    }
    return frames;
}

// Walks from header to header and lists the records after each, numbering them through the whole
// file. Damaged records are kept and marked invalid, while a record cut off by the end of the file
// is left out.
std::vector<ImageTruth> ReadJournalImages(const std::string& bytes) {
    std::vector<ImageTruth> records;
    // Journal header, at offset 0 and again at the sector boundary after each synced set of
    // records (big-endian):
    //    0  8  magic d9 d5 05 f9 20 a1 63 d7
    //    8  4  number of records that follow, 0xffffffff for "to the end of the file"
    //   12  4  nonce of the records' checksums
    //   16  4  database size in pages before the transaction
    //   20  4  sector size: the header takes one sector, its records begin after it
    //   24  4  page size
    // The engine writes a header with its magic and count zeroed and fills them in when it syncs
    // the journal, before it writes any page of those records to the database; the records of
    // the last, unsynced header are still images of pages as they stood before the transaction.
    // Page record: 4-byte page number, the page's bytes, 4-byte checksum.
    static const char kMagic[] = "\xd9\xd5\x05\xf9\x20\xa1\x63\xd7";
    static const char kZero[12] = {};
    std::size_t header = 0;
    std::size_t sector = 0;
    std::size_t pageSize = 0;
    while (header <= bytes.size() && bytes.size() - header >= 28) {
        const bool synced = bytes.compare(header, 8, kMagic, 8) == 0;
        // Zeros alone could be any empty stretch, so a header without its magic must also repeat
        // the sector and page size of the header before it. The first header has none before it
        // and needs the magic.
        const bool unsynced = !synced && header > 0 && bytes.compare(header, 12, kZero, 12) == 0 &&
                              ReadBigEndian(bytes, header + 20, 4) == sector &&
                              ReadBigEndian(bytes, header + 24, 4) == pageSize;
        if (!synced && !unsynced) break;
        const std::uint32_t stated = ReadBigEndian(bytes, header + 8, 4);
        const std::uint32_t nonce = ReadBigEndian(bytes, header + 12, 4);
        sector = ReadBigEndian(bytes, header + 20, 4);
        pageSize = ReadBigEndian(bytes, header + 24, 4);
        // Also keeps the sector size above zero for the division below, and the page size above
        // the 200 that the checksum loop subtracts.
        if (sector < 32 || sector > 65536 || pageSize < 512 || pageSize > 65536) break;
        const std::size_t recordSize = pageSize + 8;
        // Without a usable count, the records are read up to the end of the file.
        const bool counted = stated != 0 && stated != 0xFFFFFFFFu;
        std::size_t at = header + sector;
        std::size_t inSet = 0;
        std::size_t next = 0;
        while (at <= bytes.size()) {
            // Holds once per set. If no header stands at the boundary, reading goes on and inSet
            // passes the stated count, so the test does not come up again.
            if (counted && inSet == stated) {
                // The stated records end here; another header follows at the next sector
                // boundary, or records written after the last sync do.
                const std::size_t boundary = (at + sector - 1) / sector * sector;
                if (boundary <= bytes.size() && bytes.size() - boundary >= 28 &&
                    (bytes.compare(boundary, 8, kMagic, 8) == 0 ||
                     bytes.compare(boundary, 12, kZero, 12) == 0)) {
                    next = boundary;
                    break;
                }
            }
            if (bytes.size() - at < recordSize) break;
            ImageTruth record;
            record.image = DBSALVAGE_IMAGE_JOURNAL;
            record.number = static_cast<std::int64_t>(records.size()) + 1;
            record.page = ReadBigEndian(bytes, at, 4);
            record.offset = at + 4;
            record.size = pageSize;
            std::uint32_t checksum = nonce;
            // The checksum is the nonce plus every 200th byte, counted back from the end of the
            // page. For 1024 bytes these are 824, 624, 424, 224 and 24. The next step wraps below
            // zero to a huge number, which `i < pageSize` catches.
            for (std::size_t i = pageSize - 200; i > 0 && i < pageSize; i -= 200) {
                checksum += static_cast<unsigned char>(bytes[record.offset + i]);
            }
            record.state =
                checksum == ReadBigEndian(bytes, at + 4 + pageSize, 4) && record.page != 0
                    ? DBSALVAGE_STATE_JOURNALED
                    : DBSALVAGE_STATE_INVALID;
            records.push_back(record);
            at += recordSize;
            ++inSet;
        }
        // A following header lies past the first one, so 0 can stand for none found. Each new
        // header is further on than the last, which makes the loop end.
        if (next == 0) break;
        header = next;
    }
    return records;
}

// Counts commit frames, so the result equals the highest transaction number that ReadWalImages
// gave out.
int CommittedTransactions(const std::vector<ImageTruth>& frames) {
    int transactions = 0;
    for (const ImageTruth& frame : frames) {
        if (frame.state == DBSALVAGE_STATE_COMMITTED && frame.commit) ++transactions;
    }
    return transactions;
}

// An empty log or journal path means that there is no such file, and its bytes and images stay
// empty.
EvidenceFiles LoadEvidence(const std::string& path, const std::string& walPath,
                           const std::string& journalPath) {
    EvidenceFiles files;
    files.main = LoadImage(path);
    if (!walPath.empty()) {
        files.wal = ReadFileBytes(walPath);
        files.walImages = ReadWalImages(files.wal);
    }
    if (!journalPath.empty()) {
        files.journal = ReadFileBytes(journalPath);
        files.journalImages = ReadJournalImages(files.journal);
    }
    return files;
}

// Lists each place where the bytes of the row stand, in the database file, the log and the
// journal. Cells are built with the page size and encoding of the main file, so without a readable
// main file the list is empty even if the log holds the row.
std::vector<CellPlace> CellPlaces(const EvidenceFiles& files, const TableTruth& table,
                                  const RowTruth& row) {
    std::vector<CellPlace> places;
    if (files.main.bytes.empty() || files.main.usableSize < 480) return places;
    const CellImage cell = BuildCell(files.main, table, row);
    if (cell.local.size() <= 4) return places;
    const std::string needle = cell.local.substr(4);
    // A row with overflow counts in a file only if that same file holds all of its pieces; a row
    // without overflow passes at once.
    const auto wholeIn = [&cell](const std::string& bytes) {
        return std::all_of(cell.overflow.begin(), cell.overflow.end(),
                           [&bytes](const std::string& piece) { return Contains(bytes, piece); });
    };

    if (wholeIn(files.main.bytes)) {
        for (const std::size_t at : FindAll(files.main.bytes, needle)) {
            CellPlace place;
            // Pages count from 1: with 4096-byte pages, offset 8200 is on page 3. The offset is
            // where the needle starts, four bytes into the cell.
            place.page = static_cast<std::int64_t>(at / files.main.pageSize) + 1;
            place.offset = static_cast<std::int64_t>(at);
            places.push_back(place);
        }
    }
    const auto inImages = [&](const std::string& bytes, const std::vector<ImageTruth>& images) {
        if (!wholeIn(bytes)) return;
        for (const std::size_t at : FindAll(bytes, needle)) {
            for (const ImageTruth& image : images) {
                // The hit must lie wholly within the page bytes of one frame or record. One that
                // runs into a frame header or a checksum is no cell and gets no place.
                if (at < image.offset || at - image.offset >= image.size ||
                    needle.size() > image.size - (at - image.offset)) {
                    continue;
                }
                CellPlace place;
                place.image = image.image;
                place.state = image.state;
                place.frame = image.number;
                place.page = image.page;
                place.offset = static_cast<std::int64_t>(at);
                place.transaction = image.transaction;
                places.push_back(place);
                // Images do not overlap, so no other one can contain this hit.
                break;
            }
        }
    };
    inImages(files.wal, files.walImages);
    inImages(files.journal, files.journalImages);
    return places;
}

// Compares only the kind of file and the state; the page and offset of the place play no part.
bool HasPlace(const ReportedRow& reported, int image, int state) {
    return std::any_of(reported.places.begin(), reported.places.end(),
                       [image, state](const dbsalvage_place& place) {
                           return place.image == image && place.state == state;
                       });
}

// Stricter than the found count in Score: a report must hold the row and also name one of its
// expected places by file and state. expected[i] belongs to deleted[i], and a row with no expected
// places comes out false.
std::vector<bool> FoundInPlace(int encoding, const std::vector<DeletedRow>& deleted,
                               const std::vector<std::vector<CellPlace>>& expected,
                               const ReportedRun& run) {
    std::vector<PreparedReport> reports;
    reports.reserve(run.rows.size());
    for (const ReportedRow& row : run.rows) reports.push_back(PrepareReport(row));
    std::vector<bool> found;
    for (std::size_t i = 0; i < deleted.size(); ++i) {
        const PreparedRow row = PrepareDeleted(deleted[i], encoding);
        bool placed = false;
        for (const PreparedReport& report : reports) {
            if (!SameTable(*report.row, *deleted[i].table) || !HoldsPrepared(row, report)) {
                continue;
            }
            if (i < expected.size()) {
                for (const CellPlace& place : expected[i]) {
                    if (HasPlace(*report.row, place.image, place.state)) placed = true;
                }
            }
            // A report that holds the row but names none of the places does not end the search,
            // since a later one may name the right place.
            if (placed) break;
        }
        found.push_back(placed);
    }
    return found;
}
