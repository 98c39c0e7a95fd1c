// Where a recovery run writes and in which format: the writer for --format and --output, made
// only when the output may be written (cli/OutputFiles.h says what may not).
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "cli/Recover.h"
#include "cli/Writer.h"

namespace cli {

class OutputFiles;

// The format when none is named: from the output's name, else by where standard output goes.
std::string DefaultFormat(const std::string& output);

// The columns of standard output when it is a terminal, else 0.
std::size_t OutputWidth();

// The writer for `format` and the options' output, for a run of `tableCount` tables; `stream`
// receives the file it writes to (standard output, or one it created). Null with the reason in
// `error` when the output is refused.
std::unique_ptr<Writer> MakeOutput(const RecoverOptions& options, const std::string& format,
                                   std::size_t tableCount, OutputFiles& files, std::FILE** stream,
                                   const RunRecord& record, std::string* error);

}  // namespace cli
