// What a page image holds for the search, by what it is: a live table page's freeblocks and
// gap; an older image of a table page, whose cells are rows as they stood then; a freed page,
// whose cells its old pointers still point to and whose bytes past its header or a freelist
// trunk's bookkeeping are old content. Each region found is searched by the RegionCarver.
#pragma once

#include <cstdint>
#include <vector>

#include "format/BtreePage.h"
#include "recovery/extended/Attribution.h"
#include "recovery/extended/CellCarver.h"
#include "recovery/extended/Collection.h"
#include "recovery/extended/LiveCheck.h"
#include "recovery/extended/PageMap.h"
#include "recovery/extended/PageOwners.h"
#include "recovery/extended/RegionCarver.h"

class PageCarver {
public:
    // `model` judges the readings of freed cells; `models`, when given: what the live rows of
    // each table hold (ValueModels), for a freed page's evidence of its table.
    PageCarver(const PageMap& map, const CellCarver& cells, const Attribution& attribution,
               const LiveCheck& live, ImageKeeper& keeper, int encoding,
               const ValuePlausibility& model, const ValueModels* models = nullptr)
        : map_(map),
          cells_(cells),
          attribution_(attribution),
          keeper_(keeper),
          encoding_(encoding),
          owners_(attribution.shapes(), attribution.targets(), live, models),
          regions_(cells, attribution, keeper, encoding, model) {}

    // The live image of a page of table `owner`'s b-tree: its freeblocks and its gap.
    void TablePage(std::int64_t pageNo, const std::vector<unsigned char>& page, int owner);
    // An image of a live table page other than its live one: its cells are rows as they stood
    // then, and its free space is searched as the page's.
    void OlderImage(std::int64_t pageNo, const std::vector<unsigned char>& page, int owner);
    // A freed page, or an image of a page that was a table page then. `liveImage`: the page is
    // free in the live view and this is its live image (so a freelist trunk's own bytes are
    // known).
    void FreedPage(std::int64_t pageNo, const std::vector<unsigned char>& page, bool liveImage);

private:
    // Keeps the cells a freed table leaf's pointers still point to, past its pointers; a page
    // of no known table (`verdict.owner` -1) is given to the one its cells are rows of, or left
    // with the tables it may be of, in `verdict`.
    void PointedCells(const BtreePage& page, RowRegion region, PageVerdict& verdict);

    const PageMap& map_;
    const CellCarver& cells_;
    const Attribution& attribution_;
    ImageKeeper& keeper_;
    int encoding_;
    PageOwners owners_;
    RegionCarver regions_;
};
