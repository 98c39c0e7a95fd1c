#include "recovery/DatabaseInfo.h"

#include <cstring>

#include "parser/ByteReader.h"
#include "parser/FreePagesParser.h"
#include "platform/File.h"
#include "platform/WidePath.h"

namespace {

constexpr char kMagic[] = "SQLite format 3";

std::int64_t Signed32(std::uint32_t value) { return static_cast<std::int32_t>(value); }

// Trunk pages of the freelist chain, found by the walk the freelist scan itself makes.
std::int64_t CountTrunks(const std::string& pathBytes, std::int64_t firstTrunk,
                         std::uint32_t pageSize) {
    if (firstTrunk < 1 || firstTrunk > INT32_MAX || pageSize < 512) return 0;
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
    const std::optional<platform::FileStatus> status = platform::StatusOf(path);
    if (!status || status->kind != platform::FileKind::Regular) return std::nullopt;
    return status->size;
}

dbsalvage_info ReadDatabaseInfo(const std::string& pathBytes, const unsigned char* header,
                                std::int64_t fileSize) {
    dbsalvage_info info{};
    const ByteReader reader(header, kDatabaseHeaderSize);

    const unsigned storedSize = *reader.U16(16);
    info.file_size = fileSize;
    info.page_size = storedSize == 1 ? 65536u : storedSize;
    info.write_version = *reader.U8(18);
    info.read_version = *reader.U8(19);
    info.reserved_bytes = *reader.U8(20);
    info.header_page_count = *reader.U32(28);
    const bool sizeValid = info.header_page_count != 0 && *reader.U32(92) == *reader.U32(24);
    if (sizeValid) {
        info.page_count = info.header_page_count;
    } else {
        info.page_count = info.page_size != 0 ? fileSize / info.page_size : 0;
    }
    info.freelist_first_trunk = *reader.U32(32);
    info.freelist_page_count = *reader.U32(36);
    info.schema_format = static_cast<std::int32_t>(*reader.U32(44));
    const std::uint32_t encoding = *reader.U32(56);
    info.text_encoding = encoding <= 3 ? static_cast<std::int32_t>(encoding) : 0;
    info.user_version = Signed32(*reader.U32(60));
    info.application_id = Signed32(*reader.U32(68));
    info.sqlite_version = *reader.U32(96);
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
