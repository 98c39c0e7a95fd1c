// What a run of the streaming interface is asked: the tables, the scan's switches and where its
// rows go.
#pragma once

#include <vector>

#include "dbsalvage_stream.h"
#include "recovery/TableCatalogue.h"

struct RunSettings {
    std::vector<const TableDescription*> selected;  // empty: every table
    bool restricted = false;
    bool freelist = true;
    bool extended = false;
    bool liveCopies = false;
    int threads = 1;
    int certainty = DBSALVAGE_CERTAINTY_POSSIBLE;  // the least sure rows the extended run delivers
    dbsalvage_callbacks callbacks{};
    void* context = nullptr;
};
