// The faithful run of the streaming interface.
#pragma once

#include <atomic>

#include "recovery/TableCatalogue.h"
#include "recovery/stream/OpenedDatabase.h"
#include "recovery/stream/RunSettings.h"
#include "recovery/stream/Status.h"

// The faithful run: the host's own scan (the database file object and a table driver per
// table, with the same options) with a RowStream attached to every page parser, so the rows it
// delivers are exactly the host's, in the host's order, while none of them is kept. `stop` is
// the run's stop flag. Answers a DBSALVAGE_* code, left on `status` with its message; what the
// host's reading cannot do on this database is added to its warnings.
int RunFaithful(const OpenedDatabase& database, const RunSettings& settings,
                std::atomic<bool>& stop, StreamStatus& status);
