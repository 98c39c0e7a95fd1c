// The dbsalvage command: recover, report, tables and info, on the streaming interface of the
// library. Standard output carries data only; messages, progress and the summary go to standard
// error.
#include <CLI/CLI.hpp>
#include <clocale>
#include <cstdio>
#include <log4cpp/Category.hh>
#include <optional>
#include <string>
#include <vector>

#include "cli/Describe.h"
#include "cli/Grep.h"
#include "cli/Interrupt.h"
#include "cli/KeyOptions.h"
#include "cli/Options.h"
#include "cli/Recover.h"
#include "cli/Show.h"
#include "dbsalvage_stream.h"
#include "platform/System.h"

namespace {

// The library's diagnostic lines go to log4cpp's root category; the command shows none of them
// (they would otherwise be formatted for nothing).
void QuietLibraryLog() { log4cpp::Category::getRoot().setPriority(log4cpp::Priority::ERROR); }

// `dbsalvage report` writes html: a --format among its arguments is wrong usage, said plainly.
bool ReportWithFormat(const std::vector<std::string>& args) {
    if (args.size() < 2 || args[1] != "report") return false;
    for (std::size_t i = 2; i < args.size() && args[i] != "--"; ++i) {
        if (args[i] == "--format" || args[i] == "-f" || args[i].rfind("--format=", 0) == 0) {
            return true;
        }
    }
    return false;
}

// Parses the command line; nothing when the run is over (help, the version, wrong usage), with
// the status in `status`.
bool Parse(CLI::App& app, int argc, char** argv, int* status) {
    try {
        app.parse(argc, argv);
        return true;
    } catch (const CLI::CallForHelp& e) {
        *status = app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        *status = app.exit(e);
    } catch (const CLI::ParseError& e) {
        // One line, as every other message.
        std::string message = e.what();
        for (char& c : message) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        std::fprintf(stderr, "dbsalvage: %s (--help lists the options)\n", message.c_str());
        *status = cli::kExitUsage;
    }
    return false;
}

// Runs the subcommand the command line names, with its key (or DBSALVAGE_KEY).
int RunCommand(cli::CommandLine& line) {
    cli::KeyOptions& keyOptions = *line.recoverCommand  ? line.recoverKey
                                  : *line.reportCommand ? line.reportKey
                                  : *line.tablesCommand ? line.tablesKey
                                  : *line.grepCommand   ? line.grep.key
                                  : *line.showCommand   ? line.show.key
                                                        : line.infoKey;
    std::string keyError;
    const std::optional<cli::Key> key = cli::ResolveKey(keyOptions, &keyError);
    if (!key) {
        std::fprintf(stderr, "dbsalvage: %s\n", keyError.c_str());
        return cli::kExitUsage;
    }
    if (*line.grepCommand) {
        line.grep.cipher = key->settings();
        return cli::RunGrep(line.grep);
    }
    if (*line.showCommand) {
        line.show.cipher = key->settings();
        return cli::RunShow(line.show);
    }
    cli::RecoverOptions& recover = line.recover;
    recover.cipher = key->settings();
    recover.certainty = line.certainty == "certain"    ? DBSALVAGE_CERTAINTY_CERTAIN
                        : line.certainty == "possible" ? DBSALVAGE_CERTAINTY_POSSIBLE
                                                       : DBSALVAGE_CERTAINTY_PROBABLE;
    if (*line.reportCommand) recover.format = "html";
    if (*line.recoverCommand || *line.reportCommand) return cli::RunRecover(recover);
    if (*line.tablesCommand) {
        return cli::RunTables(line.tablesDatabase, line.tablesWal, line.tablesJournal,
                              line.tablesJson, key->settings());
    }
    line.info.cipher = key->settings();
    return cli::RunInfo(line.info);
}

}  // namespace

int main(int systemArgc, char** systemArgv) {
    platform::CommandLine commandLine(systemArgc, systemArgv);
    const int argc = commandLine.count();
    char** argv = commandLine.values();
    platform::SetUpStandardStreams();
    // Column widths of text on a terminal need the character types of UTF-8.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "");
    // A reader of standard output that goes (`| head`) makes a write fail with EPIPE, which
    // ends the run quietly, instead of a signal that would end it at once.
    platform::FailWritesToClosedPipes();
    QuietLibraryLog();
    cli::Interrupts::Install();
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);

    const std::vector<std::string> args(argv, argv + argc);
    if (cli::AsksForVersion(args)) {
        std::printf("dbsalvage %s\n", dbsalvage_version());
        return cli::kExitOk;
    }
    if (ReportWithFormat(args)) {
        std::fprintf(stderr, "dbsalvage: report writes html: leave --format out\n");
        return cli::kExitUsage;
    }
    CLI::App app{"Recovers deleted rows from SQLite 3 database files, reading the evidence only.",
                 "dbsalvage"};
    app.set_version_flag("--version", std::string("dbsalvage ") + dbsalvage_version());
    app.require_subcommand(1);
    // Options begin with '-' on every system: a path such as /data/sms.db is a path on Windows
    // too, never an option.
    app.allow_windows_style_options(false);
    cli::CommandLine line;
    cli::AddCommands(app, line);
    line.recover.commandLine = cli::ShownArguments(argc, argv);
    int status = cli::kExitOk;
    const bool parsed = Parse(app, argc, argv, &status);
    cli::ScrubKeyArguments(argc, argv);
    if (!parsed) return status;
    return RunCommand(line);
}
