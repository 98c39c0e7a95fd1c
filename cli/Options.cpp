/*
 * Declares the command line: the subcommands, their options and the checks on their values.
 * AddCommands builds each subcommand from shared helpers and ties every option to a field of one
 * CommandLine, which the CLI11 parse then fills. recover and report come from the same helper and
 * write to the same RecoverOptions, but keep their keys apart. The CLI::App pointers stored in
 * CommandLine let the caller see which subcommand was used. AsksForVersion stands apart from all
 * this and looks at the raw arguments.
 */
#include "cli/Options.h"

#include <CLI/CLI.hpp>

namespace cli {

namespace {

// Printed by CLI11 below the options in the help of recover and report. The lines are broken by
// hand and the continuation lines are indented to the column after the three level names, so a
// change of wording means breaking them again. The level names must match those --certainty
// accepts.
constexpr const char* kCertaintyHelp =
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
    "summary counts the rows it leaves out.\n"
    "\n"
    "Every row carries where it was found (_dbs_file, _dbs_page, _dbs_offset, ...); times\n"
    "(columns named date, time, timestamp, created, ...) are shown with their UTC date and\n"
    "the epoch they were read in. Each output keeps a record of the run: the command line,\n"
    "when it ran, and each evidence file with its size, times and SHA-256.";

// --wal and --journal: the log and journal to read with the database instead of the files beside
// it; an empty path reads none.
void AddLogOptions(CLI::App& command, std::optional<std::string>& wal,
                   std::optional<std::string>& journal) {
    // The options write to whatever pair of optionals the caller passes: tables and info each have
    // their own, while recover and report share the one in RecoverOptions.
    command.add_option("--wal", wal,
                       "the write-ahead log to read with the database, when it is not beside it "
                       "as DATABASE-wal (\"\": read none)");
    command.add_option("--journal", journal,
                       "the rollback journal to read with the database, when it is not beside it "
                       "as DATABASE-journal (\"\": read none)");
}

// What to recover and how.
void AddScanOptions(CLI::App& command, CommandLine& line) {
    // Both recover and report come through here with the same `line`, so an option given to either
    // lands in the same field. Code that reads these fields need not know which of the two was
    // used.
    RecoverOptions& recover = line.recover;
    command
        .add_option("DATABASE", recover.databases,
                    "the database files, or folders to search for every SQLite 3 file in them")
        ->required();
    command.add_option("--table,-t", recover.tables,
                       "a table to recover (repeatable; by default every table)");
    // The returned pointer is kept because --certainty names this flag in its excludes(), so the
    // flag has to be added first. The faithful output has no certainty to choose by.
    CLI::Option* faithful = command.add_flag(
        "--faithful", recover.faithful,
        "exactly the rows the host interface returns, without the extended recovery");
    // The chosen word goes to line.certainty as text, not into `recover` with its neighbours.
    // IsMember compares exactly, so "Certain" is refused.
    command
        .add_option("--certainty", line.certainty,
                    "show the rows this sure or surer: certain, probable (the default: certain "
                    "and probable rows) or possible (every row); not with --faithful")
        ->check(CLI::IsMember({"certain", "probable", "possible"}))
        ->excludes(faithful);
    command.add_flag("--include-live-copies", recover.liveCopies,
                     "also the deleted copies of rows that are still live, marked live-copy");
    command.add_flag("--restricted", recover.restricted,
                     "the host's restricted scan: freeblock chains only where there is no "
                     "freelist");
    command.add_flag("--no-freelist", recover.noFreelist, "leave the freed pages out");
    // 0 is outside the range, so leaving the option out is the only way to ask for the default;
    // `--jobs 0` is an error, not a request for it.
    command
        .add_option("--jobs,-j", recover.jobs, "databases scanned at once (default: one per core)")
        ->check(CLI::Range(1u, 1024u));
    AddLogOptions(command, recover.wal, recover.journal);
}

// Where the rows go and how they look.
void AddOutputOptions(CLI::App& command, CommandLine& line, bool formats) {
    RecoverOptions& recover = line.recover;
    // report passes false: it has one fixed form, so it offers no --format and leaves
    // recover.format as it was. The code behind report must therefore not expect the parse to have
    // set a format.
    if (formats) {
        command
            .add_option("--format,-f", recover.format,
                        "table (a terminal's default), line (one value a line), jsonl (the "
                        "default into a pipe or file), csv, sqlite or html")
            ->check(CLI::IsMember({"table", "line", "csv", "jsonl", "sqlite", "html"}));
    }
    command.add_option("--output,-o", recover.output,
                       formats ? "write to this file, never over the evidence (csv: a folder, a "
                                 "file per table; sqlite: a new database)"
                               : "the report's file, never over the evidence");
    // Like --output, the options from here to --quiet serve both commands, so they stand before
    // the early return.
    command.add_flag("--force", recover.force, "replace an output file that exists");
    command.add_option("--examiner", recover.examiner, "the examiner's name, for the record");
    command.add_option("--case", recover.caseId, "the case number, for the record");
    command.add_flag("--raw", recover.raw, "every value as the hex of its bytes");
    command.add_flag("--quiet,-q", recover.quiet, "no progress line and no summary");
    // What follows applies to the table, line, jsonl or csv form only, so report ends here. An
    // option both commands should have belongs above this line.
    if (!formats) return;
    command.add_flag("--wide", recover.wide,
                     "table: every column at its full width, whatever the terminal's");
    command.add_flag("--show-empty", recover.showEmpty,
                     "table and line: also the tables nothing was recovered from");
    command.add_flag("--big-integers-as-strings", recover.bigIntegersAsStrings,
                     "jsonl: integers beyond 2^53 (nanosecond times) as strings, which a JSON "
                     "reader's doubles would round");
    command.add_flag("--csv-raw", recover.csvAsIs,
                     "csv: fields as they are (without it, a field a spreadsheet would open as "
                     "a formula, beginning with =, +, -, @, a tab or a carriage return, is "
                     "written quoted with a ' before it; a plain number stays as it is)");
}

// `report` picks the name and description, whether the format options are offered, and where the
// key goes; everything else is common to both commands. The App returned is owned by `app`, so the
// caller must not delete it.
CLI::App* AddRecover(CLI::App& app, CommandLine& line, bool report) {
    CLI::App* command =
        report ? app.add_subcommand("report",
                                    "Write one html report of the recovery: the case, the "
                                    "evidence and its digests, each page map, the rows.")
               : app.add_subcommand("recover",
                                    "Recover the deleted rows of each database (a folder: every "
                                    "SQLite 3 file in it).");
    AddScanOptions(*command, line);
    AddOutputOptions(*command, line, !report);
    // Unlike the recovery options, the key options are not shared: whoever resolves the key must
    // take reportKey or recoverKey to match the subcommand that was parsed.
    AddKeyOptions(*command, report ? line.reportKey : line.recoverKey);
    command->footer(kCertaintyHelp);
    return command;
}

}  // namespace

// CLI11 holds references into `line` from here on, so `line` must neither move nor go away before
// the parse is finished. The stored subcommand pointers are good only as long as `app` lives. The
// order of the calls is the order in which the help lists the commands.
void AddCommands(CLI::App& app, CommandLine& line) {
    line.recoverCommand = AddRecover(app, line, false);
    line.reportCommand = AddRecover(app, line, true);

    line.tablesCommand = app.add_subcommand(
        "tables", "List the tables of a database and how recover searches each of them.");
    line.tablesCommand->add_option("DATABASE", line.tablesDatabase, "a database file")->required();
    line.tablesCommand->add_flag("--json", line.tablesJson, "one JSON object per table");
    AddLogOptions(*line.tablesCommand, line.tablesWal, line.tablesJournal);
    // tables and info take the key options too, because without the key an encrypted database's
    // schema and rows cannot be read. Each keeps its own KeyOptions for its own ResolveKey call.
    AddKeyOptions(*line.tablesCommand, line.tablesKey);

    line.infoCommand = app.add_subcommand(
        "info",
        "Show what a database file holds: its header, its free space, its live rows, "
        "and the log and journal beside it.");
    line.infoCommand->add_option("DATABASE", line.info.database, "a database file")->required();
    line.infoCommand->add_flag("--json", line.info.json, "one JSON object");
    AddLogOptions(*line.infoCommand, line.info.wal, line.info.journal);
    line.infoCommand->add_flag("--frames", line.info.frames,
                               "also every frame of the log and record of the journal");
    AddKeyOptions(*line.infoCommand, line.infoKey);

    line.grepCommand = AddGrepCommand(app, line.grep);
    line.showCommand = AddShowCommand(app, line.show);
}

// A plain scan of the arguments, independent of the parse, so it answers even where a subcommand's
// required DATABASE is absent: "recover --version" gives true. The search starts at 1 to pass over
// the program's name, and an empty list gives false.
bool AsksForVersion(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        // By convention "--" ends the options, so in "recover -- --version" the last word is a
        // file's name and not a request.
        if (args[i] == "--") return false;
        if (args[i] == "--version") return true;
    }
    return false;
}

}  // namespace cli
