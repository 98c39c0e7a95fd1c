/*
 * Passes the scan's events on to the caller's callbacks as table starts, rows, progress and table
 * ends. BeginTable has to come first, because records are dropped while no table is set; page
 * events then move the progress, and EndTable gives the table's row count. Callback answers go
 * through Answer into the shared stop flag, after which rows, table starts and progress are
 * withheld but a table's end is still told.
 */
#include "recovery/RowStream.h"

#include "parser/PagePaser.h"
#include "recovery/Codes.h"

RowStream::RowStream(const dbsalvage_callbacks& callbacks, void* context, std::atomic<bool>& stop,
                     std::uint32_t pageSize, std::uint32_t tableCount, int textEncoding)
    : callbacks_(callbacks),
      context_(context),
      stop_(stop),
      pageSize_(pageSize),
      textEncoding_(textEncoding) {
    progress_.table_count = tableCount;
}

void RowStream::Answer(int answer) {
    // A later answer of 0 does not clear the flag.
    if (answer != 0) stop_.store(true);
}

void RowStream::ReportProgress() {
    progress_.rows = rows_;
    progress_.rows_found = rows_;
    if (callbacks_.progress != nullptr && !stop_.load()) {
        Answer(callbacks_.progress(context_, &progress_));
    }
}

void RowStream::BeginTable(const dbsalvage_table& table, std::uint32_t index,
                           std::uint64_t freelistPages) {
    progress_.table = &table;
    progress_.table_index = index;
    progress_.pages_visited = 0;
    progress_.pages_total = freelistPages;
    expectedFreelistPages_ = freelistPages;
    tableRows_ = 0;
    if (callbacks_.table_begin != nullptr && !stop_.load()) {
        Answer(callbacks_.table_begin(context_, &table));
    }
    ReportProgress();
}

std::uint64_t RowStream::EndTable() {
    if (callbacks_.table_end != nullptr && progress_.table != nullptr) {
        Answer(callbacks_.table_end(context_, progress_.table, tableRows_));
    }
    return tableRows_;
}

void RowStream::PagesListed(std::size_t count, bool freelist) {
    // The freelist's share was counted at the table's start; its walk now gives the exact number.
    if (freelist) {
        // With 10 freelist pages expected and 12 listed, the total loses 10 and gains 12. Zeroing
        // the expectation keeps a second freelist listing from subtracting it again.
        progress_.pages_total -= expectedFreelistPages_;
        expectedFreelistPages_ = 0;
    }
    progress_.pages_total += count;
    ReportProgress();
}

void RowStream::PageVisited() {
    ++progress_.pages_visited;
    // Pages may be visited that no listing announced; the total then grows along, so progress does
    // not pass the whole.
    if (progress_.pages_visited > progress_.pages_total) {
        progress_.pages_total = progress_.pages_visited;
    }
    ReportProgress();
}

void RowStream::RecordKept(const CPagePaser& parser, const DeletedRecord& record,
                           const RecordOrigin& origin) {
    if (stop_.load() || progress_.table == nullptr) return;

    out_.Clear();
    AppendHostValues(record, origin, out_.values());
    dbsalvage_place place{};
    place.region = RegionCode(parser.currentRegion);
    place.image = DBSALVAGE_IMAGE_MAIN;
    place.page = parser.currentPage;
    // Pages count from 1: start 100 on page 3 of 4096-byte pages is file offset 2 * 4096 + 100 =
    // 8292.
    place.offset = (std::int64_t{parser.currentPage} - 1) * pageSize_ + origin.start;
    out_.places().push_back(place);

    RowFacts facts;
    facts.table = progress_.table;
    facts.parser = parser.parserName;
    facts.rowidStatus = origin.rowid;
    facts.rowid = origin.key;
    facts.header = origin.header;
    facts.attribution = parser.currentRegion == RowRegion::Freelist ? DBSALVAGE_TABLE_BY_FIT
                                                                    : DBSALVAGE_TABLE_BY_BTREE;
    // The host's decoders check no record's lengths against each other.
    facts.verified = false;
    facts.values = FactsOfValues(out_.values(), textEncoding_);

    // Counted before the callback runs, so a row whose callback stops the run is included in the
    // totals.
    ++rows_;
    ++tableRows_;
    if (callbacks_.row != nullptr) Answer(callbacks_.row(context_, &out_.Finish(facts)));
}
