// The search of the page images (recovery/extended/Images.h) for records: which images hold
// old rows and what each is searched as, by its page's role in the live view (a live table page,
// an older image of one, a freed page, a page nothing points to), and the search of every image
// with the run's threads. Each thread keeps what it finds per block of images, and the blocks
// join in image order, so that the rows and their order are the ones one thread finds.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "recovery/extended/CellCarver.h"
#include "recovery/extended/Collection.h"
#include "recovery/extended/ExtendedScan.h"
#include "recovery/extended/Images.h"
#include "recovery/extended/LiveCheck.h"
#include "recovery/extended/PageCarver.h"
#include "recovery/extended/PageMap.h"
#include "recovery/extended/RecordSpill.h"
#include "recovery/extended/RunControl.h"
#include "recovery/extended/RunShapes.h"
#include "recovery/extended/ValueModel.h"
#include "recovery/extended/ValuePlausibility.h"
#include "recovery/extended/WithoutRowid.h"

class ImageSearch {
public:
    // `model` judges the readings of freed cells by what the tables' live rows hold.
    ImageSearch(const ExtendedRun& run, const Images& images, const PageMap& map,
                const CellCarver& cells, const RunShapes& shapes, LiveCheck& live,
                const ValuePlausibility& model, RunControl& control, RecordSpill& spill);

    // What the live rows of each table hold, for the searches that follow (null: nothing).
    void UseModels(const ValueModels* models) { models_ = models; }
    // The searches after this one (but the schema pass) also search each image they read for
    // the rows of WITHOUT ROWID tables and the index entries `rows` looks for, into `into`, in
    // image order: each image is read once for both.
    void AlsoSearch(const WithoutRowidSearch& rows, Collection& into) {
        rows_ = rows.Searches() ? &rows : nullptr;
        rowsFound_ = &into;
    }

    // Searches every image for records of `targets` into `into`. `schemaPass`: the first pass,
    // which looks for the schema table's deleted rows alone (the tables dropped since), keeps
    // their values in memory and reads no image without the word "table". `progress`: the
    // pass the host sees progress of.
    void Search(const std::vector<int>& targets, bool schemaPass, Collection& into, bool progress);

private:
    // Searches image `index` with `carver`, whose keeper is at that image, and for rows_ with
    // `rows` (at that image too) when given.
    void SearchImage(std::size_t index, PageCarver& carver, bool schemaPass,
                     ImageKeeper* rows) const;
    // The same, on several threads, in blocks of images.
    void SearchInBlocks(std::size_t threads, const Attribution& attribution, bool schemaPass,
                        Collection& into, bool progress);

    const ExtendedRun& run_;
    const Images& images_;
    const PageMap& map_;
    const CellCarver& cells_;
    const RunShapes& shapes_;
    LiveCheck& live_;
    const ValuePlausibility& model_;
    RunControl& control_;
    RecordSpill& spill_;
    const ValueModels* models_ = nullptr;
    const WithoutRowidSearch* rows_ = nullptr;
    Collection* rowsFound_ = nullptr;
    int encoding_;
    std::string tableWord_;  // "table" in the database's text encoding
};
