// Prints, per situation of a WITHOUT ROWID table (tests/support/KeyedSituations.h), how many rows
// were deleted, how many of their records still stand whole in the file (in the table's index
// b-tree pages or its freed pages), and what the extended recovery reports of the table: the
// deleted rows found with every value as written, those found with their values in part, live
// rows reported and rows no one wrote. Then, per situation of an indexed table, the deleted
// rows and how many the recovery finds under the table, the entries the indexes held of them,
// how many of their records stand, how many are found, how many of those are all that is found
// of their row, and the entries of live rows or of no row reported.
//
//     dbsalvage_keyed_figures [--detail] [--keep DIR]
//
// --detail also lists every live or invented row reported; --keep makes each situation's
// database under DIR/NN/ and keeps it. Figures go to standard output as a
// plain-text table; errors to standard error.
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "tests/figures/FigureText.h"
#include "tests/support/KeyedSituations.h"
#include "tests/support/TempDir.h"

namespace {

// Where a situation's database is made: `temporary`, or with --keep a directory of its own.
std::string Where(const std::string& keep, int& number, const std::string& name,
                  const TempDir& temporary) {
    return keep.empty() ? temporary.path() : FreshDirectory(keep, std::to_string(++number), name);
}

}  // namespace

int main(int argc, char** argv) {
    bool detail = false;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--detail") == 0) detail = true;
        if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) keep = argv[++i];
    }
    try {
        TextTable table(
            {{"situation", "deleted", "record", "found", "of those", "found", "live", "invented"},
             {"", "", "stands", "whole", "standing", "in part", "reported", ""}});
        KeyedScore all;
        int number = 0;
        for (const KeyedSituation& situation : KeyedSituations()) {
            TempDir dir;
            const KeyedTruth truth = situation.build(Where(keep, number, situation.name, dir));
            const StreamRun run = ExtendedRun(truth.path);
            if (!run.ran()) {
                std::cerr << situation.name << ": " << run.message << "\n";
                return 1;
            }
            const KeyedScore score = ScoreKeyed(truth, run);
            table.Row({situation.name, Count(score.deleted), Count(score.survive),
                       Count(score.found), Share(score.foundSurviving, score.survive),
                       Count(score.partial), Count(score.liveReported), Count(score.invented)});
            all.deleted += score.deleted;
            all.survive += score.survive;
            all.found += score.found;
            all.foundSurviving += score.foundSurviving;
            all.partial += score.partial;
            all.liveReported += score.liveReported;
            all.invented += score.invented;
            for (const std::string& wrong : detail ? score.wrong : std::vector<std::string>{}) {
                std::cout << situation.name << ": " << wrong << "\n";
            }
        }
        table.Rule();
        table.Row({"all", Count(all.deleted), Count(all.survive), Count(all.found),
                   Share(all.foundSurviving, all.survive), Count(all.partial),
                   Count(all.liveReported), Count(all.invented)});
        table.Print(std::cout);
        std::cout << "targets: at least 95.0% of the deleted rows whose record stands found whole; "
                     "no live row reported\n\n";

        TextTable entries(
            {{"situation", "deleted", "rows", "entries", "record", "found", "of those", "only the",
              "live", "invented"},
             {"", "rows", "found", "deleted", "stands", "", "standing", "entry", "reported", ""}});
        for (const IndexedSituation& situation : IndexedSituations()) {
            TempDir dir;
            const IndexedTruth truth = situation.build(Where(keep, number, situation.name, dir));
            const StreamRun run = ExtendedRun(truth.path);
            if (!run.ran()) {
                std::cerr << situation.name << ": " << run.message << "\n";
                return 1;
            }
            const IndexScore score = ScoreIndexed(truth, run);
            entries.Row({situation.name, Count(score.deletedRows), Count(score.rowsFound),
                         Count(score.entries), Count(score.survive), Count(score.found),
                         Share(score.foundSurviving, score.survive), Count(score.onlyEntry),
                         Count(score.liveReported), Count(score.invented)});
            for (const std::string& wrong : detail ? score.wrong : std::vector<std::string>{}) {
                std::cout << situation.name << ": " << wrong << "\n";
            }
        }
        entries.Print(std::cout);
        std::cout << "targets: at least 95.0% of the deleted entries whose record stands found; "
                     "no live entry reported\n";
    } catch (const std::exception& error) {
        std::cerr << "dbsalvage_keyed_figures: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
