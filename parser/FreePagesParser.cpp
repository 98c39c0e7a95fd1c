#include "parser/FreePagesParser.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "DeletedRecord.h"
#include "parser/ByteReader.h"
#include "parser/PageFile.h"
#include "parser/RecordList.h"
#include "platform/WidePath.h"

namespace {

// Reads 4 bytes at the current position as a big-endian number; a short read gives zeros.
std::uint32_t ReadU32(std::FILE* file) {
    unsigned char bytes[4] = {};
    static_cast<void>(std::fread(bytes, 1, sizeof bytes, file));
    return *ByteReader(bytes, sizeof bytes).U32(0);
}

}  // namespace

CFreePagesParser::CFreePagesParser(std::wstring path, CDbFileClass* ownerObject,
                                   DeletedRecordList* list)
    : CPagePaser(std::move(path), ownerObject, list) {}

CFreePagesParser::~CFreePagesParser() = default;

int CFreePagesParser::GetFreeListPages(IParseCallback* newCallback, std::string name,
                                       int firstTrunkPage, int size) {
    if (size > 0) pageSize = size;
    if (newCallback != nullptr) callback = newCallback;
    tableName = std::move(name);

    std::FILE* file = platform::wfopen(dbPath, "rb");
    if (file == nullptr) return -1;
    fileSize = FileSizeOf(file);
    CollectFreeListTrunk(firstTrunkPage, file);
    std::fclose(file);
    return 0;
}

// Freelist trunk page (big-endian, 4 bytes each):
//   0  next trunk page, 0 for the last
//   4  number L of leaf page numbers on this trunk
//   8  L leaf page numbers
// The chain is followed to its end first, and each trunk's leaves are listed after those of
// the trunks behind it. The walk reads only the header and leaf array of each trunk, keeps no
// nesting, and lists each trunk once: a chain that comes back to a listed trunk ends there.
int CFreePagesParser::CollectFreeListTrunk(int trunkPage, std::FILE* file) {
    if (file == nullptr) return -1;

    std::vector<std::int64_t> trunkOffsets;
    std::unordered_set<std::int32_t> listed;
    int result = 0;
    for (std::int32_t trunk = trunkPage;;) {
        const std::int64_t offset = PageOffset(trunk, pageSize);
        if (offset >= fileSize) {
            if (trunk == trunkPage) result = -1;
            break;
        }
        if (listed.count(trunk) != 0 || !SeekTo(file, offset)) break;
        const std::uint32_t next = ReadU32(file);
        listed.insert(trunk);
        branchPages.push_back(trunk);
        trunkOffsets.push_back(offset);
        if (next == 0) break;
        trunk = static_cast<std::int32_t>(next);
    }

    for (auto it = trunkOffsets.rbegin(); it != trunkOffsets.rend(); ++it) {
        if (!SeekTo(file, *it + 4)) continue;
        const std::uint32_t leafCount = ReadU32(file);
        // More leaf numbers than a page can hold: none of this trunk's leaves is listed.
        if (leafCount == 0 || leafCount > static_cast<std::uint32_t>(pageSize) / 4) continue;
        std::vector<unsigned char> leaves(std::size_t{leafCount} * 4, 0);
        static_cast<void>(std::fread(leaves.data(), 1, leaves.size(), file));
        const ByteReader reader(leaves.data(), leaves.size());
        for (std::size_t i = 0; i < leafCount; ++i) {
            leafPages.push_back(static_cast<std::int32_t>(*reader.U32(4 * i)));
        }
    }
    return result;
}

int CFreePagesParser::ParserPages() {
    if (recordList != nullptr) AssignNarrowString(recordList->tableName, tableName);
    if (owner == nullptr) return 0;
    CParserMasterTableSQL(tableSql);
    // Leaves, then trunks; a stop ends the list in progress, and the next still begins.
    if (observer != nullptr) observer->PagesListed(leafPages.size() + branchPages.size(), true);
    currentRegion = RowRegion::Freelist;
    for (const std::vector<std::int32_t>* pages : {&leafPages, &branchPages}) {
        for (const std::int32_t pageNo : *pages) {
            if (StopRequested()) break;
            currentPage = pageNo;
            ReadPage(pageNo);
            if (observer != nullptr) observer->PageVisited();
        }
    }
    return 0;
}
