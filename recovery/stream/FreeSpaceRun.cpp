/*
 * Finds the bytes of each page image that no live record holds and hands them to the caller's
 * function, or shows one chosen image with its parts named. Both entry points open an ImageWalk,
 * read an image into a buffer, have it described, and pass the facts to FreeRanges together with a
 * test for live cells. Open must have succeeded before anything else is asked of the walk. What
 * the caller's function receives points into local buffers and the walk, so it holds just for that
 * call.
 */
#include "recovery/stream/FreeSpaceRun.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "recovery/ByteView.h"
#include "recovery/FreeSpace.h"
#include "recovery/extended/ExtendedScan.h"
#include "recovery/extended/Images.h"
#include "recovery/stream/PageMapping.h"

namespace {

// The images of the opened database, the live view's map of its pages, and the cells of its
// live b-tree pages.
class ImageWalk {
public:
    explicit ImageWalk(const OpenedDatabase& database) : database_(database) {}

    // False when the database or its live view cannot be read.
    bool Open() {
        const dbsalvage_info& info = database_.info;
        if (info.page_size == 0) return false;
        // The part of a page that can hold content: 4096 bytes with 16 reserved leave 4080.
        usable_ = info.page_size - static_cast<std::uint32_t>(info.reserved_bytes);
        run_.path = database_.readPath;
        run_.livePath = database_.LivePath();
        run_.livePageLimit = database_.livePageLimit;
        run_.walPath = database_.readWal;
        run_.journalPath = database_.readJournal;
        run_.images = &database_.logImages;
        run_.info = &info;
        mapped_ = MapLivePages(database_);
        // The map is tested first, so once this is true the other methods may use `mapped_`
        // without asking.
        return mapped_ && images_.Open(run_);
    }

    const Images& images() const { return images_; }

    // The image's facts and its description for the caller; `bytes` holds its bytes.
    dbsalvage_page_image Describe(const ImageRef& image, const std::vector<unsigned char>& bytes,
                                  ImageFacts& facts) const {
        const PageMap& map = mapped_->map;
        facts.page = image.page;
        facts.role = map.Role(image.page);
        // A page past the end of the live database, such as page 120 when the live map counts 100.
        facts.beyondLive = image.page > map.pageCount();
        facts.trunkLeaves = map.TrunkLeafCount(image.page);
        facts.usableSize = usable_;
        facts.liveImage = images_.IsLive(image, bytes);
        dbsalvage_page_image shown{};
        shown.image = image.image;
        shown.state = image.state;
        shown.frame = image.number;
        shown.page = image.page;
        shown.offset = image.offset;
        shown.page_kind = PageKind(facts.role);
        shown.live = facts.liveImage ? 1 : 0;
        const int owner = map.Owner(image.page);
        // Relies on the b-tree roles standing together in PageRole, from TableLeaf to IndexLeaf;
        // LoadLiveCells tests the same range, so a role put among them changes both.
        const bool btree = facts.role >= PageRole::TableLeaf && facts.role <= PageRole::IndexLeaf;
        // Any page without a known owner gets an empty name rather than null, and the bounds test
        // keeps a stray owner number from indexing past the names.
        shown.owner = btree && owner >= 0 && static_cast<std::size_t>(owner) < mapped_->names.size()
                          ? mapped_->names[static_cast<std::size_t>(owner)].c_str()
                          : "";
        // Borrowed from the caller's buffer, so the description is stale once another image is
        // read into it.
        shown.data = bytes.data();
        shown.size = static_cast<std::uint32_t>(bytes.size());
        return shown;
    }

    // Whether a cell's bytes are those of a cell of a live b-tree page; the live cells are
    // read the first time an older image asks.
    bool IsLiveCell(const unsigned char* bytes, std::size_t size) {
        if (!liveCells_) LoadLiveCells();
        return liveCells_->count(CellKey(bytes, size)) != 0;
    }

    std::uint32_t usable() const { return usable_; }

private:
    static std::size_t CellKey(const unsigned char* bytes, std::size_t size) {
        // The size is given outright, so zero bytes inside a cell count towards the hash like any
        // others.
        return std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char*>(bytes), size));
    }

    void LoadLiveCells() {
        // Set before the loop, so a database without live cells still counts as loaded and is not
        // gone through again.
        liveCells_.emplace();
        const PageMap& map = mapped_->map;
        std::vector<unsigned char> page;
        for (std::int64_t p = 1; p <= map.pageCount(); ++p) {
            const PageRole role = map.Role(p);
            if (role < PageRole::TableLeaf || role > PageRole::IndexLeaf) continue;
            // A page that cannot be read adds no cells, and the rest are still gathered.
            if (!images_.live().Read(p, page)) continue;
            for (const FreeRange& cell : CellSpans(page.data(), page.size(), p, usable_)) {
                liveCells_->insert(
                    CellKey(page.data() + cell.lo, static_cast<std::size_t>(cell.hi - cell.lo)));
            }
        }
    }

    const OpenedDatabase& database_;
    ExtendedRun run_;
    std::optional<LiveMap> mapped_;
    Images images_;
    std::uint32_t usable_ = 0;
    // The live cells by a hash of their bytes: a cell of an older image whose hash a live
    // cell's shares is taken for live, which can only leave bytes out, never add any.
    std::optional<std::unordered_set<std::size_t>> liveCells_;
};

std::vector<dbsalvage_free_range> Shown(const std::vector<FreeRange>& ranges) {
    std::vector<dbsalvage_free_range> shown;
    for (const FreeRange& range : ranges) {
        // Turns a range whose end is exclusive into a start and a length: 100 to 160 becomes 100
        // and 60.
        shown.push_back({range.region, 0, range.lo, range.hi - range.lo});
    }
    return shown;
}

}  // namespace

int WalkFreeSpace(const OpenedDatabase& database, FreeSpaceVisit visit, void* context,
                  StreamStatus& status) {
    ImageWalk walk(database);
    if (!walk.Open()) return status.Fail(DBSALVAGE_CANTOPEN, "the database could not be read");
    const LiveCellTest isLive = [&walk](const unsigned char* bytes, std::size_t size) {
        return walk.IsLiveCell(bytes, size);
    };
    std::vector<unsigned char> bytes;
    for (const ImageRef& image : walk.images().all()) {
        // One unreadable image is passed over and does not end the walk.
        if (!walk.images().Read(image, bytes)) continue;
        ImageFacts facts;
        dbsalvage_page_image shown = walk.Describe(image, bytes, facts);
        const std::vector<dbsalvage_free_range> ranges =
            Shown(FreeRanges(bytes.data(), bytes.size(), facts, isLive));
        // Images with nothing free are not shown, so the visitor always gets at least one range.
        if (ranges.empty()) continue;
        shown.range_count = static_cast<std::uint32_t>(ranges.size());
        shown.ranges = ranges.data();
        // The ranges and bytes are replaced in the next round, so the visitor must copy what it
        // wants to keep.
        if (visit(context, &shown) != 0) {
            return status.Fail(DBSALVAGE_INTERRUPTED, "the walk was stopped");
        }
    }
    return status.Succeed();
}

int ViewPage(const OpenedDatabase& database, std::int32_t image, std::int64_t frame,
             std::int64_t page, std::int64_t offset, PageViewVisit visit, void* context,
             StreamStatus& status) {
    ImageWalk walk(database);
    if (!walk.Open()) return status.Fail(DBSALVAGE_CANTOPEN, "the database could not be read");
    const ImageRef* chosen = nullptr;
    for (const ImageRef& one : walk.images().all()) {
        // A page of the main file is found by its page number, and `frame` is ignored. Elsewhere
        // the number of the frame or record decides, and page 0 accepts whatever page it holds:
        // frame 7 with page 0 matches whichever page is in it, with page 3 only if that is page 3.
        // The first match is taken.
        const bool same =
            image == DBSALVAGE_IMAGE_MAIN
                ? one.image == DBSALVAGE_IMAGE_MAIN && one.page == page
                : one.image == image && one.number == frame && (page == 0 || one.page == page);
        if (same) {
            chosen = &one;
            break;
        }
    }
    std::vector<unsigned char> bytes;
    // An image that is not there and one that cannot be read give the same answer.
    if (chosen == nullptr || !walk.images().Read(*chosen, bytes)) {
        return status.Fail(DBSALVAGE_NOTFOUND, "no such page image");
    }
    // With a 4096-byte page, 4095 is the last offset accepted. A negative one passes here and
    // selects the whole page below.
    if (offset >= static_cast<std::int64_t>(bytes.size())) {
        return status.Fail(DBSALVAGE_MISUSE, "the offset lies past the page");
    }
    ImageFacts facts;
    dbsalvage_page_image shown = walk.Describe(*chosen, bytes, facts);
    const std::vector<dbsalvage_free_range> ranges = Shown(FreeRanges(
        bytes.data(), bytes.size(), facts, [&walk](const unsigned char* cell, std::size_t size) {
            return walk.IsLiveCell(cell, size);
        }));
    shown.range_count = static_cast<std::uint32_t>(ranges.size());
    shown.ranges = ranges.data();
    const std::vector<BytePart> parts =
        offset < 0 ? PageParts(bytes.data(), bytes.size(), chosen->page, facts.role)
                   : CellParts(bytes.data(), bytes.size(), chosen->page, offset, walk.usable());
    std::vector<dbsalvage_part> given;
    for (const BytePart& part : parts) {
        given.push_back({part.kind, part.index, part.at, part.length, part.number});
    }
    // Called once, and only when everything before it has succeeded; its arrays end with this
    // function.
    visit(context, &shown, static_cast<std::uint32_t>(given.size()), given.data());
    return status.Succeed();
}
