// What the outputs say of the case beside the rows: each evidence file (the database, its log
// and its journal) with its size, times and SHA-256, and for the html report what every page of
// each database is, the frames of its log and the records of its journal. Gathered through the
// streaming interface and by reading the evidence files, read-only, for the formats that keep
// it. The run itself is in cli/RunRecord.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/RunRecord.h"
#include "dbsalvage_stream.h"

namespace cli {

struct FileTime {
    std::int64_t seconds = 0;  // since 1970-01-01 UTC
    std::int64_t nanoseconds = 0;
};

struct EvidenceFile {
    std::string role;  // "database", "wal", "journal"
    std::string path;
    bool exists = false;
    bool read = false;  // the run read it (a log or journal beside the database may be left out)
    std::int64_t size = 0;
    FileTime modified;
    FileTime statusChanged;  // the change time of its metadata
    FileTime accessed;       // as it stood before the run read the file
    std::string sha256;      // empty when it could not be taken; `problem` says why
    std::string problem;
    bool changed = false;  // its size or modification time moved while the run read it
};

struct DatabaseFacts {
    bool gathered = false;  // false: the database was not reached (an interrupted run)
    std::string outcome;    // empty when the scan ran to its end, else what stopped it
    std::vector<EvidenceFile> files;
    dbsalvage_info info{};                // its pointers are not kept: the strings follow
    std::string journalMode;              // info.journal_mode
    std::string walStatus;                // info.wal_status
    std::string journalStatus;            // info.journal_status
    std::string liveView;                 // info.live_view
    std::string encryption;               // how it was decrypted (never the key); empty: plain
    std::vector<dbsalvage_page> pages;    // page 1 first: what each page of the live view is
    std::string pageProblem;              // why there are none, when there are none
    std::vector<dbsalvage_image> images;  // log frames, journal records
    std::vector<std::pair<std::int64_t, std::string>> trees;  // root page, table name
};

// What a format keeps of each database: nothing, its evidence files, or those and its pages.
enum class FactsWanted { None, Evidence, Pages };

// Gathers the facts of one database while its scan runs: the evidence files are hashed on a
// thread of their own from construction; Finish, called on the thread that holds the handle
// (once no scan uses it), reads the page map and the log's frames when `pages` and waits for the
// digests.
class FactsGathering {
public:
    FactsGathering(const std::string& path, ::dbsalvage* db, bool (*stopped)(), bool pages);
    ~FactsGathering();
    FactsGathering(const FactsGathering&) = delete;
    FactsGathering& operator=(const FactsGathering&) = delete;

    DatabaseFacts Finish();

private:
    void MapPages();
    // Whether each file's size or modification time moved while the run read it.
    void CheckFiles();

    ::dbsalvage* db_;
    bool (*stopped_)();
    bool pages_;
    DatabaseFacts facts_;
    std::thread hashing_;
};

// The facts of a database the run never scanned (it was interrupted first): its file alone,
// without a digest.
DatabaseFacts UnscannedFacts(const std::string& path);

// "2024-05-01T09:30:00.123456789Z"; without the fraction when `nanoseconds` is negative.
std::string UtcText(std::int64_t seconds, std::int64_t nanoseconds);

}  // namespace cli
