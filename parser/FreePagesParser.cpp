#include "parser/FreePagesParser.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "DeletedRecord.h"
#include "format/FreelistTrunk.h"
#include "parser/PageFile.h"
#include "parser/RecordList.h"
#include "platform/WidePath.h"

namespace {

// Reads `buffer.size()` bytes at the current position; a short read leaves zeros behind.
void ReadZeroFilled(std::FILE* file, std::vector<unsigned char>& buffer) {
    std::fill(buffer.begin(), buffer.end(), 0);
    static_cast<void>(std::fread(buffer.data(), 1, buffer.size(), file));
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

// Trunks are read as format/FreelistTrunk.h describes them. The chain is followed to its end
// first, and each trunk's leaves are listed after those of the trunks behind it. The walk reads
// only the header and leaf array of each trunk, keeps no nesting, and lists each trunk once: a
// chain that comes back to a listed trunk ends there.
int CFreePagesParser::CollectFreeListTrunk(int trunkPage, std::FILE* file) {
    if (file == nullptr) return -1;

    std::vector<std::int64_t> trunkOffsets;
    std::unordered_set<std::int32_t> listed;
    std::vector<unsigned char> header(FreelistTrunk::kLeavesAt);
    int result = 0;
    for (std::int32_t trunk = trunkPage;;) {
        const std::int64_t offset = PageOffset(trunk, pageSize);
        if (offset >= fileSize) {
            if (trunk == trunkPage) result = -1;
            break;
        }
        if (listed.count(trunk) != 0 || !SeekTo(file, offset)) break;
        ReadZeroFilled(file, header);
        const std::uint32_t next = FreelistTrunk(header.data(), header.size()).next();
        listed.insert(trunk);
        branchPages.push_back(trunk);
        trunkOffsets.push_back(offset);
        if (next == 0) break;
        trunk = static_cast<std::int32_t>(next);
    }

    // The host takes a trunk's leaves when their count is at most a page's worth of numbers,
    // pageSize / 4, read from offset 8: the last two it takes lie past the trunk, in the first
    // bytes of the next page, so each trunk is read with 8 bytes more than a page.
    std::vector<unsigned char> bytes(FreelistTrunk::kLeavesAt + static_cast<std::size_t>(pageSize));
    for (auto it = trunkOffsets.rbegin(); it != trunkOffsets.rend(); ++it) {
        if (!SeekTo(file, *it)) continue;
        ReadZeroFilled(file, bytes);
        const FreelistTrunk listing(bytes.data(), bytes.size());
        const std::uint32_t leafCount = listing.leafCountField();
        // More leaf numbers than a page can hold: none of this trunk's leaves is listed.
        if (leafCount == 0 || leafCount > listing.leafRoom()) continue;
        for (std::size_t i = 0; i < leafCount; ++i) {
            leafPages.push_back(static_cast<std::int32_t>(listing.Leaf(i)));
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
