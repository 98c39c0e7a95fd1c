// The report's style sheet and script (cli/report/report.css and the scripts beside it, in the
// order cli/CMakeLists.txt gives), built into the command so that every report carries them
// inline and needs nothing else.
#pragma once

namespace cli {

extern const char kReportStyle[];
extern const char kReportScript[];

}  // namespace cli
