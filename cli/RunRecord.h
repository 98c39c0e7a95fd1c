// The record of a run that every output keeps beside its rows: the tool and its version, the
// command line (a key shown as "(not shown)"), the options as the run took it, the examiner and
// the case, when it began and ended, whether it came to its end with everything it found
// written, and each evidence file with its size, times and SHA-256 (cli/Case.h). jsonl gives it
// as lines of their own, csv as a JSON file beside its tables, sqlite as tables, html in its case
// header; each from the JSON objects here or their fields.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cli {

struct DatabaseFacts;

struct RunRecord {
    std::string version;
    std::vector<std::string> commandLine;
    std::vector<std::pair<std::string, std::string>> options;  // name, value as the run took it
    std::string examiner;                                      // --examiner, or empty
    std::string caseId;                                        // --case, or empty
    std::chrono::system_clock::time_point started;
    // Filled in by the command when the run has ended, before its output is finished.
    std::chrono::system_clock::time_point ended;
    double seconds = 0;
    bool interrupted = false;
    int status = 0;                     // the command's exit status
    std::vector<std::string> problems;  // the messages of what could not be read
    std::uint64_t databases = 0;        // scanned to their end
    std::uint64_t tables = 0;           // written
    std::uint64_t rows = 0;             // written
    std::uint64_t rowsHeldBack = 0;     // found, but below the certainty shown
};

// How a run ended as its output records it. `finished` only when it came to its end with
// everything it found written; `outcome` says it in words: "ended", "interrupted: ...", "the
// output failed: ...", or how many tables and rows could not be written.
struct RunEnd {
    bool finished = false;
    std::string outcome;
};
RunEnd EndOfRun(const RunRecord& run, const std::string& outputFailure, std::uint64_t lostTables,
                std::uint64_t lostRows);

// A moment as UTC text to the millisecond ("2024-05-01T09:30:00.123Z", no fraction when it
// falls on a second).
std::string UtcMoment(std::chrono::system_clock::time_point moment);

// The JSON objects of the record, each with "kind" first: "run" (what the run was asked to do,
// known as it starts), "database" (one database's evidence files and how its scan ended, known
// when it is done) and "end" (how the run ended and what it wrote).
std::string RunStartJson(const RunRecord& run);
std::string DatabaseJson(const std::string& path, const DatabaseFacts& facts);
std::string RunEndJson(const RunRecord& run, const RunEnd& end);

// A JSON array of strings (bytes that are not UTF-8 escaped as U+DC80..U+DCFF).
std::string JsonStrings(const std::vector<std::string>& items);

}  // namespace cli
