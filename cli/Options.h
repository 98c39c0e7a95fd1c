// The command's subcommands and their options, with their help in an examiner's words: recover
// and report (the same options; report writes the html report), tables, info, grep and show
// (cli/Grep.h, cli/Show.h add their own). The key and
// cipher options of each stand under a heading of their own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/Describe.h"
#include "cli/Grep.h"
#include "cli/KeyOptions.h"
#include "cli/Recover.h"
#include "cli/Show.h"

namespace CLI {
class App;
}

namespace cli {

// What the command line asks for, as CLI11 fills it in.
struct CommandLine {
    RecoverOptions recover;
    std::string certainty = "probable";
    KeyOptions recoverKey;
    KeyOptions reportKey;
    std::string tablesDatabase;
    bool tablesJson = false;
    std::optional<std::string> tablesWal;
    std::optional<std::string> tablesJournal;
    KeyOptions tablesKey;
    InfoOptions info;
    KeyOptions infoKey;
    GrepOptions grep;  // with its key options
    ShowOptions show;

    CLI::App* recoverCommand = nullptr;
    CLI::App* reportCommand = nullptr;
    CLI::App* tablesCommand = nullptr;
    CLI::App* infoCommand = nullptr;
    CLI::App* grepCommand = nullptr;
    CLI::App* showCommand = nullptr;
};

// Adds the subcommands to `app`, filling `line` when it parses.
void AddCommands(CLI::App& app, CommandLine& line);

// Whether `args` (the program's arguments, the program first) ask for the version anywhere
// before a "--".
bool AsksForVersion(const std::vector<std::string>& args);

}  // namespace cli
