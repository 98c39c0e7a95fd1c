// `dbsalvage tables` and `dbsalvage info`: what the schema holds and how each table will be
// scanned, and the facts of the file, as text or as JSON lines.
#pragma once

#include <string>

namespace cli {

int RunTables(const std::string& database, bool json);
int RunInfo(const std::string& database, bool json);

}  // namespace cli
