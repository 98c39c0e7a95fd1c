// The application profiles' searches in the extended recovery. For a live table with a profile
// (the message table, the apps of ScanDelType/Profiles.def) the host's scan of that table runs
// with its profile's decoders, which start at a signature among the serial types and read on
// from there. Each row it keeps is taken when the bytes in front of it are those of a cell, cut
// where a live cell begins, and left out when the schema-driven search already read the record
// it stands in; the rest join the run's rows.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "recovery/PageSource.h"
#include "recovery/extended/CellCarver.h"
#include "recovery/extended/Collection.h"
#include "recovery/extended/ExtendedScan.h"
#include "recovery/extended/RecordSpill.h"
#include "recovery/extended/RunControl.h"
#include "recovery/extended/RunShapes.h"

class ProfileSearch {
public:
    ProfileSearch(const ExtendedRun& run, const RunShapes& shapes, const PageSource& database,
                  const CellCarver& cells, RunControl& control, RecordSpill& spill)
        : run_(run),
          shapes_(shapes),
          database_(database),
          cells_(cells),
          control_(control),
          spill_(spill) {}

    // Runs the search of every profiled live table and keeps its rows in `found`, after those
    // of the schema-driven search, table by table.
    void Run(Collection& found);

private:
    using Take = std::function<void(FoundRecord&)>;
    // The profile's scan of table t, handing `take` each row it keeps that is plausible and
    // that the schema-driven search did not read. Reads `found`, changes nothing.
    void ScanTable(std::size_t t, const Collection& found, const Take& take) const;
    // Whether a row the profile's scan kept is taken, as it stands on `page` (cut where a live
    // cell begins); what the schema-driven search found on that page is `mine`.
    bool Takes(FoundRecord& row, const std::vector<unsigned char>& page, const Collection& found,
               const std::vector<std::size_t>* mine) const;
    // Keeps a profile's row in `found` unless a row already kept stands at the same place, one
    // its values leave in no doubt unless the profile's row is in doubt too.
    void Keep(Collection& found, FoundRecord& row, bool stashed);

    const ExtendedRun& run_;
    const RunShapes& shapes_;
    const PageSource& database_;
    const CellCarver& cells_;
    RunControl& control_;
    RecordSpill& spill_;
    // What the schema-driven search found, by page of the database file.
    std::unordered_map<std::int64_t, std::vector<std::size_t>> byPage_;
};
