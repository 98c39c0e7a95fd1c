// The record of the run as a JSON file of its own beside an output's tables (csv):
// {"run": {...}, "databases": [{...}, ...], "end": {...}}, the objects of cli/RunRecord.h. It
// is written when the run begins, its "end" null, so that a run that never ended leaves a record
// that says so, and again, whole, when the run ends.
#pragma once

#include <cstdio>
#include <string>

#include "cli/RunRecord.h"

namespace cli {

class RunFile {
public:
    // `file` was created for the record at `path`; the object closes it.
    RunFile(std::FILE* file, std::string path, const RunRecord& run)
        : file_(file), path_(std::move(path)), run_(run) {}
    ~RunFile();
    RunFile(const RunFile&) = delete;
    RunFile& operator=(const RunFile&) = delete;

    const std::string& path() const { return path_; }
    // Each answers false when the file could not be written; error() then says why.
    bool Start() { return Write("null"); }
    void AddDatabase(const std::string& json);
    bool Finish(const RunEnd& end);
    std::string error() const;

private:
    bool Write(const std::string& end);

    std::FILE* file_;
    std::string path_;
    const RunRecord& run_;
    std::string databases_;
    int errno_ = 0;
};

}  // namespace cli
