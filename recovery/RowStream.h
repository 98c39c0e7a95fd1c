// The observer a streaming run attaches to the scan: it turns each record a decoder keeps into a
// dbsalvage_row with its provenance and its certainty (by the rules of recovery/Certainty.h, the
// host's decoders checking no record's lengths against each other), hands it to the row
// callback and lets the record go, and reports the page visits as progress.
#pragma once

#include <atomic>
#include <cstdint>

#include "dbsalvage_stream.h"
#include "parser/ScanObserver.h"
#include "recovery/RowBuilder.h"

class RowStream final : public ScanObserver {
public:
    // `stop` is the run's stop flag: set by a callback's non-zero answer or by dbsalvage_stop,
    // and once set no row is delivered. `textEncoding`: the database's (1 to 3).
    RowStream(const dbsalvage_callbacks& callbacks, void* context, std::atomic<bool>& stop,
              std::uint32_t pageSize, std::uint32_t tableCount, int textEncoding);

    // The scan of `table` (the index-th of the run) begins. `freelistPages` is how many
    // freelist pages its scan will visit, so that the total is known from the start.
    void BeginTable(const dbsalvage_table& table, std::uint32_t index, std::uint64_t freelistPages);
    // It ended; answers the rows delivered for it.
    std::uint64_t EndTable();

    void PagesListed(std::size_t count, bool freelist) override;
    void PageVisited() override;
    void RecordKept(const CPagePaser& parser, const DeletedRecord& record,
                    const RecordOrigin& origin) override;

    std::uint64_t rows() const { return rows_; }

private:
    // Notes a callback's answer: non-zero stops the run.
    void Answer(int answer);
    void ReportProgress();

    const dbsalvage_callbacks& callbacks_;
    void* context_;
    std::atomic<bool>& stop_;
    std::uint32_t pageSize_;
    int textEncoding_;
    dbsalvage_progress progress_{};
    std::uint64_t expectedFreelistPages_ = 0;
    std::uint64_t tableRows_ = 0;
    std::uint64_t rows_ = 0;
    RowBuilder out_;  // reused for every row
};
