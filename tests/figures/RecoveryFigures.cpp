// Prints how many deleted rows the streaming interface finds in each situation, against how many
// the file still holds the bytes of, for the host's scan (faithful) and the extended recovery:
// the rows the command shows by default (certain and probable), and apart from them those it
// holds back as possible.
//
//     dbsalvage_recovery_figures [--keep DIR]
//
// Every situation's databases are made in a temporary directory, removed at the end, or under
// DIR/NN-name/ (replaced when it exists) and kept. Figures go to standard output as a plain-text
// table; errors to standard error.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/figures/FigureText.h"
#include "tests/support/GroundTruth.h"
#include "tests/support/LogSituations.h"
#include "tests/support/Situations.h"
#include "tests/support/TempDir.h"

namespace {

struct RunTotals {
    bool available = true;  // every database's run ran
    std::size_t found = 0;
    std::size_t reported = 0;
    std::size_t invented = 0;
    std::size_t liveReported = 0;

    void Add(const ReportedRun& run, const RunScore& score) {
        if (!run.ran()) {
            available = false;
            return;
        }
        found += score.found;
        reported += score.reported;
        invented += score.invented;
        liveReported += score.liveReported;
    }
    void Add(const RunTotals& other) {
        available = available && other.available;
        found += other.found;
        reported += other.reported;
        invented += other.invented;
        liveReported += other.liveReported;
    }
};

struct SituationFigures {
    std::string name;
    std::size_t deleted = 0;
    std::size_t recoverable = 0;
    RunTotals faithful;
    RunTotals extended;               // at the default certainty
    RunTotals possible;               // the rows rated possible alone
    std::size_t foundAtPossible = 0;  // deleted rows found counting every row
    std::size_t liveRows = 0;
    std::size_t liveCellsMissing = 0;
    std::size_t onlyFaithful = 0;  // deleted rows the faithful scan found and the extended did not

    void Add(const SituationFigures& other) {
        onlyFaithful += other.onlyFaithful;
        deleted += other.deleted;
        recoverable += other.recoverable;
        faithful.Add(other.faithful);
        extended.Add(other.extended);
        possible.Add(other.possible);
        foundAtPossible += other.foundAtPossible;
        liveRows += other.liveRows;
        liveCellsMissing += other.liveCellsMissing;
    }
};

SituationFigures Measure(const Situation& situation, const std::string& directory) {
    const SituationTruth truth = situation.build(directory);
    SituationFigures figures;
    figures.name = situation.name;
    for (const DatabaseTruth& database : truth.databases) {
        const DatabaseImage image = LoadImage(database.path);
        const std::vector<DeletedRow> deleted = DeletedRows(database, image);
        figures.deleted += deleted.size();
        for (const DeletedRow& row : deleted) figures.recoverable += row.recoverable ? 1 : 0;
        const CellCheck check = CheckLiveCells(database, image);
        figures.liveRows += check.live;
        figures.liveCellsMissing += check.missing;

        const ReportedRun faithful = CollectRows(database.path, false);
        if (!faithful.ran()) {
            std::cerr << database.path << ": " << faithful.message << "\n";
        }
        figures.faithful.Add(faithful, Score(database, deleted, faithful));

        const ReportedRun extended = CollectRows(database.path, true);
        if (extended.openCode == DBSALVAGE_OK && extended.optionCode == DBSALVAGE_OK &&
            !extended.ran()) {
            std::cerr << database.path << ": " << extended.message << "\n";
        }
        const RunScore faithfulScore = Score(database, deleted, faithful);
        const RunScore extendedScore = Score(database, deleted, extended);
        figures.extended.Add(extended, extendedScore);
        if (extended.ran()) {
            for (std::size_t i = 0; i < deleted.size(); ++i) {
                if (faithfulScore.foundRows[i] && !extendedScore.foundRows[i])
                    ++figures.onlyFaithful;
            }
        }
        const ReportedRun every = CollectRows(database.path, true, 1, DBSALVAGE_CERTAINTY_POSSIBLE);
        figures.foundAtPossible += every.ran() ? Score(database, deleted, every).found : 0;
        ReportedRun possible = every;
        possible.rows.clear();
        for (const ReportedRow& row : every.rows) {
            if (row.certainty == DBSALVAGE_CERTAINTY_POSSIBLE) possible.rows.push_back(row);
        }
        figures.possible.Add(possible, Score(database, deleted, possible));
    }
    return figures;
}

std::string Hex(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        text.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
        text.push_back(kHex[static_cast<unsigned char>(c) & 15]);
    }
    return text;
}

int Usage(const char* program) {
    std::cerr << "usage: " << program << " [--keep DIR] [--detail SITUATION]\n";
    return 2;
}

// The rows of one situation the extended recovery invented, and the recoverable ones it missed.
void Detail(const Situation& situation, const std::string& directory) {
    const SituationTruth truth = situation.build(directory);
    for (const DatabaseTruth& database : truth.databases) {
        const DatabaseImage image = LoadImage(database.path);
        const std::vector<DeletedRow> deleted = DeletedRows(database, image);
        const ReportedRun run = CollectRows(database.path, true);
        const RunScore score = Score(database, deleted, run);
        const RunScore faithful = Score(database, deleted, CollectRows(database.path, false));
        std::cout << database.path << "\n";
        for (std::size_t i = 0; i < deleted.size(); ++i) {
            if (faithful.foundRows[i] && !score.foundRows[i]) {
                std::cout << "  faithful only " << deleted[i].table->name << " rowid "
                          << deleted[i].row->rowid << "\n";
            }
        }
        for (std::size_t i = 0; i < run.rows.size(); ++i) {
            if (!score.inventedRows[i]) continue;
            std::cout << "  invented " << RowText(run.rows[i]) << "\n";
        }
        for (const ReportedRow& row : run.rows) {
            if ((row.flags & DBSALVAGE_ROW_LIVE_COPY) != 0) continue;
            for (const TableTruth& table : database.tables) {
                for (const RowTruth& written : table.rows) {
                    if (!written.live || !Equals(run.encoding, table, written, row)) continue;
                    std::cout << "  live " << row.table << " (" << table.name << " rowid "
                              << written.rowid << ") " << dbsalvage_region_name(row.region)
                              << " page " << row.page << " offset " << row.offset << " "
                              << dbsalvage_header_name(row.header) << " "
                              << dbsalvage_rowid_status_name(row.rowidStatus) << " " << row.rowid
                              << "\n";
                }
            }
        }
        for (std::size_t i = 0; i < deleted.size(); ++i) {
            if (!deleted[i].recoverable || score.foundRows[i]) continue;
            const CellImage cell = BuildCell(image, *deleted[i].table, *deleted[i].row);
            const std::size_t at = image.bytes.find(cell.local.substr(4));
            std::cout << "  missed " << deleted[i].table->name << " rowid " << deleted[i].row->rowid
                      << " cell at "
                      << (at == std::string::npos ? -1 : static_cast<long long>(at) - 4) << " page "
                      << (at == std::string::npos ? 0 : at / image.pageSize + 1) << " cell "
                      << Hex(cell.local.substr(0, 24)) << "\n";
        }
    }
}

// The figures of a situation with a log or a journal: which deleted rows stand in a page image
// of the log or the journal, and whether the extended recovery names that image and its state.
struct LogFigures {
    std::string name;
    std::size_t deleted = 0;
    std::size_t recoverable = 0;  // in the database file, the log or the journal
    std::size_t inLog = 0;        // in a frame of the log or a record of the journal
    std::size_t onlyInLog = 0;    // there and nowhere in the database file
    std::size_t foundInLog = 0;   // of inLog, found with one of those images and its state
    RunTotals extended;

    void Add(const LogFigures& other) {
        deleted += other.deleted;
        recoverable += other.recoverable;
        inLog += other.inLog;
        onlyInLog += other.onlyInLog;
        foundInLog += other.foundInLog;
        extended.Add(other.extended);
    }
};

// Where each deleted row stands in the database's files, and those of its places that are
// page images of the log or the journal.
struct LogPlaces {
    EvidenceFiles files;
    std::vector<DeletedRow> deleted;
    std::vector<std::vector<CellPlace>> places;
    std::vector<std::vector<CellPlace>> logPlaces;
};

std::string ExistingOrNone(const std::string& path) {
    return std::filesystem::exists(path) ? path : std::string();
}

LogPlaces PlacesOf(const DatabaseTruth& database) {
    LogPlaces result;
    result.files = LoadEvidence(database.path, ExistingOrNone(WalBeside(database.path)),
                                ExistingOrNone(JournalBeside(database.path)));
    result.deleted = DeletedRows(database, result.files.main);
    for (const DeletedRow& row : result.deleted) {
        result.places.push_back(CellPlaces(result.files, *row.table, *row.row));
        std::vector<CellPlace> log;
        for (const CellPlace& place : result.places.back()) {
            if (place.image != DBSALVAGE_IMAGE_MAIN) log.push_back(place);
        }
        result.logPlaces.push_back(std::move(log));
    }
    return result;
}

LogFigures MeasureLog(const Situation& situation, const std::string& directory) {
    const SituationTruth truth = situation.build(directory);
    LogFigures figures;
    figures.name = situation.name;
    for (const DatabaseTruth& database : truth.databases) {
        const LogPlaces where = PlacesOf(database);
        figures.deleted += where.deleted.size();
        const ReportedRun extended = CollectRows(database.path, true);
        if (!extended.ran()) std::cerr << database.path << ": " << extended.message << "\n";
        figures.extended.Add(extended, Score(database, where.deleted, extended));
        const std::vector<bool> found =
            FoundInPlace(extended.encoding, where.deleted, where.logPlaces, extended);
        for (std::size_t i = 0; i < where.deleted.size(); ++i) {
            if (!where.places[i].empty()) ++figures.recoverable;
            if (where.logPlaces[i].empty()) continue;
            ++figures.inLog;
            if (where.logPlaces[i].size() == where.places[i].size()) ++figures.onlyInLog;
            if (found[i]) ++figures.foundInLog;
        }
    }
    return figures;
}

// The rows of a log situation the extended recovery invented, and those in a page image of the
// log or the journal it did not find there.
void DetailLog(const Situation& situation, const std::string& directory) {
    const SituationTruth truth = situation.build(directory);
    for (const DatabaseTruth& database : truth.databases) {
        const LogPlaces where = PlacesOf(database);
        const ReportedRun run = CollectRows(database.path, true);
        const RunScore score = Score(database, where.deleted, run);
        const std::vector<bool> found =
            FoundInPlace(run.encoding, where.deleted, where.logPlaces, run);
        std::cout << database.path << "\n";
        for (std::size_t i = 0; i < run.rows.size(); ++i) {
            if (!score.inventedRows[i]) continue;
            std::cout << "  invented " << RowText(run.rows[i]) << "\n";
        }
        for (std::size_t i = 0; i < where.deleted.size(); ++i) {
            if (where.logPlaces[i].empty() || found[i]) continue;
            std::cout << "  missed " << where.deleted[i].table->name << " rowid "
                      << where.deleted[i].row->rowid
                      << (score.foundRows[i] ? " (found elsewhere)" : "") << " in";
            for (const CellPlace& place : where.logPlaces[i]) {
                std::cout << " " << dbsalvage_image_name(place.image) << ":" << place.frame << ":"
                          << dbsalvage_state_name(place.state) << " page " << place.page;
            }
            std::cout << "\n";
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> keep;
    std::optional<std::string> detail;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--keep" && i + 1 < argc) {
            keep = argv[++i];
        } else if (argument == "--detail" && i + 1 < argc) {
            detail = argv[++i];
        } else if (argument == "--help" || argument == "-h") {
            Usage(argv[0]);
            return 0;
        } else {
            return Usage(argv[0]);
        }
    }

    try {
        std::unique_ptr<TempDir> temporary;
        std::string base;
        if (keep) {
            base = *keep;
            std::filesystem::create_directories(base);
        } else {
            temporary = std::make_unique<TempDir>();
            base = temporary->path();
        }

        if (detail) {
            const auto prepare = [&base](const Situation& situation) {
                return FreshDirectory(base, "", situation.name);
            };
            for (const Situation& situation : Situations()) {
                if (situation.name == *detail) Detail(situation, prepare(situation));
            }
            for (const Situation& situation : LogSituations()) {
                if (situation.name == *detail) DetailLog(situation, prepare(situation));
            }
            return 0;
        }

        std::vector<SituationFigures> all;
        SituationFigures total;
        total.name = "total";
        const std::vector<Situation>& situations = Situations();
        for (std::size_t i = 0; i < situations.size(); ++i) {
            const std::string number = (i + 1 < 10 ? "0" : "") + std::to_string(i + 1);
            all.push_back(Measure(situations[i], FreshDirectory(base, number, situations[i].name)));
            total.Add(all.back());
        }

        TextTable figures(
            {{"", "", "", "found", "found", "reported", "invented", "live rep.", "found ext.",
              "invented", "faithful", "possible", "invented", "found at"},
             {"situation", "deleted", "recoverable", "faithful", "extended", "extended", "extended",
              "extended", "/ recov.", "/ reported", "only", "held back", "held back", "possible"}});
        const auto figuresRow = [&figures](const SituationFigures& f) {
            const bool ext = f.extended.available;
            figures.Row({f.name, Count(f.deleted), Count(f.recoverable),
                         Count(f.faithful.found, f.faithful.available),
                         Count(f.extended.found, ext), Count(f.extended.reported, ext),
                         Count(f.extended.invented, ext), Count(f.extended.liveReported, ext),
                         Share(f.extended.found, f.recoverable, ext),
                         Share(f.extended.invented, f.extended.reported, ext),
                         Count(f.onlyFaithful, ext), Count(f.possible.reported, ext),
                         Count(f.possible.invented, ext), Count(f.foundAtPossible, ext)});
        };
        for (const SituationFigures& f : all) figuresRow(f);
        figures.Rule();
        figuresRow(total);
        std::cout << "Deleted rows recovered by the streaming interface (extended: the rows at "
                     "the default certainty, certain and probable)\n\n";
        figures.Print(std::cout);

        TextTable faithful({{"", "", "found", "", "live", "found", "invented"},
                            {"situation", "recoverable", "faithful", "reported", "reported",
                             "/ recov.", "/ reported"}});
        const auto faithfulRow = [&faithful](const SituationFigures& f) {
            const bool ran = f.faithful.available;
            faithful.Row({f.name, Count(f.recoverable), Count(f.faithful.found, ran),
                          Count(f.faithful.reported, ran), Count(f.faithful.liveReported, ran),
                          Share(f.faithful.found, f.recoverable, ran),
                          Share(f.faithful.invented, f.faithful.reported, ran)});
        };
        for (const SituationFigures& f : all) faithfulRow(f);
        faithful.Rule();
        faithfulRow(total);
        std::cout << "\nThe faithful run (the host's scan, default options)\n\n";
        faithful.Print(std::cout);

        std::vector<LogFigures> logs;
        LogFigures logTotal;
        logTotal.name = "total";
        const std::vector<Situation>& logSituations = LogSituations();
        for (std::size_t i = 0; i < logSituations.size(); ++i) {
            const std::string number = "L" + std::to_string(i + 1);
            logs.push_back(
                MeasureLog(logSituations[i], FreshDirectory(base, number, logSituations[i].name)));
            logTotal.Add(logs.back());
        }
        TextTable logTable(
            {{"", "", "", "in log", "only in", "found", "found", "reported", "invented",
              "live rep.", "found in log", "invented"},
             {"situation", "deleted", "recoverable", "or journal", "log/journal", "extended",
              "in log", "extended", "extended", "extended", "/ in log", "/ reported"}});
        const auto logRow = [&logTable](const LogFigures& f) {
            const bool ext = f.extended.available;
            logTable.Row({f.name, Count(f.deleted), Count(f.recoverable), Count(f.inLog),
                          Count(f.onlyInLog), Count(f.extended.found, ext),
                          Count(f.foundInLog, ext), Count(f.extended.reported, ext),
                          Count(f.extended.invented, ext), Count(f.extended.liveReported, ext),
                          Share(f.foundInLog, f.inLog, ext),
                          Share(f.extended.invented, f.extended.reported, ext)});
        };
        for (const LogFigures& f : logs) logRow(f);
        logTable.Rule();
        logRow(logTotal);
        std::cout << "\nDeleted rows in the write-ahead log and the rollback journal (extended "
                     "recovery)\n\n";
        logTable.Print(std::cout);

        std::cout << "\n"
                  << "deleted: row versions deleted, dropped with their table or overwritten by "
                     "an UPDATE (the engine's own tables left out)\n"
                  << "recoverable: deleted rows whose payload after the cell's first four bytes, "
                     "and every overflow piece, still stand in the file\n"
                  << "found: deleted rows a reported row of their table (or unattributed) holds "
                     "whole\n"
                  << "invented: reported rows that match no row ever written\n"
                  << "live reported: reported rows, not flagged a live copy, equal to a live row\n"
                  << "faithful only: deleted rows the faithful scan found and the extended "
                     "recovery did not\n"
                  << "possible held back: rows the extended recovery rates possible, which the "
                     "command shows with --certainty possible only; found at possible: deleted "
                     "rows found counting them too\n"
                  << "log situations: rows no reader of the evidence sees (an uncommitted "
                     "transaction, a damaged part of the log) count as deleted; recoverable "
                     "counts the log's frames and the journal's records too\n"
                  << "in log or journal: deleted rows whose bytes stand in a frame or a record; "
                     "found in log: of those, found naming one such image with its state\n"
                  << "cell model check: " << total.liveCellsMissing << " of " << total.liveRows
                  << " live rows' computed cells not found in their file\n";
        if (keep) std::cout << "databases kept under " << base << "\n";
    } catch (const std::exception& error) {
        std::cerr << "dbsalvage_recovery_figures: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
