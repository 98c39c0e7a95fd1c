// `dbsalvage recover`: the deleted rows of the named tables (by default every table with a
// b-tree of table rows) of each database, in the format asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct dbsalvage;
struct dbsalvage_cipher;

namespace cli {

class Console;

struct RecoverOptions {
    std::vector<std::string> databases;
    std::vector<std::string> tables;
    std::string format;  // "table", "line", "csv", "jsonl", "sqlite", "html"; empty: from output
    std::string output;  // empty: standard output
    bool restricted = false;
    bool noFreelist = false;
    bool raw = false;
    bool csvAsIs = false;  // csv fields as they are, also those a spreadsheet takes as formulas
    bool quiet = false;
    bool force = false;
    bool faithful = false;    // exactly the host interface's rows, not the extended recovery
    bool liveCopies = false;  // also records equal to a live row
    bool bigIntegersAsStrings = false;  // jsonl: integers beyond 2^53 as strings
    bool wide = false;                  // table: every column whatever the terminal's width
    bool showEmpty = false;             // table and line: tables without rows too
    std::string examiner;               // for the record of the run
    std::string caseId;
    // The extended recovery's rows shown: those at this DBSALVAGE_CERTAINTY_* or surer (the
    // faithful scan shows every row it finds).
    int certainty = 2;  // DBSALVAGE_CERTAINTY_PROBABLE
    unsigned jobs = 0;  // 0: one per core
    // The write-ahead log and rollback journal read with a single database; unset: the files
    // beside each database; "": none.
    std::optional<std::string> wal;
    std::optional<std::string> journal;
    std::vector<std::string> commandLine;  // as typed (keys hidden), for the record of the run
    // The key and cipher parameters of encrypted databases; null: none given.
    const dbsalvage_cipher* cipher = nullptr;
};

// Opens a database with the log and journal named (null: the files beside it), decrypting it
// with `cipher` when one is given.
::dbsalvage* OpenDatabase(const std::string& path, const std::optional<std::string>& wal,
                          const std::optional<std::string>& journal,
                          const dbsalvage_cipher* cipher = nullptr);

// Says each warning of `db` from `from` on, as "PATH: warning", on standard error; answers how
// many it said, and keeps each in `problems` when given.
std::uint32_t SayWarnings(const std::string& path, const ::dbsalvage* db, std::uint32_t from,
                          Console& console, std::vector<std::string>* problems = nullptr);

// Exit statuses of the command.
constexpr int kExitOk = 0;
constexpr int kExitUnreadable = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

int RunRecover(const RecoverOptions& options);

}  // namespace cli
