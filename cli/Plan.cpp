#include "cli/Plan.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli/Console.h"
#include "cli/Describe.h"
#include "cli/Inputs.h"
#include "cli/KeyOptions.h"

namespace cli {

namespace {

// The most table names an answer to an unknown one lists.
constexpr std::size_t kNamesListed = 40;

bool HasRowidTree(const dbsalvage_table& table) {
    return table.root_page > 0 &&
           (table.flags & (DBSALVAGE_TABLE_VIRTUAL | DBSALVAGE_TABLE_WITHOUT_ROWID)) == 0;
}

// "a, b and c", or the first ones and how many more.
std::string NameList(const std::vector<std::string>& names) {
    if (names.empty()) return "none";
    std::string text;
    const std::size_t shown = std::min(names.size(), kNamesListed);
    for (std::size_t i = 0; i < shown; ++i) {
        text += i == 0 ? "" : (i + 1 == names.size() ? " and " : ", ");
        text += ShownName(names[i]);
    }
    if (shown < names.size()) text += fmt::format(" and {} more", names.size() - shown);
    return text;
}

std::vector<std::string> TableNames(const dbsalvage* db) {
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < dbsalvage_table_count(db); ++i) {
        names.emplace_back(dbsalvage_table_at(db, i)->name);
    }
    return names;
}

void Configure(const RecoverOptions& options, const Job& job) {
    // Named tables are asked for; otherwise the library's own choice stands, which also brings
    // the tables the extended recovery finds dropped and the rows that fit none.
    if (!options.tables.empty()) {
        for (const dbsalvage_table* table : job.tables) dbsalvage_add_table(job.db, table->name);
    }
    dbsalvage_set_option(job.db, DBSALVAGE_OPTION_RESTRICTED, options.restricted ? 1 : 0);
    dbsalvage_set_option(job.db, DBSALVAGE_OPTION_FREELIST, options.noFreelist ? 0 : 1);
    dbsalvage_set_option(job.db, DBSALVAGE_OPTION_EXTENDED, options.faithful ? 0 : 1);
    dbsalvage_set_option(job.db, DBSALVAGE_OPTION_LIVE_COPIES, options.liveCopies ? 1 : 0);
    dbsalvage_set_option(job.db, DBSALVAGE_OPTION_CERTAINTY, options.certainty);
}

// Every table with a b-tree of table rows, and with the extended recovery the WITHOUT ROWID
// tables (their index b-tree); the others are counted as passed over.
void EveryTable(const RecoverOptions& options, Plan& plan, Job& job) {
    for (std::uint32_t i = 0; i < dbsalvage_table_count(job.db); ++i) {
        const dbsalvage_table* table = dbsalvage_table_at(job.db, i);
        const bool keyed = (table->flags & DBSALVAGE_TABLE_WITHOUT_ROWID) != 0 &&
                           (table->flags & DBSALVAGE_TABLE_VIRTUAL) == 0 && table->root_page > 0;
        if (HasRowidTree(*table) || (keyed && !options.faithful)) {
            job.tables.push_back(table);
        } else if ((table->flags & DBSALVAGE_TABLE_VIRTUAL) != 0) {
            ++plan.skipped["virtual tables"];
        } else if ((table->flags & DBSALVAGE_TABLE_WITHOUT_ROWID) != 0) {
            ++plan.skipped["WITHOUT ROWID tables (the faithful scan reads none)"];
        }
    }
}

// The tables named that the database has; false when it has none and was found under a
// directory (it is then passed over).
bool NamedTables(const RecoverOptions& options, bool named, Plan& plan, Job& job,
                 std::map<std::string, bool>& found, Console& console) {
    for (const std::string& name : options.tables) {
        const dbsalvage_table* table = dbsalvage_find_table(job.db, name.c_str());
        if (table != nullptr) {
            job.tables.push_back(table);
            found[name] = true;
        } else if (named) {
            console.Message(job.path + ": no table named " + name +
                            " in the schema; its tables: " + NameList(TableNames(job.db)));
            plan.status = kExitUsage;
        }
    }
    if (!job.tables.empty() || named) return true;
    ++plan.skipped["databases without the named tables"];
    plan.skippedFiles.push_back(job.path + ": skipped: none of the named tables");
    return false;
}

}  // namespace

void Problem(Plan& plan, Console& console, const std::string& message) {
    console.Message(message);
    plan.problems.push_back(message);
}

Plan MakePlan(const RecoverOptions& options, const Inputs& inputs, Console& console) {
    Plan plan;
    plan.skipped = inputs.skipped;
    plan.skippedFiles = inputs.skippedFiles;
    for (const InputError& error : inputs.errors) {
        Problem(plan, console, error.path + ": " + error.reason);
        plan.status = kExitUnreadable;
    }
    std::map<std::string, bool> found;
    std::vector<std::string> seen;  // the tables of every database opened, for an unknown name
    for (const std::string& name : options.tables) found[name] = false;

    for (const InputDatabase& input : inputs.databases) {
        dbsalvage* db = OpenDatabase(input.path, options.wal, options.journal, options.cipher);
        if (db == nullptr || dbsalvage_errcode(db) != DBSALVAGE_OK) {
            Problem(plan, console,
                    input.path + ": " + (db != nullptr ? dbsalvage_errmsg(db) : "out of memory"));
            dbsalvage_close(db);
            plan.status = kExitUnreadable;
            continue;
        }
        ReportCipher(input.path, db, options.cipher, options.quiet, console);
        Job job{input.path, db, {}, SayWarnings(input.path, db, 0, console, &plan.problems)};
        // What could not be read of a database named makes the run's status 1, after it has
        // recovered what could be.
        if (job.warningsSaid != 0) plan.status = kExitUnreadable;
        for (const std::string& name : TableNames(db)) {
            if (std::find(seen.begin(), seen.end(), name) == seen.end()) seen.push_back(name);
        }
        if (options.tables.empty()) {
            EveryTable(options, plan, job);
        } else if (!NamedTables(options, input.named, plan, job, found, console)) {
            dbsalvage_close(db);
            continue;
        }
        Configure(options, job);
        plan.jobs.push_back(std::move(job));
    }
    // A name no database opened has is no table of this evidence at all (a slip, most often).
    for (const auto& [name, wasFound] : found) {
        if (!wasFound && !seen.empty() && plan.status != kExitUsage) {
            console.Message("no table named " + name +
                            " in any database; their tables: " + NameList(seen));
            plan.status = kExitUsage;
        }
    }
    return plan;
}

void ClosePlan(Plan& plan) {
    for (Job& job : plan.jobs) {
        dbsalvage_close(job.db);
        job.db = nullptr;
    }
}

}  // namespace cli
