/*
 * Builds the JSON objects of a run's record as text: its start, one for each database with its
 * evidence files, and its end. EndOfRun first settles how the run ended, and RunEndJson then words
 * that together with the totals in the RunRecord. The functions keep no state and write nothing
 * themselves; their callers join the objects and store them.
 */
#include "cli/RunRecord.h"

#include <fmt/format.h>

#include "cli/Case.h"
#include "cli/Text.h"
#include "cli/Times.h"

namespace cli {

namespace {

// An empty string means not known or not given, and becomes a bare null rather than "".
std::string JsonOrNull(const std::string& text) {
    return text.empty() ? std::string("null") : JsonString(text, true);
}

std::string FileTimeJson(const FileTime& time) {
    return JsonString(UtcDate(time.seconds, time.nanoseconds));
}

std::string EvidenceJson(const EvidenceFile& file) {
    std::string json = fmt::format("{{\"role\":\"{}\",\"path\":{},\"read\":{},\"exists\":{}",
                                   file.role, JsonString(file.path, true),
                                   file.read ? "true" : "false", file.exists ? "true" : "false");
    if (file.exists) {
        json += fmt::format(",\"size\":{},\"modified\":{},\"status_changed\":{},\"accessed\":{}",
                            file.size, FileTimeJson(file.modified),
                            FileTimeJson(file.statusChanged), FileTimeJson(file.accessed));
    } else {
        // A file that does not exist keeps the same keys with null values, so a reader finds one
        // shape for both cases.
        json += ",\"size\":null,\"modified\":null,\"status_changed\":null,\"accessed\":null";
    }
    json += ",\"sha256\":" + JsonOrNull(file.sha256);
    json += fmt::format(",\"changed_while_read\":{}", file.changed ? "true" : "false");
    return json + ",\"problem\":" + JsonOrNull(file.problem) + "}";
}

}  // namespace

// The causes are tried in order of weight: an interrupt hides an output failure, which hides lost
// tables or rows. Only a run with none of them is finished, with the outcome "ended".
RunEnd EndOfRun(const RunRecord& run, const std::string& outputFailure, std::uint64_t lostTables,
                std::uint64_t lostRows) {
    RunEnd end{false, "ended"};
    if (run.interrupted) {
        end.outcome = "interrupted: the rows found until then are here";
    } else if (!outputFailure.empty()) {
        end.outcome = "the output failed: " + outputFailure;
    } else if (lostTables != 0 || lostRows != 0) {
        end.outcome =
            fmt::format("{} tables and {} rows could not be written", lostTables, lostRows);
    } else {
        end.finished = true;
    }
    return end;
}

std::string UtcMoment(std::chrono::system_clock::time_point moment) {
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count();
    // Rounds down, also before 1970, so that the rest is never negative: -1 ms gives second -1 and
    // 999 ms, passed on as 999000000 ns. Plain division would give second 0 and a negative rest.
    const std::int64_t seconds = millis >= 0 ? millis / 1000 : (millis - 999) / 1000;
    return UtcDate(seconds, (millis - seconds * 1000) * 1000000);
}

std::string JsonStrings(const std::vector<std::string>& items) {
    std::string json = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The comma goes before each item but the first, so an empty list gives "[]".
        json += (i == 0 ? "" : ",") + JsonString(items[i], true);
    }
    return json + "]";
}

std::string RunStartJson(const RunRecord& run) {
    std::string options = "{";
    for (const auto& [name, value] : run.options) {
        // While options holds just its opening brace its size is 1, which marks the first pair; no
        // comma is put before that one.
        options += (options.size() == 1 ? "" : ",") + JsonString(name, true) + ":" +
                   JsonString(value, true);
    }
    options += "}";
    // The doubled braces are literal ones to fmt. The options and the command line are JSON
    // already and go in as they are; quoting them again would turn them into strings.
    return fmt::format(
        "{{\"kind\":\"run\",\"tool\":\"dbsalvage\",\"version\":{},\"command_line\":{},"
        "\"options\":{},\"examiner\":{},\"case\":{},\"started\":{}}}",
        JsonString(run.version), JsonStrings(run.commandLine), options, JsonOrNull(run.examiner),
        JsonOrNull(run.caseId), JsonString(UtcMoment(run.started)));
}

// Files are listed in the order of facts.files, and a database with none gets an empty evidence
// list, not null.
std::string DatabaseJson(const std::string& path, const DatabaseFacts& facts) {
    std::string json = "{\"kind\":\"database\",\"file\":" + JsonString(path, true);
    json += fmt::format(",\"scanned\":{}", facts.gathered ? "true" : "false");
    json += ",\"outcome\":" + JsonOrNull(facts.outcome) + ",\"evidence\":[";
    for (std::size_t i = 0; i < facts.files.size(); ++i) {
        json += (i == 0 ? "" : ",") + EvidenceJson(facts.files[i]);
    }
    return json + "]}";
}

// Reads status, end time, totals and problems from the record, so these must be filled in before
// the call. The seconds get three decimals: 1.5 is written as 1.500.
std::string RunEndJson(const RunRecord& run, const RunEnd& end) {
    return fmt::format(
        "{{\"kind\":\"end\",\"finished\":{},\"outcome\":{},\"status\":{},\"ended\":{},"
        "\"seconds\":{:.3f},\"databases\":{},\"tables\":{},\"rows\":{},\"rows_held_back\":{},"
        "\"problems\":{}}}",
        end.finished ? "true" : "false", JsonString(end.outcome, true), run.status,
        JsonString(UtcMoment(run.ended)), run.seconds, run.databases, run.tables, run.rows,
        run.rowsHeldBack, JsonStrings(run.problems));
}

}  // namespace cli
