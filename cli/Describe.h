// `dbsalvage tables` and `dbsalvage info`: what the schema holds and how `recover` searches each
// table (cli/Describe.cpp), and the facts of the file, its free space and live rows
// (cli/Info.cpp), as text or as JSON lines.
#pragma once

#include <optional>
#include <string>

struct dbsalvage;
struct dbsalvage_cipher;

namespace cli {

class Console;

struct InfoOptions {
    std::string database;
    std::optional<std::string> wal;  // unset: the file beside the database; "": none
    std::optional<std::string> journal;
    bool json = false;
    bool frames = false;  // every frame and record, not only their counts and pages
    const dbsalvage_cipher* cipher = nullptr;  // the key of an encrypted database
};

int RunTables(const std::string& database, const std::optional<std::string>& wal,
              const std::optional<std::string>& journal, bool json,
              const dbsalvage_cipher* cipher = nullptr);
int RunInfo(const InfoOptions& options);

// What the two share: the database opened with its log and journal, or nothing, said why;
// text from the evidence for a terminal (control characters as escapes); a table or column name
// as it is when it is a plain identifier, else quoted as SQL quotes one, so that a name of one
// space, or one holding a comma or a space, reads as one name.
::dbsalvage* OpenToDescribe(const std::string& path, const std::optional<std::string>& wal,
                            const std::optional<std::string>& journal, Console& console,
                            const dbsalvage_cipher* cipher);
std::string TerminalText(const std::string& text);
std::string ShownName(const std::string& name);

}  // namespace cli
