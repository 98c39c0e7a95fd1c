// The databases a run reads, from the paths on the command line: a file is taken as it is, a
// directory is searched (without following symbolic links) for every file that begins with the
// SQLite 3 header, whatever its name. Entries are visited in byte order of their names, so a
// run's order does not depend on the file system.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace cli {

struct InputDatabase {
    std::string path;
    bool named = false;  // given on the command line, not found in a directory
};

struct InputError {
    std::string path;
    std::string reason;
};

struct Inputs {
    std::vector<InputDatabase> databases;
    std::vector<InputError> errors;         // what could not be read
    std::map<std::string, int> skipped;     // files passed over in directories, by reason
    std::vector<std::string> skippedFiles;  // each of them, as "PATH: why it was passed over"
};

Inputs FindInputs(const std::vector<std::string>& paths);

}  // namespace cli
