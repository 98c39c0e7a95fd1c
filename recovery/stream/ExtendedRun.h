// The streaming interface's call of the extended recovery.
#pragma once

#include <atomic>

#include "recovery/TableCatalogue.h"
#include "recovery/stream/OpenedDatabase.h"
#include "recovery/stream/RunSettings.h"
#include "recovery/stream/Status.h"

// The extended recovery of the opened database (recovery/extended/ExtendedScan.h). The tables it finds
// beyond the schema (dropped ones and the like) go to `discovered`, which its rows point into.
int RunExtendedRecovery(const OpenedDatabase& database, const RunSettings& settings,
                        TableDescriptions& discovered, std::atomic<bool>& stop,
                        StreamStatus& status);
