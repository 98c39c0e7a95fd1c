// `dbsalvage grep PATTERN DATABASE...`: a search of every byte no live record holds (the
// freeblocks and gaps of the b-tree pages, freed pages, pages nothing points to, and the same in
// every log frame and journal record) for a text, in the database's text encoding and the other
// two. Each hit says where it stands and, when a row the extended recovery reports holds it,
// which row. The exit status is grep's: 0 when something was found, 1 when nothing was, 2 on an
// error.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/KeyOptions.h"

namespace CLI {
class App;
}

namespace cli {

struct GrepOptions {
    std::string pattern;
    std::vector<std::string> databases;
    bool regex = false;
    bool ignoreCase = false;
    std::string format = "text";     // "text" or "jsonl"
    unsigned context = 16;           // characters shown on either side of a hit
    std::optional<std::string> wal;  // unset: the file beside the database; "": none
    std::optional<std::string> journal;
    KeyOptions key;                            // the key options, resolved by the caller
    const dbsalvage_cipher* cipher = nullptr;  // the key of an encrypted database; null: none
};

// Adds the subcommand, its arguments going to `options`.
CLI::App* AddGrepCommand(CLI::App& app, GrepOptions& options);
int RunGrep(const GrepOptions& options);

// The command line that shows a place: `dbsalvage show DATABASE --page N [--offset X]
// [--image wal:F]` (X its offset in the file), the path quoted for a POSIX shell when it needs
// to be.
std::string ShowCommand(const std::string& database, const char* image, long long frame,
                        long long page, long long offset);

}  // namespace cli
