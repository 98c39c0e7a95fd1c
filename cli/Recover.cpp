#include "cli/Recover.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "cli/Console.h"
#include "cli/Inputs.h"
#include "cli/Interrupt.h"
#include "cli/Output.h"
#include "cli/OutputFiles.h"
#include "cli/Plan.h"
#include "cli/Run.h"
#include "cli/Writer.h"
#include "dbsalvage_stream.h"
#include "platform/System.h"

namespace cli {

namespace {

std::string Plural(std::uint64_t n, const char* one, const char* many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

// What the summary says of the rows --certainty left out.
std::string HiddenRows(std::uint64_t n) {
    return fmt::format("{} below the certainty shown; --certainty possible shows them",
                       Plural(n, "row", "rows"));
}

// The rows shown at a DBSALVAGE_CERTAINTY_*, as the record of the run names them.
std::string CertaintyShown(int certainty) {
    switch (certainty) {
        case DBSALVAGE_CERTAINTY_CERTAIN:
            return "certain";
        case DBSALVAGE_CERTAINTY_PROBABLE:
            return "probable (certain and probable rows)";
        default:
            return "possible (every row)";
    }
}

// "skipped files not SQLite 3: 2, virtual tables: 1": the count after its kind, which reads
// the same for one as for many.
std::string SkippedText(const std::map<std::string, int>& skipped) {
    std::string text;
    for (const auto& [reason, n] : skipped) {
        text += (text.empty() ? "skipped " : ", ") + fmt::format("{}: {}", reason, n);
    }
    return text;
}

// The run as its record starts: the version, the command line, and every option as the run
// took it.
RunRecord StartRecord(const RecoverOptions& options, const std::string& format, unsigned jobs) {
    RunRecord record;
    record.version = dbsalvage_version();
    record.commandLine = options.commandLine;
    record.examiner = options.examiner;
    record.caseId = options.caseId;
    record.started = std::chrono::system_clock::now();
    const auto yes = [](bool value) { return std::string(value ? "yes" : "no"); };
    std::string tables;
    for (const std::string& table : options.tables) tables += (tables.empty() ? "" : ", ") + table;
    const auto side = [](const std::optional<std::string>& path, const char* beside) {
        if (!path) return std::string("the file beside each database (") + beside + ")";
        return path->empty() ? std::string("none") : *path;
    };
    record.options = {
        {"format", format},
        {"output", options.output.empty() ? "standard output" : options.output},
        {"tables", tables.empty() ? "every table with a b-tree of table rows" : tables},
        {"recovery",
         options.faithful ? "faithful (exactly the host interface's rows)" : "extended"},
        {"freelist", yes(!options.noFreelist)},
        {"restricted scan", yes(options.restricted)},
        {"live copies included", yes(options.liveCopies)},
        {"certainty shown", options.faithful ? std::string("every row (the faithful scan)")
                                             : CertaintyShown(options.certainty)},
        {"raw values", yes(options.raw)},
        {"jobs", std::to_string(jobs)},
        {"write-ahead log", side(options.wal, "-wal")},
        {"rollback journal", side(options.journal, "-journal")},
        {"decryption key", options.cipher != nullptr ? "given (not shown)" : "none"},
    };
    return record;
}

// The evidence the output must not be written over: every database read, its side files.
std::size_t AddEvidence(const RecoverOptions& options, const Plan& plan, OutputFiles& files) {
    std::size_t tableCount = 0;
    for (const std::string& path : options.databases) files.AddEvidence(path);
    for (const auto& side : {options.wal, options.journal}) {
        if (side && !side->empty()) files.AddEvidence(*side);
    }
    for (const Job& job : plan.jobs) {
        files.AddEvidence(job.path);
        tableCount += job.tables.size();
    }
    return tableCount;
}

// Fewer databases than jobs: the jobs left over search each database's page images.
void ShareThreads(const Plan& plan, unsigned jobs) {
    if (plan.jobs.empty() || plan.jobs.size() >= jobs) return;
    const auto threads = std::min<std::size_t>(64, jobs / plan.jobs.size());
    for (const Job& job : plan.jobs) {
        dbsalvage_set_option(job.db, DBSALVAGE_OPTION_THREADS, static_cast<std::int64_t>(threads));
    }
}

void EndRecord(RunRecord& record, const Run& run, const Plan& plan, int status,
               std::chrono::steady_clock::time_point began) {
    record.ended = std::chrono::system_clock::now();
    record.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    record.interrupted = status == kExitInterrupted;
    record.status = status;
    record.problems = plan.problems;
    record.databases = run.databases();
    record.tables = run.tables();
    record.rows = run.rows();
    record.rowsHeldBack = run.hidden();
    if (run.hidden() > 0) record.problems.push_back(HiddenRows(run.hidden()));
    for (const std::string& skipped : plan.skippedFiles) record.problems.push_back(skipped);
}

// Completes the output; answers whether it is whole.
bool FinishOutput(Writer& writer, std::FILE* stream, const RecoverOptions& options,
                  Console& console) {
    bool finished = writer.Finish();
    if (stream != nullptr && stream != stdout && std::fclose(stream) != 0 && finished) {
        console.Message(options.output + ": " + std::strerror(errno));
        finished = false;
    }
    if (!finished && !writer.ReaderGone()) {
        // Said once: a failure the run already reported is not repeated.
        const std::string failure = writer.TakeError();
        if (!failure.empty()) console.Message(failure);
    }
    for (const std::string& note : writer.TakeNotes()) console.Message(note);
    return finished;
}

void Summarize(const Run& run, const Plan& plan, int status, bool finished, Console& console) {
    for (const std::string& skipped : plan.skippedFiles) console.Message(skipped);
    std::string summary = fmt::format(
        "{}, {}, {} in {:.2f} s", Plural(run.databases(), "database", "databases"),
        Plural(run.tables(), "table", "tables"), Plural(run.rows(), "row", "rows"), run.Seconds());
    if (status == kExitInterrupted) {
        summary = "interrupted; the output holds " + summary;
    } else if (run.outputFailed() || !finished) {
        summary = "the output failed: " + summary;
    }
    console.Message(summary);
    const std::string skipped = SkippedText(plan.skipped);
    if (!skipped.empty()) console.Message(skipped);
    if (run.hidden() > 0) console.Message(HiddenRows(run.hidden()));
}

}  // namespace

std::uint32_t SayWarnings(const std::string& path, const dbsalvage* db, std::uint32_t from,
                          Console& console, std::vector<std::string>* problems) {
    const std::uint32_t count = dbsalvage_warning_count(db);
    for (std::uint32_t i = from; i < count; ++i) {
        const std::string message = path + ": " + dbsalvage_warning_at(db, i);
        console.Message(message);
        if (problems != nullptr) problems->push_back(message);
    }
    return std::max(from, count);
}

dbsalvage* OpenDatabase(const std::string& path, const std::optional<std::string>& wal,
                        const std::optional<std::string>& journal, const dbsalvage_cipher* cipher) {
    return dbsalvage_open_with_cipher(path.c_str(), wal ? wal->c_str() : nullptr,
                                      journal ? journal->c_str() : nullptr, cipher);
}

int RunRecover(const RecoverOptions& options) {
    const auto began = std::chrono::steady_clock::now();
    Console console(platform::IsTerminal(stderr) && !options.quiet);
    const Inputs inputs = FindInputs(options.databases);
    const bool oneFile = options.databases.size() == 1 && inputs.databases.size() <= 1 &&
                         (inputs.databases.empty() || inputs.databases[0].named);
    if ((options.wal || options.journal) && !oneFile) {
        console.Message("--wal and --journal belong to a single database file: name just one");
        return kExitUsage;
    }
    Plan plan = MakePlan(options, inputs, console);
    if (plan.status == kExitUsage) {
        ClosePlan(plan);
        return kExitUsage;
    }

    const std::string format =
        options.format.empty() ? DefaultFormat(options.output) : options.format;
    OutputFiles files(options.force);
    const std::size_t tableCount = AddEvidence(options, plan, files);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned jobs = options.jobs == 0 ? cores : options.jobs;
    RunRecord record = StartRecord(options, format, jobs);
    std::FILE* stream = nullptr;
    std::string error;
    std::unique_ptr<Writer> writer =
        MakeOutput(options, format, tableCount, files, &stream, record, &error);
    if (writer == nullptr) {
        console.Message(error);
        ClosePlan(plan);
        return kExitUsage;
    }

    ShareThreads(plan, jobs);
    Run run(plan, console, jobs, writer->Facts());
    int status = run.Execute(*writer);
    if (plan.status != kExitOk && status == kExitOk && !run.readerGone()) status = plan.status;
    EndRecord(record, run, plan, status, began);
    const bool finished = FinishOutput(*writer, stream, options, console);
    if (!finished && status == kExitOk && !writer->ReaderGone()) status = kExitUnreadable;
    ClosePlan(plan);
    console.ClearProgress();
    // A reader that went (`| head`) ends the run quietly, as it ends any command in a pipe.
    if (!options.quiet && !run.readerGone() && !writer->ReaderGone()) {
        Summarize(run, plan, status, finished, console);
    }
    return status;
}

}  // namespace cli
