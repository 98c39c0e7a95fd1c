#include "recovery/extended/ImageSearch.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <string_view>

#include "format/BtreePage.h"
#include "recovery/extended/Parallel.h"

namespace {

// Images a thread of a parallel search takes at a time.
constexpr std::size_t kImageBlock = 16;

}  // namespace

ImageSearch::ImageSearch(const ExtendedRun& run, const Images& images, const PageMap& map,
                         const CellCarver& cells, const RunShapes& shapes, LiveCheck& live,
                         const ValuePlausibility& model, RunControl& control, RecordSpill& spill)
    : run_(run),
      images_(images),
      map_(map),
      cells_(cells),
      shapes_(shapes),
      live_(live),
      model_(model),
      control_(control),
      spill_(spill),
      encoding_(run.info->text_encoding) {
    for (const char c : std::string("table")) {
        if (encoding_ == 3) tableWord_.push_back('\0');
        tableWord_.push_back(c);
        if (encoding_ == 2) tableWord_.push_back('\0');
    }
}

// What an image is searched as: its page's role in the live view says which table the page is
// (or that it is free); the live image of a table page holds live rows in its cells, any other
// image of it rows as they stood then.
void ImageSearch::SearchImage(std::size_t index, PageCarver& carver, bool schemaPass,
                              ImageKeeper* rows) const {
    const ImageRef& image = images_[index];
    std::vector<unsigned char> page;
    if (!images_.Read(image, page)) return;
    if (rows != nullptr) rows_->SearchImage(index, page, *rows);
    // The schema pass looks for schema rows of tables, whose first value is the text "table":
    // an image without those bytes holds none.
    const std::string_view bytes(reinterpret_cast<const char*>(page.data()), page.size());
    if (schemaPass && (tableWord_.empty() || bytes.find(tableWord_) == std::string_view::npos)) {
        return;
    }
    const std::int64_t pageNo = image.page;
    const BtreePage header(page.data(), page.size(), BtreePage::HeaderOffsetOf(pageNo));
    const bool tableImage = header.isTable();
    const bool liveImage = images_.IsLive(image, page);
    const PageRole role = map_.Role(pageNo);
    const bool tablePage = role == PageRole::TableLeaf || role == PageRole::TableInterior;
    const int owner = map_.Owner(pageNo);
    if (schemaPass) {
        if (tablePage && owner == kSchema) {
            if (liveImage) {
                carver.TablePage(pageNo, page, kSchema);
            } else if (tableImage) {
                carver.OlderImage(pageNo, page, kSchema);
            }
        } else if ((map_.IsFree(pageNo) || !liveImage) &&
                   header.kind() == BtreePage::Kind::TableLeaf) {
            carver.FreedPage(pageNo, page, liveImage && map_.IsFree(pageNo));
        }
        return;
    }
    if (tablePage) {
        if (liveImage) {
            carver.TablePage(pageNo, page, owner);
        } else if (tableImage) {
            carver.OlderImage(pageNo, page, owner);
        } else if (run_.freelist) {
            carver.FreedPage(pageNo, page, false);
        }
    } else if (map_.IsFree(pageNo) || pageNo > map_.pageCount()) {
        if (run_.freelist) carver.FreedPage(pageNo, page, liveImage);
    } else if (!liveImage && tableImage) {
        // The page is an index or overflow page now; this image was a table page before.
        carver.FreedPage(pageNo, page, false);
    }
}

void ImageSearch::Search(const std::vector<int>& targets, bool schemaPass, Collection& into,
                         bool progress) {
    const Attribution attribution(shapes_, targets);
    const std::size_t threads = ThreadCount(run_.threads);
    if (threads > 1 && images_.size() >= 2 * kImageBlock) {
        SearchInBlocks(threads, attribution, schemaPass, into, progress);
        return;
    }
    ImageKeeper keeper(into, schemaPass ? nullptr : &spill_, encoding_,
                       progress ? &control_.found() : nullptr);
    PageCarver carver(map_, cells_, attribution, live_, keeper, encoding_, model_, models_);
    const bool rows = !schemaPass && rows_ != nullptr;
    Collection rowsFound;
    ImageKeeper rowsKeeper(rowsFound, &spill_, encoding_);
    dbsalvage_progress& shown = control_.progress();
    for (std::size_t i = 0; i < images_.size() && !control_.Stopped(); ++i) {
        keeper.At(i, images_[i]);
        rowsKeeper.At(i, images_[i]);
        SearchImage(i, carver, schemaPass, rows ? &rowsKeeper : nullptr);
        if (!progress) continue;
        ++shown.pages_visited;
        if (i % 64 == 0 || i + 1 == images_.size()) control_.Report();
    }
    if (rows) rowsFound_->Append(rowsFound);
}

void ImageSearch::SearchInBlocks(std::size_t threads, const Attribution& attribution,
                                 bool schemaPass, Collection& into, bool progress) {
    // What the search consults lazily is read now, so that the threads only read: the live
    // rows of every table.
    std::vector<std::size_t> everyTable(shapes_.size());
    std::iota(everyTable.begin(), everyTable.end(), std::size_t{0});
    live_.Load(threads, everyTable);

    const std::size_t blocks = (images_.size() + kImageBlock - 1) / kImageBlock;
    std::vector<Collection> found(blocks);
    const bool rows = !schemaPass && rows_ != nullptr;
    std::vector<Collection> rowsFound(rows ? blocks : 0);
    std::atomic<std::size_t> visited{0};
    const std::uint64_t before = control_.progress().pages_visited;
    auto report = [&] {
        control_.progress().pages_visited = before + visited;
        control_.Report();
    };
    InParallel(
        threads, blocks,
        [&](std::size_t b) {
            ImageKeeper keeper(found[b], schemaPass ? nullptr : &spill_, encoding_,
                               progress ? &control_.found() : nullptr);
            PageCarver carver(map_, cells_, attribution, live_, keeper, encoding_, model_, models_);
            Collection none;
            ImageKeeper rowsKeeper(rows ? rowsFound[b] : none, &spill_, encoding_);
            const std::size_t end = std::min(images_.size(), (b + 1) * kImageBlock);
            for (std::size_t i = b * kImageBlock; i < end && !control_.Stopped(); ++i) {
                keeper.At(i, images_[i]);
                rowsKeeper.At(i, images_[i]);
                SearchImage(i, carver, schemaPass, rows ? &rowsKeeper : nullptr);
                ++visited;
            }
        },
        // Progress is reported from this thread, which the host's callbacks expect.
        progress ? std::function<void()>(report) : std::function<void()>());
    if (progress) report();
    for (Collection& block : found) into.Append(block);
    for (Collection& block : rowsFound) rowsFound_->Append(block);
}
