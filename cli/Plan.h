// What a recovery run reads: every database the command line names or a directory holds, each
// opened with its log and journal and set up with the run's options, and which of its tables
// are recovered. What could not be opened, and what was passed over, is said.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cli/Recover.h"
#include "dbsalvage_stream.h"

namespace cli {

class Console;
struct Inputs;

struct Job {
    std::string path;
    dbsalvage* db = nullptr;
    std::vector<const dbsalvage_table*> tables;
    std::uint32_t warningsSaid = 0;  // of the handle's warnings, those already on standard error
};

struct Plan {
    std::vector<Job> jobs;
    std::map<std::string, int> skipped;     // how many were passed over, by reason
    std::vector<std::string> skippedFiles;  // each, as "PATH: reason"
    int status = kExitOk;
    std::vector<std::string> problems;  // every message said of a database, for the record
};

// Says `message` on standard error and keeps it for the record.
void Problem(Plan& plan, Console& console, const std::string& message);

// Opens every database and settles which of its tables are recovered. Named tables must exist
// in a database named on the command line (an unknown one is answered with the tables there
// are); one found under a directory that has none of them is passed over.
Plan MakePlan(const RecoverOptions& options, const Inputs& inputs, Console& console);
void ClosePlan(Plan& plan);

}  // namespace cli
