// The dbsalvage command: recover, tables and info, on the streaming interface of the library.
// Standard output carries data only; messages, progress and the summary go to standard error.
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
#include "cli/Recover.h"
#include "cli/Show.h"
#include "dbsalvage_stream.h"
#include "platform/System.h"

namespace {

// The library's diagnostic lines go to log4cpp's root category; the command shows none of them
// (they would otherwise be formatted for nothing).
void QuietLibraryLog() { log4cpp::Category::getRoot().setPriority(log4cpp::Priority::ERROR); }

// --wal and --journal: the log and journal to read with the database instead of the files beside
// it; an empty path reads none.
void AddLogOptions(CLI::App& command, std::optional<std::string>& wal,
                   std::optional<std::string>& journal) {
    // Each command passes its own pair of variables, which the parser keeps by reference and fills
    // during app.parse, so they must outlive that call.
    command.add_option("--wal", wal,
                       "the write-ahead log to read (default: DATABASE-wal; \"\": none)");
    command.add_option("--journal", journal,
                       "the rollback journal to read (default: DATABASE-journal; \"\": none)");
}

}  // namespace

// `dbsalvage report ARGS` is `dbsalvage recover --format html ARGS`: the arguments as the
// recover command reads them, or nothing when ARGS name another format.
std::optional<std::vector<std::string>> ReportArguments(int argc, char** argv) {
    // Works on a copy: argv itself stays as typed for the later calls that read it.
    std::vector<std::string> args(argv, argv + argc);
    // Only the first argument can name the command. Without one, or with any other, the list goes
    // back unchanged.
    if (args.size() < 2 || args[1] != "report") return args;
    args[1] = "recover";
    for (std::size_t i = 2; i < args.size(); ++i) {
        // The spaced form needs a following value. A trailing `--format` matches neither form,
        // stays where it is and is left for the parser to reject.
        const bool named = args[i] == "--format" && i + 1 < args.size();
        if (named || args[i].rfind("--format=", 0) == 0) {
            // The prefix `--format=` is 9 characters long, so `--format=csv` yields `csv`.
            const std::string format = named ? args[i + 1] : args[i].substr(9);
            // The first --format found decides. If it already says html the list is returned
            // without adding another, since the single-valued option would otherwise be given
            // twice.
            return format == "html" ? std::optional(args) : std::nullopt;
        }
    }
    // `report a.db --output r.html` becomes `recover --format html a.db --output r.html`. Placed
    // ahead of ARGS, the pair is still read as an option when ARGS contain a `--`, after which
    // everything is positional.
    args.insert(args.begin() + 2, {"--format", "html"});
    return args;
}

// Control runs in a fixed order: set up the process, declare every subcommand with the variables
// it fills, rewrite `report`, parse, resolve the key, then hand over to the one command chosen.
// Its return value is the exit code.
int main(int systemArgc, char** systemArgv) {
    platform::CommandLine commandLine(systemArgc, systemArgv);
    const int argc = commandLine.count();
    char** argv = commandLine.values();
    platform::SetUpStandardStreams();
    // Column widths of text on a terminal need the character types of UTF-8.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "");
    QuietLibraryLog();
    cli::Interrupts::Install();
    // Full buffering in blocks of 65536 bytes keeps many short rows from costing a write each. The
    // C library allows this call only before the first output on the stream.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);

    CLI::App app{"Recovers deleted rows from SQLite 3 database files.", "dbsalvage"};
    app.set_version_flag("--version", std::string("dbsalvage ") + dbsalvage_version());
    // Exactly one subcommand must be given. The choice of key options and the dispatch at the end
    // rely on it.
    app.require_subcommand(1);
    // Options begin with '-' on every system: a path such as /data/sms.db is a path on Windows
    // too, never an option.
    app.allow_windows_style_options(false);

    // Options are bound to these fields by reference: parsing writes straight into them, and a
    // field whose option is absent keeps the default from RecoverOptions.
    cli::RecoverOptions recover;
    CLI::App* recoverCommand = app.add_subcommand(
        "recover",
        "Recover the deleted rows of each database (a directory: every SQLite 3 file under it).");
    recoverCommand->add_option("DATABASE", recover.databases, "database files or directories")
        ->required();
    recoverCommand->add_option("--table", recover.tables,
                               "a table to recover (repeatable; default: every table)");
    // The check runs while parsing, so RunRecover never sees an unknown name from the command
    // line. The line format of cli/Writer.h is not accepted here.
    recoverCommand
        ->add_option(
            "--format", recover.format,
            "table (default on a terminal), jsonl (default otherwise), csv, sqlite or html")
        ->check(CLI::IsMember({"table", "csv", "jsonl", "sqlite", "html"}));
    recoverCommand->add_option("--output", recover.output,
                               "write to this file (csv: a directory, a file per table)");
    recoverCommand->add_flag("--force", recover.force, "replace an existing output file");
    // The option's handle is kept because --certainty, declared next, has to name it as its
    // opposite.
    CLI::Option* faithful = recoverCommand->add_flag(
        "--faithful", recover.faithful,
        "exactly the host interface's rows, without the extended recovery");
    // Held as a word for the membership check and turned into the library's constant after
    // parsing. Since --faithful rules the option out, a faithful run always carries the default,
    // probable.
    std::string certainty = "probable";
    recoverCommand
        ->add_option("--certainty", certainty,
                     "show the rows at this certainty or surer: certain, probable (the default: "
                     "certain and probable rows) or possible (every row); not with --faithful, "
                     "which shows the host's rows as they are")
        ->check(CLI::IsMember({"certain", "probable", "possible"}))
        ->excludes(faithful);
    // The adjacent literals join into a single string, so each line must bring its own \n or it
    // runs into the next.
    recoverCommand->footer(
        "Each row of the extended recovery says how sure it is (certainty) and, unless certain,\n"
        "why not (reasons). Each value is also judged against what its column's live rows hold.\n"
        "  certain   its header intact, in its table's own b-tree, every value whole, its text\n"
        "            well-formed and free of control characters, every value like its\n"
        "            column's live ones\n"
        "  probable  a row of its table by the evidence, with something worked out (a rebuilt\n"
        "            header; a table given by fit, by a dropped table's root page or by its\n"
        "            freed page's evidence; a cut or lost value), or with one thing unusual\n"
        "            (control characters or malformed text its column's live texts do not\n"
        "            have, a value unlike its column's live ones) where its header and its\n"
        "            place in its table's b-tree are known\n"
        "  possible  the checks doubt it: it fits no table and was not read as a whole cell;\n"
        "            what it holds is unusual and its header or its table had to be worked\n"
        "            out, or it is unusual on two counts; it stood on a freed page of random\n"
        "            bytes or schema SQL; a rebuilt header gave a length its freed space\n"
        "            does not bear out; some of its bytes are another record's now (its\n"
        "            overflow chain goes on past it, a later freed cell lies inside it); or\n"
        "            its bytes read another way its table's live rows make as plausible\n"
        "            (ambiguous-reading)\n"
        "Where a freed cell's bytes read several ways (its first serial type lost), the row\n"
        "shows the reading its table's live rows make most plausible, and the others go with\n"
        "it (readings).\n"
        "A row that fits several tables of one shape and that no evidence gives to one of them\n"
        "is unattributed and names them (jsonl: candidates).\n"
        "No row is left out for what it holds: --certainty decides what is shown, and the\n"
        "summary counts the rows it leaves out.");
    recoverCommand->add_flag("--include-live-copies", recover.liveCopies,
                             "also records equal to a live row, with status live-copy");
    recoverCommand->add_flag(
        "--restricted", recover.restricted,
        "the restricted scan: freeblock chains only where there is no freelist");
    recoverCommand->add_flag("--no-freelist", recover.noFreelist, "leave the freelist out");
    recoverCommand->add_flag("--raw", recover.raw, "every value as the hex of its bytes");
    recoverCommand->add_flag(
        "--csv-raw", recover.csvAsIs,
        "csv fields as they are: without it, a field that begins with =, +, -, @, a tab or a "
        "carriage return, which a spreadsheet would open as a formula, is written quoted with a "
        "' before it (a plain number, such as -70000 or -0.125, stays as it is)");
    // Zero is refused here, so the default of one job per core can only be had by leaving the
    // option out.
    recoverCommand
        ->add_option("--jobs,-j", recover.jobs, "databases scanned at once (default: cores)")
        ->check(CLI::Range(1u, 1024u));
    recoverCommand->add_flag("--quiet,-q", recover.quiet, "no progress line and no summary");
    AddLogOptions(*recoverCommand, recover.wal, recover.journal);
    // Every subcommand has its own KeyOptions, because each registers the options separately;
    // after parsing, the set belonging to the command that ran is picked.
    cli::KeyOptions recoverKey;
    cli::AddKeyOptions(*recoverCommand, recoverKey);

    // Listed for --help; its arguments are read by the recover command (see ReportArguments).
    app.add_subcommand("report",
                       "Write an HTML report of the recovery (recover --format html): the case, "
                       "each page map, the rows; as recover, with --output report.html.")
        ->allow_extras();

    std::string tablesDatabase;
    bool tablesJson = false;
    CLI::App* tablesCommand =
        app.add_subcommand("tables", "List the tables of a database and how each is scanned.");
    tablesCommand->add_option("DATABASE", tablesDatabase, "a database file")->required();
    tablesCommand->add_flag("--json", tablesJson, "one JSON object per table");
    std::optional<std::string> tablesWal;
    std::optional<std::string> tablesJournal;
    AddLogOptions(*tablesCommand, tablesWal, tablesJournal);
    cli::KeyOptions tablesKey;
    cli::AddKeyOptions(*tablesCommand, tablesKey);

    // The database and the JSON flag are parsed into locals and copied into `info` just before
    // RunInfo; the log, journal and frames options are bound to `info` directly.
    std::string infoDatabase;
    bool infoJson = false;
    CLI::App* infoCommand =
        app.add_subcommand("info", "Show the facts of a database file and the files beside it.");
    infoCommand->add_option("DATABASE", infoDatabase, "a database file")->required();
    infoCommand->add_flag("--json", infoJson, "one JSON object");
    cli::InfoOptions info;
    AddLogOptions(*infoCommand, info.wal, info.journal);
    infoCommand->add_flag("--frames", info.frames,
                          "every log frame and journal record, one per line");
    cli::KeyOptions infoKey;
    cli::AddKeyOptions(*infoCommand, infoKey);

    // These two commands declare their options elsewhere, key options included, and return the
    // handle that later tells whether they were chosen.
    cli::GrepOptions grep;
    CLI::App* grepCommand = cli::AddGrepCommand(app, grep);
    cli::ShowOptions show;
    CLI::App* showCommand = cli::AddShowCommand(app, show);

    const std::optional<std::vector<std::string>> args = ReportArguments(argc, argv);
    // Empty only for a report command that names a format other than html.
    if (!args) {
        std::fprintf(stderr, "dbsalvage: report writes html: leave --format out\n");
        return cli::kExitUsage;
    }
    // Uses argv and not the rewritten list, so a report run is shown as `report`. It must also
    // come before ScrubKeyArguments is given the same argv.
    recover.commandLine = cli::ShownArguments(argc, argv);
    try {
        // CLI11 takes a vector back to front and without the program name. {dbsalvage, recover,
        // a.db} therefore becomes {a.db, recover}: `rend() - 1` stops short of element 0.
        std::vector<std::string> reversed(args->rbegin(), args->rend() - 1);
        app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        // Help and version requests are exceptions derived from ParseError, so they have to be
        // caught ahead of it; otherwise they would be reported as wrong usage. exit() prints the
        // text asked for and returns 0.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // One line, as every other message.
        std::string message = e.what();
        // Parser messages can span several lines; each break becomes a space in place.
        for (char& c : message) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        std::fprintf(stderr, "dbsalvage: %s (--help lists the options)\n", message.c_str());
        // Every parse error ends in this one code, in place of the separate codes CLI11 gives its
        // error types.
        return cli::kExitUsage;
    }

    // Comes after parsing, which has already copied the option values out of argv.
    cli::ScrubKeyArguments(argc, argv);
    // The key of the subcommand run (or DBSALVAGE_KEY): wrong key options are wrong usage.
    cli::KeyOptions& keyOptions = *recoverCommand  ? recoverKey
                                  : *tablesCommand ? tablesKey
                                  : *grepCommand   ? grep.key
                                  : *showCommand   ? show.key
                                                   : infoKey;
    std::string keyError;
    const std::optional<cli::Key> key = cli::ResolveKey(keyOptions, &keyError);
    // No key object means the options could not be resolved, and keyError says why. This ends the
    // run before any command starts.
    if (!key) {
        std::fprintf(stderr, "dbsalvage: %s\n", keyError.c_str());
        return cli::kExitUsage;
    }
    // The settings go into all four structures regardless of the command, as only the chosen one
    // is read afterwards. The tables command has no structure and gets them as an argument.
    recover.cipher = key->settings();
    info.cipher = key->settings();
    grep.cipher = key->settings();
    show.cipher = key->settings();
    // A subcommand tested as a bool tells whether it was parsed, so at most one of these tests
    // holds.
    if (*grepCommand) return cli::RunGrep(grep);
    if (*showCommand) return cli::RunShow(show);

    // The membership check has limited the word to three values, so the last branch stands for
    // `probable` alone. Only RunRecover uses the result.
    recover.certainty = certainty == "certain"    ? DBSALVAGE_CERTAINTY_CERTAIN
                        : certainty == "possible" ? DBSALVAGE_CERTAINTY_POSSIBLE
                                                  : DBSALVAGE_CERTAINTY_PROBABLE;
    if (*recoverCommand) return cli::RunRecover(recover);
    if (*tablesCommand) {
        return cli::RunTables(tablesDatabase, tablesWal, tablesJournal, tablesJson,
                              key->settings());
    }
    info.database = infoDatabase;
    info.json = infoJson;
    if (*infoCommand) return cli::RunInfo(info);
    // Fallback for a subcommand without a branch above. `report` normally never gets here, having
    // been rewritten to `recover`.
    return cli::kExitUsage;
}
