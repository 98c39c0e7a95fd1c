// Prints whether what the extended recovery reports is true, on databases made as apps make
// theirs (TrustSituations.h): per situation, how many deleted rows it finds under their own
// table, and how many of the rows it reports are not what they claim to be.
//
//     dbsalvage_trust_figures [--keep DIR] [--detail SITUATION] [--certainty LEVEL]
//
// The extended recovery runs as the command runs it: the streaming interface with
// DBSALVAGE_OPTION_EXTENDED, every table, one thread, the log and journal beside the database,
// and the rows at the certainty LEVEL or surer (default "probable", the command's default;
// "possible" counts every row). The faithful scan (default options) runs too, for the last two
// columns. Databases are made in a temporary directory, removed at the end, or under
// DIR/NN-name/ and kept. --detail lists, for one situation, the rows behind every count that is
// not a true finding. Figures go to standard output, errors to standard error.
//
// Definitions. A version is one row version the situation wrote (TrustScore.h): live at the
// end, or deleted, which is one of: an older version (overwritten by an UPDATE while its row
// lives on under the same rowid, or deleted while a live row of its table holds the same values
// of one of its PRIMARY KEY or UNIQUE constraints), refreshed (not older, and a live row of its
// table holds every one of its values, the rowid alias aside, under another rowid; a column the
// table gained after the version was written counts as its DEFAULT), a row of a dropped table,
// or plainly deleted. A reported row R "matches" a version V when every value R holds (not NULL,
// not lost) equals V's value of that column as the record stores it, a partial value being a
// prefix, a rebuilt value that differs passed over, a value past V's record equal to the
// column's DEFAULT, and at least one value compared (GroundTruth.h, Matches); R "holds" V when
// every value of V's record that is not NULL or empty stands whole and equal in R (Holds). R is
// "under its own table" T when R's table name equals T's ignoring ASCII case, R is not
// unattributed, and, where the truth has a dropped and a live table of that name, R's dropped
// flag (table or row) names the one T is.
//
//   column            counts
//   ----------------  ------------------------------------------------------------------------
//   gone              deleted versions of the situation's tables (the engine's own tables
//                     sqlite_master and sqlite_sequence left out)
//   recoverable       of those, the ones whose cell after its first four bytes (which a
//                     freeblock header overwrites), and every overflow piece, stand in the
//                     database file, a frame of its log or a record of its journal (CellPlaces);
//                     a version held by many frames counts once
//   found own         of the gone, those some reported row under the version's own table holds
//                     (unattributed rows and rows under another table do not count)
//   reported          rows the extended recovery delivered at the certainty asked for
//
//   Every reported row R gets one verdict. V is the version R stands for: of the versions of
//   R's own tables (every table when R is unattributed) that R matches, the one with R's rowid
//   when R's rowid was decoded, then one R holds, then a deleted one rather than a live one;
//   among equals the first that no other reported row stands for yet, or else the first. Rows
//   whose rowid was decoded choose first, then the others, each set in the order delivered.
//   Versions of a table with the same rowid and the same values are one record and one
//   version: the live one when one is live (a setting set back to a value it had).
//
//   live copies       V is live and R is flagged neither a live copy nor an older version: a
//                     live row reported as deleted, whatever R's rowid or table (an
//                     unattributed copy of a live row counts here too)
//   refreshed found   of the gone, refreshed versions found own; "same_as_live" counts those
//                     found by a row whose same_as_live names a live row holding the same
//                     values (StreamRow::sameAsLive; nothing fills it before the interface
//                     gives the field)
//   repeated          rows whose V (and every equal choice) a row that chose before already
//                     stands for: the same written row reported again (a cut copy of a row
//                     reported whole counts)
//   invented          rows matching no version of any table of the database, under any name
//   wrong table       rows under a named table that match no version of it (nor, for a row
//                     not flagged dropped, of a dropped namesake) but match another table's
//   unattributed      rows delivered as "unattributed" whose V is a deleted version
//   older as deleted  rows whose V is an older version, not flagged DBSALVAGE_ROW_OLDER_VERSION
//   dropped as ns.    rows under a live table, not flagged dropped, that match no version of it
//                     but match a version of a dropped table of the same name
//   untrue older      rows flagged an older version whose V is not one (informative)
//   faithful full     of the gone, versions some row of the faithful scan under a table of the
//                     version's name holds whole
//   of those found    of the faithful full, those found own by the extended recovery
//
//   The other verdicts are true findings: a deleted or dropped version under its own table, an
//   older version flagged so, a refreshed version, a copy of a live row flagged so.
//
// Targets (the second table; "ok" where met): no live copies; no repeated; invented at most
// 0.2% of reported (over the whole set); found own at least 90% of recoverable in every
// situation; no older as deleted; same_as_live on at least 90% of refreshed found; every
// faithful full row found; no dropped as namesake.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/figures/FigureText.h"
#include "tests/support/GroundTruth.h"
#include "tests/support/LogSituations.h"
#include "tests/support/TempDir.h"
#include "tests/support/TrustScore.h"
#include "tests/support/TrustSituations.h"

namespace {

struct Figures {
    std::string name;
    bool available = true;  // every run of every database ran
    TrustCounts counts;
};

std::string ExistingOrNone(const std::string& path) {
    return std::filesystem::exists(path) ? path : std::string();
}

struct DatabaseRun {
    EvidenceFiles files;
    ReportedRun extended;
    ReportedRun faithful;
    TrustScore score;
};

DatabaseRun RunDatabase(const DatabaseTruth& database, int certainty) {
    DatabaseRun run;
    run.files = LoadEvidence(database.path, ExistingOrNone(WalBeside(database.path)),
                             ExistingOrNone(JournalBeside(database.path)));
    run.extended = CollectRows(database.path, true, 1, certainty);
    if (!run.extended.ran()) std::cerr << database.path << ": " << run.extended.message << "\n";
    run.faithful = CollectRows(database.path, false);
    if (!run.faithful.ran()) std::cerr << database.path << ": " << run.faithful.message << "\n";
    run.score = ScoreTrust(database, run.files, run.extended, run.faithful);
    return run;
}

Figures Measure(const Situation& situation, const std::string& directory, int certainty) {
    const SituationTruth truth = situation.build(directory);
    Figures figures;
    figures.name = situation.name;
    for (const DatabaseTruth& database : truth.databases) {
        const DatabaseRun run = RunDatabase(database, certainty);
        if (!run.extended.ran()) figures.available = false;
        figures.counts.Add(run.score.counts);
    }
    return figures;
}

// --- the tables -------------------------------------------------------------------------------

void PrintCounts(const std::vector<Figures>& all, const Figures& total) {
    TextTable table({{"", "", "", "found", "found own", "", "live", "refreshed", "same_as", "", "",
                      "wrong", "", "older as", "dropped", "untrue", "faithful", "of those"},
                     {"situation", "gone", "recoverable", "own", "/ recov.", "reported", "copies",
                      "found", "_live", "repeated", "invented", "table", "unattrib.", "deleted",
                      "as ns.", "older", "full", "found"}});
    const auto row = [&table](const Figures& f) {
        const TrustCounts& c = f.counts;
        const bool ran = f.available;
        table.Row({f.name, Count(c.gone), Count(c.recoverable), Count(c.foundOwn, ran),
                   Share(c.foundOwn, c.recoverable, ran), Count(c.reported, ran),
                   Count(c.liveCopies, ran), Count(c.refreshedFound, ran),
                   Count(c.refreshedNamed, ran), Count(c.repeated, ran), Count(c.invented, ran),
                   Count(c.wrongTable, ran), Count(c.unattributed, ran),
                   Count(c.olderAsDeleted, ran), Count(c.droppedAsNamesake, ran),
                   Count(c.untrueOlder, ran), Count(c.faithfulFull, ran),
                   Count(c.faithfulFullFound, ran)});
    };
    for (const Figures& f : all) row(f);
    table.Rule();
    row(total);
    table.Print(std::cout);
}

// A measure against its target: "value ok" or "value x".
std::string Against(const std::string& value, bool met) { return value + (met ? " ok" : " x"); }

bool AtLeast(std::size_t part, std::size_t whole, std::size_t percent) {
    return part * 100 >= whole * percent;
}

void PrintTargets(const std::vector<Figures>& all, const Figures& total) {
    TextTable table({{"", "live", "", "invented", "found own", "older as", "same_as_live",
                      "faithful full", "dropped"},
                     {"situation", "copies = 0", "repeated = 0", "<= 0.2%", ">= 90%", "deleted = 0",
                      ">= 90%", "found = all", "as ns. = 0"}});
    const auto row = [&table](const Figures& f) {
        const TrustCounts& c = f.counts;
        const bool ran = f.available;
        table.Row({f.name, Against(Count(c.liveCopies, ran), ran && c.liveCopies == 0),
                   Against(Count(c.repeated, ran), ran && c.repeated == 0),
                   Against(Share(c.invented, c.reported, ran),
                           ran && c.invented * 1000 <= c.reported * 2),
                   Against(Share(c.foundOwn, c.recoverable, ran),
                           ran && AtLeast(c.foundOwn, c.recoverable, 90)),
                   Against(Count(c.olderAsDeleted, ran), ran && c.olderAsDeleted == 0),
                   Against(Share(c.refreshedNamed, c.refreshedFound, ran),
                           ran && AtLeast(c.refreshedNamed, c.refreshedFound, 90)),
                   Against(Share(c.faithfulFullFound, c.faithfulFull, ran),
                           ran && c.faithfulFullFound == c.faithfulFull),
                   Against(Count(c.droppedAsNamesake, ran), ran && c.droppedAsNamesake == 0)});
    };
    for (const Figures& f : all) row(f);
    table.Rule();
    row(total);
    table.Print(std::cout);
}

void PrintSummary(const std::vector<Figures>& all, const Figures& total) {
    const TrustCounts& c = total.counts;
    std::size_t situationsMet = 0;
    std::string lowest;
    double lowestShare = 2;
    for (const Figures& f : all) {
        const TrustCounts& s = f.counts;
        if (f.available && AtLeast(s.foundOwn, s.recoverable, 90)) ++situationsMet;
        const double share = s.recoverable == 0 ? 1
                                                : static_cast<double>(s.foundOwn) /
                                                      static_cast<double>(s.recoverable);
        if (share < lowestShare) {
            lowestShare = share;
            lowest = f.name + " " + Share(s.foundOwn, s.recoverable, f.available);
        }
    }
    const auto line = [](const std::string& target, const std::string& measured, bool met) {
        std::cout << (met ? "  met      " : "  not met  ") << target << ": " << measured << "\n";
    };
    const bool ran = total.available;
    std::cout << "\nTargets on the whole set\n\n";
    line("no live row reported as deleted", Count(c.liveCopies, ran) + " live copies",
         ran && c.liveCopies == 0);
    line("no record twice", Count(c.repeated, ran) + " repeated", ran && c.repeated == 0);
    line("at most 0.2% of reported rows invented",
         Count(c.invented, ran) + " of " + Count(c.reported, ran) + ", " +
             Share(c.invented, c.reported, ran),
         ran && c.invented * 1000 <= c.reported * 2);
    line("at least 90% of recoverable rows found under their own table in each situation",
         std::to_string(situationsMet) + " of " + std::to_string(all.size()) +
             " situations (lowest: " + lowest + ")",
         situationsMet == all.size());
    line("no older version reported as deleted", Count(c.olderAsDeleted, ran),
         ran && c.olderAsDeleted == 0);
    line("same_as_live on at least 90% of the refreshed rows found",
         Count(c.refreshedNamed, ran) + " of " + Count(c.refreshedFound, ran),
         ran && AtLeast(c.refreshedNamed, c.refreshedFound, 90));
    line("every row the faithful scan finds in full also found",
         Count(c.faithfulFullFound, ran) + " of " + Count(c.faithfulFull, ran),
         ran && c.faithfulFullFound == c.faithfulFull);
    line("no row of a dropped table reported as a deleted row of its namesake",
         Count(c.droppedAsNamesake, ran), ran && c.droppedAsNamesake == 0);
    std::cout << "  (no target) rows under a wrong table: " << Count(c.wrongTable, ran)
              << "; unattributed: " << Count(c.unattributed, ran)
              << "; flagged an older version untruly: " << Count(c.untrueOlder, ran) << "\n";
}

// --- the rows behind the counts ---------------------------------------------------------------

std::string VersionText(const VersionFacts& version) {
    return version.table->name + (version.table->dropped ? " (dropped)" : "") + " rowid " +
           std::to_string(version.row->rowid) + " " + VersionKindName(version.kind);
}

void DetailReports(const DatabaseRun& run) {
    const TrustScore& score = run.score;
    for (std::size_t i = 0; i < score.reports.size(); ++i) {
        const ReportFacts& facts = score.reports[i];
        const bool refreshedUnnamed = facts.verdict == Verdict::Refreshed && !facts.namesLive;
        const bool trueFinding = facts.verdict == Verdict::Deleted ||
                                 facts.verdict == Verdict::OlderVersion ||
                                 (facts.verdict == Verdict::Refreshed && facts.namesLive);
        if (trueFinding && facts.repeatOf < 0 && !facts.untrueOlder) continue;
        const ReportedRow& row = run.extended.rows[i];
        std::cout << "  "
                  << (refreshedUnnamed ? "refreshed without same_as_live"
                                       : VerdictName(facts.verdict));
        if (facts.repeatOf >= 0) std::cout << ", repeat of #" << facts.repeatOf;
        if (facts.untrueOlder) std::cout << ", untrue older";
        std::cout << " #" << i << " " << dbsalvage_certainty_name(row.certainty)
                  << (row.reasons.empty() ? "" : ":" + row.reasons) << " rowid " << row.rowid
                  << " (" << dbsalvage_rowid_status_name(row.rowidStatus) << ") " << RowText(row);
        if (facts.version >= 0) {
            std::cout << " -> "
                      << VersionText(score.versions[static_cast<std::size_t>(facts.version)]);
        }
        std::cout << "\n";
    }
}

void DetailVersions(const DatabaseRun& run) {
    const TrustScore& score = run.score;
    for (std::size_t v = 0; v < score.versions.size(); ++v) {
        const VersionFacts& version = score.versions[v];
        if (version.kind == VersionKind::Live || version.table->internal ||
            version.sameRecordAs >= 0) {
            continue;
        }
        if (version.recoverable && !score.foundOwn[v]) {
            std::cout << "  missed " << VersionText(version) << "\n";
        }
        if (score.faithfulFull[v] && !score.foundOwn[v]) {
            std::cout << "  faithful only " << VersionText(version) << "\n";
        }
    }
}

void Detail(const Situation& situation, const std::string& directory, int certainty) {
    const SituationTruth truth = situation.build(directory);
    for (const DatabaseTruth& database : truth.databases) {
        const DatabaseRun run = RunDatabase(database, certainty);
        std::cout << database.path << "\n";
        DetailReports(run);
        DetailVersions(run);
    }
}

int Usage(const char* program) {
    std::cerr << "usage: " << program
              << " [--keep DIR] [--detail SITUATION] [--certainty certain|probable|possible]\n";
    return 2;
}

std::optional<int> CertaintyNamed(const std::string& name) {
    for (const int level : {DBSALVAGE_CERTAINTY_CERTAIN, DBSALVAGE_CERTAINTY_PROBABLE,
                            DBSALVAGE_CERTAINTY_POSSIBLE}) {
        if (name == dbsalvage_certainty_name(level)) return level;
    }
    return std::nullopt;
}

struct Arguments {
    std::optional<std::string> keep;
    std::optional<std::string> detail;
    int certainty = DBSALVAGE_CERTAINTY_PROBABLE;
};

std::optional<Arguments> Parse(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--keep" && i + 1 < argc) {
            arguments.keep = argv[++i];
        } else if (argument == "--detail" && i + 1 < argc) {
            arguments.detail = argv[++i];
        } else if (argument == "--certainty" && i + 1 < argc) {
            const std::optional<int> level = CertaintyNamed(argv[++i]);
            if (!level) return std::nullopt;
            arguments.certainty = *level;
        } else {
            return std::nullopt;
        }
    }
    return arguments;
}

int Run(const Arguments& arguments) {
    std::unique_ptr<TempDir> temporary;
    std::string base;
    if (arguments.keep) {
        base = *arguments.keep;
        std::filesystem::create_directories(base);
    } else {
        temporary = std::make_unique<TempDir>();
        base = temporary->path();
    }
    const std::vector<Situation>& situations = TrustSituations();
    if (arguments.detail) {
        for (const Situation& situation : situations) {
            if (situation.name != *arguments.detail) continue;
            Detail(situation, FreshDirectory(base, "", situation.name), arguments.certainty);
            return 0;
        }
        std::cerr << "no situation named \"" << *arguments.detail << "\"\n";
        return 2;
    }
    std::vector<Figures> all;
    Figures total;
    total.name = "total";
    for (std::size_t i = 0; i < situations.size(); ++i) {
        const std::string number = (i + 1 < 10 ? "0" : "") + std::to_string(i + 1);
        all.push_back(Measure(situations[i], FreshDirectory(base, number, situations[i].name),
                              arguments.certainty));
        total.available = total.available && all.back().available;
        total.counts.Add(all.back().counts);
    }
    std::cout << "Trust of the extended recovery on app databases (rows at certainty "
              << dbsalvage_certainty_name(arguments.certainty)
              << " or surer; definitions at the top of tests/figures/TrustFigures.cpp)\n\n";
    PrintCounts(all, total);
    std::cout << "\nAgainst the targets\n\n";
    PrintTargets(all, total);
    PrintSummary(all, total);
    if (arguments.keep) std::cout << "databases kept under " << base << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Arguments> arguments = Parse(argc, argv);
    if (!arguments) return Usage(argv[0]);
    try {
        return Run(*arguments);
    } catch (const std::exception& error) {
        std::cerr << "dbsalvage_trust_figures: " << error.what() << "\n";
        return 1;
    }
}
