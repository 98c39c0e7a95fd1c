// Whether what a run reports is true, against the truth of every row version written: each
// reported row is given the written version it stands for and a verdict (a deleted row of its
// table, an older version of a live row, a copy of a live row, a record reported again, a row
// of another table, of a dropped namesake, or of nothing ever written), and each deleted
// version is counted found when a reported row of its own table holds it whole. The program
// dbsalvage_trust_figures prints these counts; its comment table defines them in full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/GroundTruth.h"

// --- what each written version is ---------------------------------------------------------------

enum class VersionKind {
    Live,          // in its table at the end
    Deleted,       // deleted from a table that is still there, none of the below
    OlderVersion,  // overwritten by an UPDATE while its row lives on under its rowid, or deleted
                   // while a live row holds its values of a PRIMARY KEY or UNIQUE constraint
    Refreshed,     // deleted while a live row of its table holds every value of it (the rowid
                   // alias aside) under another rowid
    Dropped        // a row of a table dropped since
};

const char* VersionKindName(VersionKind kind);

struct VersionFacts {
    const TableTruth* table = nullptr;
    const RowTruth* row = nullptr;
    VersionKind kind = VersionKind::Live;
    std::int64_t liveRowid = 0;             // of the live row an older version is a version of
    std::vector<std::int64_t> sameContent;  // of the live rows a refreshed row's values stand in
    bool namesake = false;                  // a dropped table's row whose name a live table has
    bool recoverable = false;               // deleted, its cell standing in the database or log
    // Another version of the table with the same rowid and the same values (a setting set back
    // to a value it had): their records are the same bytes, one record. The group is counted
    // once, as the live version when one is live, else as the first; the others name it here.
    std::ptrdiff_t sameRecordAs = -1;
};

// Every version of every table of the database (the engine's own tables too), in truth order;
// `recoverable` by CellPlaces over the database, its log and its journal. The versions that
// name another by sameRecordAs take part in no count and no match.
std::vector<VersionFacts> DescribeVersions(const DatabaseTruth& truth, const EvidenceFiles& files);

// --- what each reported row is ------------------------------------------------------------------

enum class Verdict {
    Deleted,            // a deleted version (not older, not refreshed) of its own table
    OlderVersion,       // an older version, flagged DBSALVAGE_ROW_OLDER_VERSION
    OlderAsDeleted,     // an older version not flagged so
    Refreshed,          // a refreshed version (see sameAsLive)
    LiveCopy,           // a copy of a live version, flagged neither a live copy nor older
    FlaggedCopy,        // a copy of a live version flagged a live copy or an older version
    Unattributed,       // delivered as "unattributed", standing for a deleted version
    WrongTable,         // under a table none of whose versions it matches, matching another's
    DroppedAsNamesake,  // under a live table, matching only a dropped namesake's version
    Invented            // matching no version of any table
};

const char* VerdictName(Verdict verdict);

struct ReportFacts {
    Verdict verdict = Verdict::Invented;
    std::ptrdiff_t version = -1;   // index in the versions of the one it stands for
    std::ptrdiff_t repeatOf = -1;  // an earlier reported row that stands for the same version
    bool untrueOlder = false;      // flagged an older version, and the version is not one
    bool namesLive = false;        // a refreshed version whose sameAsLive names a live row
                                   // holding its values
};

// --- the counts -------------------------------------------------------------------------------

// The counts dbsalvage_trust_figures prints, as the table at the top of
// tests/figures/TrustFigures.cpp defines them.
struct TrustCounts {
    std::size_t gone = 0;
    std::size_t recoverable = 0;
    std::size_t foundOwn = 0;
    std::size_t reported = 0;
    std::size_t liveCopies = 0;
    std::size_t refreshedFound = 0;
    std::size_t refreshedNamed = 0;
    std::size_t repeated = 0;
    std::size_t invented = 0;
    std::size_t wrongTable = 0;
    std::size_t unattributed = 0;
    std::size_t olderAsDeleted = 0;
    std::size_t droppedAsNamesake = 0;
    std::size_t untrueOlder = 0;
    std::size_t faithfulFull = 0;
    std::size_t faithfulFullFound = 0;

    void Add(const TrustCounts& other);
};

struct TrustScore {
    std::vector<VersionFacts> versions;
    std::vector<ReportFacts> reports;  // per row of the extended run
    std::vector<bool> foundOwn;        // per version: deleted and found under its own table
    std::vector<bool> faithfulFull;    // per version: deleted and held whole by a faithful row
    std::vector<bool> refreshedNamed;  // per version: found by a row naming its live twin
    TrustCounts counts;
};

// Scores the extended run against the truth, and the faithful run for the rows it finds whole.
TrustScore ScoreTrust(const DatabaseTruth& truth, const EvidenceFiles& files,
                      const ReportedRun& extended, const ReportedRun& faithful);

// Whether the reported row was delivered under `table` itself: the same name ignoring ASCII
// case and, where the truth holds a dropped table and a live one of that name, the one its
// dropped flag names. An unattributed row stands under no table.
bool UnderOwnTable(const DatabaseTruth& truth, const ReportedRow& reported,
                   const TableTruth& table);
