// html: one self-contained report of a run, for a case file that others read without running
// anything: no network access, no external script, style sheet or font. The case header, the
// counts of each database's rows and the explanation of the report's terms are plain HTML
// (cli/HtmlCase.h); the page map and the rows of each table are drawn by the report's own script
// (cli/report/) from data embedded in the page:
//   table-meta  {"name", "fields" (as the outputs name them), "parser", "flags", "indexOf" (of
//                 an index, DBSALVAGE_TABLE_INDEX: the name of its table; null otherwise)}
//   table-rows  an array of rows, each an array:
//                 0 rowid (decimal text, null when not established), 1 rowid_status, 2 region,
//                 3 page, 4 offset, 5 image (as csv has it: "main", "wal:FRAME:STATE[:TR]",
//                 "journal:RECORD"), 6 parser, 7 header, 8 attribution, 9 status,
//                 10 older_version_of, 11 same_as_live (null where none), 12 completeness,
//                 13 certainty, 14 reasons (as csv has them), 15 also (as csv has it),
//                 16 candidates, 17 readings, 18 places: [image, page, frame] of every place
//                 that held the record, its own first, 19 values: [kind, text, serial type or
//                 null, DBSALVAGE_VALUE_* flags, and for a time its UTC date and epoch], kind
//                 "n" null, "i" integer, "r" real, "t" text, "b" blob (text: hex), "x" the raw
//                 bytes (--raw, hex), 20 the `dbsalvage show` command line that shows the
//                 row's bytes (the evidence as the run named it), 21 the row's DBSALVAGE_ROW_*
//                 flags
//   db-map      {"path", "pageSize", "filePages", "kinds" (one digit per page of the live view,
//                 DBSALVAGE_PAGE_*), "owners" ([root page, run of pages] in page order),
//                 "trees" ([root page, table name]), "images" ([image, state, number, page,
//                 transaction, commit] of every log frame and journal record), "problem"}
// Everything taken from the evidence reaches the page through cli/Html.h. The page's policy
// lets nothing load and runs only the report's own script and style, named by their SHA-256.
// What is held in memory is the counts and the names of tables, never rows.
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/Digest.h"
#include "cli/Grep.h"
#include "cli/Html.h"
#include "cli/HtmlCase.h"
#include "cli/ReportAssets.h"
#include "cli/Text.h"
#include "cli/Values.h"
#include "cli/Writer.h"

namespace cli {

namespace {

std::string ValueJson(const TableData& table, std::size_t field, const ValueData& value,
                      TextEncoding encoding, bool raw) {
    std::string kind = raw ? (value.hasBytes ? "x" : "n") : "";
    std::string text = raw ? Hex(value.bytes) : "";
    std::optional<TimeReading> time;
    if (!raw) {
        const ShownValue shown = ShowValue(value, encoding);
        static constexpr const char* kKinds[] = {"n", "i", "r", "t", "b"};
        kind = kKinds[static_cast<int>(shown.kind)];
        text = PlainValue(shown, value, false).value_or("");
        time = ValueTime(table, field, shown);
    }
    std::string json =
        fmt::format("[\"{}\",{},{},{}", kind, JsonString(text),
                    value.serialType < 0 ? "null" : std::to_string(value.serialType), value.flags);
    if (time) json += fmt::format(",\"{}\",\"{}\"", time->utc, EpochName(time->epoch));
    return json + "]";
}

std::string PlaceJson(const dbsalvage_place& place) {
    return fmt::format("[{},{},{}]", place.image, place.page, place.frame);
}

class HtmlWriter final : public Writer {
public:
    HtmlWriter(std::FILE* out, WriterOptions options, const RunRecord& run)
        : out_(out), options_(options), run_(run) {}

    FactsWanted Facts() const override { return FactsWanted::Pages; }

    bool BeginTable(const DatabaseData& db, const TableData& table) override {
        if (!BeginDatabase(db)) return false;
        DatabaseEntry& database = databases_.back();
        TableEntry entry;
        entry.name = Name(table.name);
        entry.id = fmt::format("{}-t{}", database.id, database.tables.size() + 1);
        entry.flags = table.flags;
        std::string html =
            fmt::format("<section class=\"table\" id=\"{}\">\n<h3><span class=\"name\">{}</span>",
                        entry.id, HtmlText(entry.name));
        for (const auto& [flag, badge] : TableBadges()) {
            if ((table.flags & flag) != 0) html += " <span class=\"badge\">" + badge + "</span>";
        }
        const bool index = (table.flags & DBSALVAGE_TABLE_INDEX) != 0;
        if (index) {
            // The script moves the section after its table's; the heading says whose it is
            // wherever it stands.
            html += " <span class=\"index-of\">index of <span class=\"of-table\">" +
                    HtmlText(Name(table.indexOf)) + "</span></span>";
        }
        html += "</h3>\n<script type=\"application/json\" class=\"table-meta\">";
        std::string meta = "{\"name\":" + JsonName(table.name) + ",\"fields\":[";
        for (std::size_t i = 0; i < table.names.size(); ++i) {
            meta += (i == 0 ? "" : ",") + JsonName(table.names[i]);
        }
        meta += fmt::format("],\"parser\":{},\"flags\":{},\"indexOf\":{}}}", JsonName(table.parser),
                            table.flags, index ? JsonName(table.indexOf) : "null");
        html += ScriptJson(meta) +
                "</script>\n<script type=\"application/json\" class=\"table-rows\">[";
        database.tables.push_back(std::move(entry));
        tableOpen_ = true;
        firstRow_ = true;
        return Write(html);
    }

    // The row's array for table-rows, and the fields its table's tally counts.
    void Prepare(const DatabaseData& db, const TableData& table, const RowData& row,
                 PreparedRow& prepared) const override {
        std::vector<std::string> provenance = ProvenanceTexts(
            db, TableData{}, row, options_.raw);  // file and table are the section's
        // kProvenanceColumns: file, table, rowid, rowid_status, region, page, offset, image,
        // parser, header, attribution, status, older_version_of, same_as_live, completeness,
        // certainty, reasons, also, readings.
        std::string json = "[";
        json += row.rowidStatus == DBSALVAGE_ROWID_NONE ? "null" : JsonString(provenance[kAtRowid]);
        json += "," + JsonString(provenance[kAtRowidStatus]) + "," +
                JsonString(provenance[kAtRegion]) + "," + std::to_string(row.page) + "," +
                std::to_string(row.offset);
        for (std::size_t i = kAtImage; i < provenance.size(); ++i) {
            // A live rowid the row has none of is null, as the row's own unknown rowid is.
            const bool liveRowid = i == kAtOlderVersionOf || i == kAtSameAsLive;
            json += "," + (liveRowid && provenance[i].empty()
                               ? std::string("null")
                               : JsonString(ToUtf8(provenance[i], TextEncoding::Utf8)));
        }
        json += ",[" + PlaceJson(row.place);
        for (const dbsalvage_place& place : row.also) json += "," + PlaceJson(place);
        json += "],[";
        for (std::size_t i = 0; i < row.values.size(); ++i) {
            json +=
                (i == 0 ? "" : ",") + ValueJson(table, i, row.values[i], db.encoding, options_.raw);
        }
        // The image's number is the frame or record the row's first place stood in.
        json += "]," +
                JsonString(ToUtf8(ShowCommand(db.path, dbsalvage_image_name(row.place.image),
                                              row.place.frame, row.page, row.offset),
                                  TextEncoding::Utf8)) +
                "," + std::to_string(row.flags) + "]";
        prepared.text = ScriptJson(json);
        for (const std::size_t field : {kAtRegion, kAtStatus, kAtHeader, kAtAttribution,
                                        kAtCompleteness, kAtRowidStatus, kAtCertainty}) {
            prepared.texts.push_back(std::move(provenance[field]));
        }
    }

    bool WritePrepared(const DatabaseData&, const TableData&, const RowData& row,
                       PreparedRow& prepared) override {
        if (!tableOpen_) return true;
        const std::vector<std::string>& tallied = prepared.texts;
        databases_.back().tables.back().tally.Add({tallied[0], "", tallied[1], tallied[2],
                                                   tallied[3], tallied[4], tallied[5], tallied[6]},
                                                  row);
        ++rows_;
        // The rows of the array stand a line each.
        const char* before = firstRow_ ? "\n" : ",\n";
        firstRow_ = false;
        return Write(before + prepared.text);
    }

    bool EndTable(const DatabaseData&, const TableData&, std::uint64_t) override {
        return CloseTable();
    }

    bool EndDatabase(const DatabaseData& db, const DatabaseFacts& facts) override {
        if (!BeginDatabase(db) || !CloseTable()) return false;
        DatabaseEntry& database = databases_.back();
        database.files = facts.files;
        if (facts.gathered) database.accessTimesKept = facts.info.atime_kept != 0;
        std::string html = DatabaseSummary(database, facts);
        html += "<div class=\"page-map\" id=\"" + database.id +
                "-map\">\n<h3>Page map</h3>\n<div class=\"map-view\"></div>\n</div>\n";
        html += "<script type=\"application/json\" class=\"db-map\">" +
                ScriptJson(MapJson(db.path, facts)) + "</script>\n</section>\n";
        databaseOpen_ = false;
        return Write(html);
    }

    bool Finish() override {
        if (!Start() || !CloseTable()) return false;
        std::string html;
        if (databaseOpen_) html += "</section>\n";
        databaseOpen_ = false;
        html += "</main>\n" + CaseHeader(run_, databases_, rows_) + Glossary() + "</div>\n";
        html += "<div id=\"tooltip\" role=\"tooltip\" hidden></div>\n";
        html += std::string("<script>") + kReportScript + "</script>\n</body>\n</html>\n";
        if (!Write(html)) return false;
        std::fflush(out_);
        return Check(out_);
    }

private:
    static const std::vector<std::pair<std::uint32_t, std::string>>& TableBadges() {
        static const std::vector<std::pair<std::uint32_t, std::string>> badges = {
            {DBSALVAGE_TABLE_DROPPED, "dropped"},
            {DBSALVAGE_TABLE_UNATTRIBUTED, "unattributed"},
            {DBSALVAGE_TABLE_LIVE_VIEW_ONLY, "only in the live view"},
            {DBSALVAGE_TABLE_VIRTUAL, "virtual"},
            {DBSALVAGE_TABLE_WITHOUT_ROWID, "without rowid"},
        };
        return badges;
    }

    bool Write(const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), out_);
        return Check(out_);
    }

    // The head of the document, once.
    bool Start() {
        if (started_) return true;
        started_ = true;
        const std::string policy = fmt::format(
            "default-src 'none'; script-src 'sha256-{}'; style-src 'sha256-{}'; img-src 'none'; "
            "font-src 'none'; connect-src 'none'; media-src 'none'; object-src 'none'; "
            "frame-src 'none'; worker-src 'none'; manifest-src 'none'; base-uri 'none'; "
            "form-action 'none'",
            Sha256Base64(kReportScript), Sha256Base64(kReportStyle));
        std::string html =
            "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
            HtmlAttribute(policy) +
            "\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<meta name=\"generator\" content=\"dbsalvage " +
            HtmlAttribute(run_.version) + "\">\n<title>dbsalvage report</title>\n<style>" +
            kReportStyle +
            "</style>\n</head>\n<body>\n<noscript><p class=\"noscript\">This browser runs no "
            "scripts: the case header and the counts are complete, the page maps and the rows "
            "are drawn by the report's own script.</p></noscript>\n<div id=\"report\">\n"
            "<main id=\"databases\">\n";
        return Write(html);
    }

    bool BeginDatabase(const DatabaseData& db) {
        if (!Start()) return false;
        if (databaseOpen_) return true;
        DatabaseEntry entry;
        entry.path = Name(db.path);
        entry.id = fmt::format("db{}", databases_.size() + 1);
        const std::string html = fmt::format(
            "<section class=\"database\" id=\"{}\">\n<h2><span class=\"ordinal\">Database "
            "{}</span> <span class=\"path\">{}</span></h2>\n",
            entry.id, databases_.size() + 1, HtmlText(entry.path));
        databases_.push_back(std::move(entry));
        databaseOpen_ = true;
        return Write(html);
    }

    bool CloseTable() {
        if (!tableOpen_) return true;
        tableOpen_ = false;
        const TableEntry& table = databases_.back().tables.back();
        return Write(fmt::format(
            "\n]</script>\n<p class=\"count\">{} {}</p>\n<div class=\"rows-view\"></div>\n"
            "</section>\n",
            table.tally.rows, table.tally.rows == 1 ? "row" : "rows"));
    }

    std::FILE* out_;
    WriterOptions options_;
    const RunRecord& run_;
    std::vector<DatabaseEntry> databases_;
    std::uint64_t rows_ = 0;
    bool started_ = false;
    bool databaseOpen_ = false;
    bool tableOpen_ = false;
    bool firstRow_ = true;
};

}  // namespace

std::unique_ptr<Writer> MakeHtmlWriter(std::FILE* out, WriterOptions options,
                                       const RunRecord& run) {
    return std::make_unique<HtmlWriter>(out, options, run);
}

}  // namespace cli
