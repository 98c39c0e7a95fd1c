/*
 * Builds a dbsalvage_info from header bytes the caller has already read, the file's size and a few
 * looks at the disk. ReadDatabaseInfo settles the page size first, because the page count and the
 * count of freelist trunks are both worked out from it. Header values that the file contradicts
 * are replaced where a better one is found, and each mismatch handled here adds a sentence to the
 * caller's warnings. The state of the -wal and -journal files is filled in last and depends only
 * on the path.
 */
#include "recovery/DatabaseInfo.h"

#include <algorithm>

#include "format/DatabaseHeader.h"
#include "parser/FreePagesParser.h"
#include "platform/File.h"
#include "platform/WidePath.h"
#include "recovery/PageSizeFromPages.h"

namespace {

// Reads the same 32 bits as a signed number: 0xFFFFFFFF gives -1, not 4294967295.
std::int64_t Signed32(std::uint32_t value) { return static_cast<std::int32_t>(value); }

// Trunk pages of the freelist chain, found by the walk the freelist scan itself makes.
std::int64_t CountTrunks(const std::string& pathBytes, std::int64_t firstTrunk,
                         std::uint32_t pageSize) {
    // A first trunk of 0 means an empty freelist. The upper bound keeps the narrowing to int below
    // from changing the page number, and a page size of 0, set when none could be found, ends here
    // too.
    if (firstTrunk < 1 || firstTrunk > INT32_MAX || !IsPageSize(pageSize)) return 0;
    CFreePagesParser walk(platform::PathBytesToWide(pathBytes), nullptr, nullptr);
    walk.GetFreeListPages(nullptr, std::string(), static_cast<int>(firstTrunk),
                          static_cast<int>(pageSize));
    return static_cast<std::int64_t>(walk.branchPages.size());
}

// The page size of `info`, the header's: a page size SQLite never writes, or one of which the
// file does not hold a single page, is replaced by the size the file's own pages show, when they
// show one, and the warning says so.
void CorrectPageSize(const std::string& pathBytes, const DatabaseHeader& fields,
                     dbsalvage_info& info, std::vector<std::string>* warnings) {
    const std::int64_t fileSize = info.file_size;
    const bool none = !IsPageSize(info.page_size);
    // A file under 512 bytes cannot hold a page of any size, so a valid header size is kept for it
    // without a warning. With a size of 4096, a file of 3000 bytes goes on and one of 8192
    // returns.
    if (!none && !(fileSize >= 512 && fileSize < info.page_size)) return;
    const std::optional<std::uint32_t> shown = PageSizeFromPages(pathBytes, fileSize);
    // Worded before info.page_size is overwritten below, since the sentence quotes the header's
    // own size.
    const std::string said =
        none ? "the header's page size field (" + std::to_string(fields.pageSizeField) +
                   ") is no page size SQLite writes (a power of two from 512 to 65536)"
             : "the header's page size (" + std::to_string(info.page_size) +
                   ") is larger than the file (" + std::to_string(fileSize) + " bytes)";
    // A valid header size gives way only to a smaller one: for 4096 in a 3000-byte file, pages
    // showing 1024 replace it.
    const bool better = shown && (none || *shown < info.page_size);
    if (better) {
        info.page_size = *shown;
        warnings->push_back(said + ": pages are read as " + std::to_string(*shown) +
                            " bytes, the size the file's own b-tree pages show (the engine "
                            "reads them at the header's size, so neither its schema nor its "
                            "live rows are used: the rows found are unattributed and "
                            "unchecked)");
    } else if (none) {
        // Zero marks the size as unknown: the caller then skips its division and counts no pages
        // and no trunks.
        info.page_size = 0;
        warnings->push_back(said + ", and no page of the file shows one: no page can be read");
    } else {
        warnings->push_back(said + ", which holds no whole page of it");
    }
}

}  // namespace

std::optional<std::int64_t> SizeOfFileAt(const std::string& path) {
    const std::optional<platform::FileStatus> status = platform::StatusOf(path);
    // A directory or other special file of that name counts as absent.
    if (!status || status->kind != platform::FileKind::Regular) return std::nullopt;
    return status->size;
}

dbsalvage_info ReadDatabaseInfo(const std::string& pathBytes, const unsigned char* header,
                                std::int64_t fileSize, std::vector<std::string>* warnings) {
    dbsalvage_info info{};
    const DatabaseHeader fields = DatabaseHeader::Read(header, DatabaseHeader::kSize);
    info.file_size = fileSize;
    info.page_size = fields.pageSize();
    // Needs file_size and page_size already set in info, and must come before anything that
    // divides by the page size.
    CorrectPageSize(pathBytes, fields, info, warnings);
    info.write_version = fields.writeVersion;
    info.read_version = fields.readVersion;
    info.reserved_bytes = fields.reservedBytes;
    info.header_page_count = fields.pageCount;
    // The pages the file holds bound every page number read from it, whatever the header says.
    const std::int64_t filePages = info.page_size != 0 ? fileSize / info.page_size : 0;
    const bool sizeValid = fields.pageCountValid();
    if (sizeValid && info.header_page_count > filePages) {
        warnings->push_back("the header gives " + std::to_string(info.header_page_count) +
                            " pages, but the file holds " + std::to_string(filePages) + " of " +
                            std::to_string(info.page_size) + " bytes: the pages it holds are read");
    }
    // The division above drops a partial last page. With 12 whole pages in the file, a valid
    // header count of 10 gives 10, one of 20 gives 12, and an invalid one gives 12;
    // header_page_count keeps what the header said.
    info.page_count = sizeValid ? std::min(info.header_page_count, filePages) : filePages;
    info.freelist_first_trunk = fields.firstTrunk;
    info.freelist_page_count = fields.freelistPages;
    info.schema_format = static_cast<std::int32_t>(fields.schemaFormat);
    const std::uint32_t encoding = fields.textEncoding;
    // SQLite's encodings are 1 to 3; a larger number is stored as 0, like an unset field.
    info.text_encoding = encoding <= 3 ? static_cast<std::int32_t>(encoding) : 0;
    info.user_version = Signed32(fields.userVersion);
    info.application_id = Signed32(fields.applicationId);
    info.sqlite_version = fields.sqliteVersion;
    // A largest root page means auto-vacuum; the incremental flag says which kind.
    info.auto_vacuum = !fields.autoVacuum() ? 0 : (fields.incrementalVacuum != 0 ? 2 : 1);
    // Either version byte being 2 is enough for "wal", even when the two disagree.
    info.journal_mode = (info.write_version == 2 || info.read_version == 2) ? "wal" : "rollback";
    info.freelist_trunk_count = CountTrunks(pathBytes, info.freelist_first_trunk, info.page_size);

    DescribeFilesBeside(pathBytes, info);
    return info;
}

void DescribeFilesBeside(const std::string& pathBytes, dbsalvage_info& info) {
    const std::optional<std::int64_t> wal = SizeOfFileAt(pathBytes + "-wal");
    const std::optional<std::int64_t> journal = SizeOfFileAt(pathBytes + "-journal");
    info.has_wal = wal.has_value();
    // -1 tells a missing file from an empty one, whose size is 0 and whose flag is still true.
    info.wal_size = wal.value_or(-1);
    info.has_journal = journal.has_value();
    info.journal_size = journal.value_or(-1);
}
