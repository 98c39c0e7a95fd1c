#include "recovery/DatabaseInfo.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "parser/ByteReader.h"
#include "parser/FreePagesParser.h"
#include "platform/WidePath.h"
#include "recovery/PageSizeFromPages.h"

namespace {

constexpr char kMagic[] = "SQLite format 3";

std::int64_t Signed32(std::uint32_t value) { return static_cast<std::int32_t>(value); }

// Trunk pages of the freelist chain, found by the walk the freelist scan itself makes.
std::int64_t CountTrunks(const std::string& pathBytes, std::int64_t firstTrunk,
                         std::uint32_t pageSize) {
    if (firstTrunk < 1 || firstTrunk > INT32_MAX || !IsPageSize(pageSize)) return 0;
    CFreePagesParser walk(platform::PathBytesToWide(pathBytes), nullptr, nullptr);
    walk.GetFreeListPages(nullptr, std::string(), static_cast<int>(firstTrunk),
                          static_cast<int>(pageSize));
    return static_cast<std::int64_t>(walk.branchPages.size());
}

}  // namespace

bool HasSqliteMagic(const unsigned char* bytes, std::size_t size) {
    return bytes != nullptr && size >= sizeof kMagic &&
           std::memcmp(bytes, kMagic, sizeof kMagic) == 0;
}

std::optional<std::int64_t> SizeOfFileAt(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(status.st_size);
}

dbsalvage_info ReadDatabaseInfo(const std::string& pathBytes, const unsigned char* header,
                                std::int64_t fileSize, std::vector<std::string>* warnings) {
    dbsalvage_info info{};
    const ByteReader reader(header, kDatabaseHeaderSize);

    const unsigned storedSize = *reader.U16(16);
    info.file_size = fileSize;
    info.page_size = storedSize == 1 ? 65536u : storedSize;
    // A page size SQLite never writes, or one of which the file does not hold a single page:
    // the size the file's own pages show is read instead, when they show one.
    const bool none = !IsPageSize(info.page_size);
    if (none || (fileSize >= 512 && fileSize < info.page_size)) {
        const std::optional<std::uint32_t> shown = PageSizeFromPages(pathBytes, fileSize);
        const std::string said =
            none ? "the header's page size field (" + std::to_string(storedSize) +
                       ") is no page size SQLite writes (a power of two from 512 to 65536)"
                 : "the header's page size (" + std::to_string(info.page_size) +
                       ") is larger than the file (" + std::to_string(fileSize) + " bytes)";
        const bool better = shown && (none || *shown < info.page_size);
        if (better) {
            info.page_size = *shown;
            warnings->push_back(said + ": pages are read as " + std::to_string(*shown) +
                                " bytes, the size the file's own b-tree pages show (the engine "
                                "reads them at the header's size, so neither its schema nor its "
                                "live rows are used: the rows found are unattributed and "
                                "unchecked)");
        } else if (none) {
            info.page_size = 0;
            warnings->push_back(said + ", and no page of the file shows one: no page can be read");
        } else {
            warnings->push_back(said + ", which holds no whole page of it");
        }
    }
    info.write_version = *reader.U8(18);
    info.read_version = *reader.U8(19);
    info.reserved_bytes = *reader.U8(20);
    info.header_page_count = *reader.U32(28);
    // The pages the file holds bound every page number read from it, whatever the header says.
    const std::int64_t filePages = info.page_size != 0 ? fileSize / info.page_size : 0;
    const bool sizeValid = info.header_page_count != 0 && *reader.U32(92) == *reader.U32(24);
    if (sizeValid && info.header_page_count > filePages) {
        warnings->push_back("the header gives " + std::to_string(info.header_page_count) +
                            " pages, but the file holds " + std::to_string(filePages) + " of " +
                            std::to_string(info.page_size) + " bytes: the pages it holds are read");
    }
    info.page_count = sizeValid ? std::min(info.header_page_count, filePages) : filePages;
    info.freelist_first_trunk = *reader.U32(32);
    info.freelist_page_count = *reader.U32(36);
    info.schema_format = static_cast<std::int32_t>(*reader.U32(44));
    const std::uint32_t encoding = *reader.U32(56);
    info.text_encoding = encoding <= 3 ? static_cast<std::int32_t>(encoding) : 0;
    info.user_version = Signed32(*reader.U32(60));
    info.application_id = Signed32(*reader.U32(68));
    info.sqlite_version = *reader.U32(96);
    // A largest root page (52) means auto-vacuum; the incremental flag (64) says which kind.
    info.auto_vacuum = *reader.U32(52) == 0 ? 0 : (*reader.U32(64) != 0 ? 2 : 1);
    info.journal_mode = (info.write_version == 2 || info.read_version == 2) ? "wal" : "rollback";
    info.freelist_trunk_count = CountTrunks(pathBytes, info.freelist_first_trunk, info.page_size);

    DescribeFilesBeside(pathBytes, info);
    return info;
}

void DescribeFilesBeside(const std::string& pathBytes, dbsalvage_info& info) {
    const std::optional<std::int64_t> wal = SizeOfFileAt(pathBytes + "-wal");
    const std::optional<std::int64_t> journal = SizeOfFileAt(pathBytes + "-journal");
    info.has_wal = wal.has_value();
    info.wal_size = wal.value_or(-1);
    info.has_journal = journal.has_value();
    info.journal_size = journal.value_or(-1);
}
