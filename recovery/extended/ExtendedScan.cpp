#include "recovery/extended/ExtendedScan.h"

#include <sqlite3.h>

#include "format/DatabaseHeader.h"
#include "recovery/Codes.h"
#include "recovery/Connection.h"
#include "recovery/extended/CellCarver.h"
#include "recovery/extended/Collection.h"
#include "recovery/extended/Delivery.h"
#include "recovery/extended/DroppedTables.h"
#include "recovery/extended/ImageSearch.h"
#include "recovery/extended/Images.h"
#include "recovery/extended/IndexEntries.h"
#include "recovery/extended/LiveCheck.h"
#include "recovery/extended/LiveValueModel.h"
#include "recovery/extended/Merge.h"
#include "recovery/extended/PageMap.h"
#include "recovery/extended/PageOwners.h"
#include "recovery/extended/Parallel.h"
#include "recovery/extended/Plausibility.h"
#include "recovery/extended/ProfileSearch.h"
#include "recovery/extended/RecordSpill.h"
#include "recovery/extended/RunControl.h"
#include "recovery/extended/RunShapes.h"
#include "recovery/extended/ValueModel.h"
#include "recovery/extended/WithoutRowid.h"

namespace {

// What every page of the live view is: the b-trees of the run's tables (each owned by its
// number) and every other b-tree the engine's schema names (indexes, WITHOUT ROWID and internal
// tables, live content too), their overflow chains, and the freelist when the run reads it.
PageMap MapPages(const PageSource& live, const dbsalvage_info& info, const RunShapes& shapes,
                 sqlite3* evidence, bool freelist) {
    std::vector<BtreeRoot> roots{{1, kSchema, true}};
    for (std::size_t t = 1; t < shapes.size(); ++t) {
        roots.push_back({shapes[t].rootPage, static_cast<int>(t), true});
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(evidence, "SELECT rootpage, type FROM sqlite_master", -1, &statement,
                           nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            roots.push_back({sqlite3_column_int64(statement, 0), -1, false});
        }
    }
    sqlite3_finalize(statement);
    // The freelist begins at the header's first trunk; an auto-vacuum database (one whose
    // header names a largest root page) keeps pointer-map pages, which hold no records.
    std::vector<unsigned char> page1;
    const bool headerRead = live.Read(1, page1);
    const DatabaseHeader header = DatabaseHeader::Read(page1.data(), page1.size());
    const bool autoVacuum = headerRead && header.autoVacuum();
    const std::int64_t firstTrunk = headerRead ? header.firstTrunk : 0;
    const std::uint32_t usable = info.page_size - static_cast<std::uint32_t>(info.reserved_bytes);
    PageMap map;
    map.Build(live, usable, roots, freelist ? firstTrunk : 0, autoVacuum);
    return map;
}

}  // namespace

// The stages, in order: the page map, the dropped tables (the schema pass of the image search),
// the image search, the profiles' searches, the merge of copies (so that each record is checked
// once, with the best of what its copies hold: whole values, a rowid read), the check against
// the live rows and the delivery.
int RunExtended(const ExtendedRun& run) {
    const dbsalvage_info& info = *run.info;
    const int encoding = info.text_encoding;
    Images images;
    if (!images.Open(run)) return DBSALVAGE_CANTOPEN;
    RecordSpill spill;
    spill.Open();  // without one, the found records stay in memory

    // The schema, the live rows and the page map are the live view's.
    const Connection evidence = Connection::Immutable(run.livePath);
    if (evidence.get() == nullptr) return DBSALVAGE_CANTOPEN;
    RunShapes shapes(*run.tables);
    AddIndexes(evidence.get(), shapes, *run.discovered);  // their entries are searched too
    PageMap map = MapPages(images.live(), info, shapes, evidence.get(), run.freelist);
    shapes.Describe(evidence.get(), map);
    const CellCarver cells(
        info.page_size, info.page_size - static_cast<std::uint32_t>(info.reserved_bytes),
        [&images](std::int64_t page, std::vector<unsigned char>& buffer) {
            return images.database().Read(page, buffer);
        },
        [&map](std::int64_t page) {
            // A freed overflow page keeps its next-page number and content; a trunk's first
            // bytes are the freelist's own.
            const PageRole role = map.Role(page);
            return role == PageRole::FreelistLeaf || role == PageRole::Unreached;
        });
    RunControl control(*run.callbacks, run.context, *run.stop);
    LiveCheck live(shapes, evidence.get(), run.livePath, encoding, run.liveRowsTrusted);
    LiveValueModel model(shapes, run.livePath, encoding, info.schema_format, run.liveRowsTrusted);
    ImageSearch search(run, images, map, cells, shapes, live, model, control, spill);

    // The schema table's pages, and freed table pages, are searched for deleted schema rows
    // first; each names a table that no longer exists, whose rows the rest of the search then
    // looks for.
    {
        Collection schemaRows;
        search.Search({kSchema}, true, schemaRows, false);
        AddDroppedTables(schemaRows, encoding, images.live(), shapes, *run.discovered, map);
        AddDroppedIndexes(schemaRows, encoding, shapes, *run.discovered);  // their entries too
        model.Fit();
    }  // read: what it held goes before the main search fills up

    // What the live rows of each table hold, for attributing and judging what is found.
    ValueModels models;
    if (run.liveRowsTrusted) {
        models.Build(evidence.get(), run.livePath, shapes, encoding, ThreadCount(run.threads),
                     &live);
    }
    search.UseModels(&models);
    // The rows of WITHOUT ROWID tables and the deleted index entries, searched for in the same
    // reading of each image.
    WithoutRowidSearch withoutRowid(run, images, map, cells, shapes, evidence.get(), control,
                                    spill);
    Collection withoutRowidFound;
    search.AlsoSearch(withoutRowid, withoutRowidFound);

    // Every image once: the database's pages in file order, then the log's frames and the
    // journal's records.
    control.progress().pages_total = images.size();
    Collection found;
    search.Search(shapes.FitTargets(), false, found, true);
    if (!control.Stopped()) {
        ProfileSearch(run, shapes, images.database(), cells, control, spill).Run(found);
    }
    found.byKey = {};  // records are told apart by place no more
    // Pages left in doubt among tables of one shape, settled by what the whole search found.
    PageOwners::SettleByCopies(found, spill, encoding);
    PageOwners::SettleByFreelistRuns(found, map.FreelistOrder());
    if (run.liveRowsTrusted) {
        SettleForeignGapRows(found, spill, evidence.get(), encoding, models, shapes);
        SettleEarlierNamesakes(found, spill, evidence.get(), encoding, map.FreelistOrder(), shapes,
                               *run.discovered);
    }
    if (!control.refused()) {
        MergeCopies(found, spill);
        live.Check(found, spill, ThreadCount(run.threads));
        // Each record judged against what its table's live rows hold, before it is rated.
        Plausibility(shapes, models, encoding).Check(found, spill, ThreadCount(run.threads));
        // The rows of WITHOUT ROWID tables and the deleted index entries, checked against the
        // live rows by their keys.
        withoutRowid.Run(found, &withoutRowidFound);
        Delivery(run, shapes, spill, live, control).Deliver(found);
    }
    return control.Stopped() ? DBSALVAGE_INTERRUPTED : DBSALVAGE_OK;
}
