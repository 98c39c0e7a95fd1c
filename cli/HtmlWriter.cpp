// html: one self-contained report of a run, for a case file that others read without running
// anything: no network access, no external script, style sheet or font. The case header (the
// tool, the options, when the run began and how long it took, each evidence file with its size,
// modification time and SHA-256) and the counts of each database's rows by region and by
// certainty are plain HTML; the page map and the rows of each table are drawn by the report's
// own script from data embedded in the page:
//   table-meta  {"name", "fields", "parser", "flags"} of a table (flags: DBSALVAGE_TABLE_*)
//   table-rows  an array of rows, each an array:
//                 0 rowid (decimal text, null when not established), 1 rowid_status, 2 region,
//                 3 page, 4 offset, 5 image (as csv has it: "main", "wal:FRAME:STATE[:TR]",
//                 "journal:RECORD"), 6 parser, 7 header, 8 attribution, 9 status,
//                 10 completeness, 11 certainty, 12 reasons (as csv has them), 13 also (as
//                 csv has it), 14 places: [image, page, frame] of every place that held the
//                 record, its own first, 15 values: [kind, text,
//                 serial type or null, DBSALVAGE_VALUE_* flags], kind "n" null, "i" integer,
//                 "r" real, "t" text, "b" blob (text: hex), "x" the raw bytes (--raw, hex)
//   db-map      {"path", "pageSize", "filePages", "kinds" (one digit per page of the live view,
//                 DBSALVAGE_PAGE_*), "owners" ([root page, run of pages] in page order),
//                 "trees" ([root page, table name]), "images" ([image, state, number, page,
//                 transaction, commit] of every log frame and journal record), "problem"}
// Everything taken from the evidence reaches the page through cli/Html.h. The page's policy
// lets nothing load and runs only the report's own script and style, named by their SHA-256.
// What is held in memory is the counts and the names of tables, never rows.
#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "cli/Case.h"
#include "cli/Digest.h"
#include "cli/Html.h"
#include "cli/ReportAssets.h"
#include "cli/Text.h"
#include "cli/Values.h"
#include "cli/Writer.h"

namespace cli {

namespace {

// The provenance and certainty fields counted, with the values each can take in the order they
// are shown.
struct CountedField {
    const char* name;
    std::vector<const char*> values;
};

const std::array<CountedField, 8>& CountedFields() {
    static const std::array<CountedField, 8> fields = {{
        {"region", {"freeblock", "gap", "interior", "freelist", "orphan", "cell"}},
        {"held in", {"main", "wal", "journal"}},
        {"status", {"deleted", "older-version", "live-copy", "dropped", "unchecked"}},
        {"header", {"intact", "rebuilt", "types-only", "none"}},
        {"attribution", {"btree", "root-page", "page", "fit", "none"}},
        {"completeness", {"complete", "partial"}},
        {"rowid_status", {"decoded", "estimated", "none"}},
        {"certainty", {"certain", "probable", "possible"}},
    }};
    return fields;
}

// Field 1, "held in", counts a row once for each file (database, log, journal) any of its
// places stood in; every other field counts the row's own value.
constexpr std::size_t kHeldIn = 1;

struct Tally {
    std::uint64_t rows = 0;
    std::array<std::map<std::string, std::uint64_t>, 8> counts;

    void Add(const std::array<std::string, 8>& values, const RowData& row) {
        ++rows;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i != kHeldIn) ++counts[i][values[i]];
        }
        bool held[3] = {false, false, false};
        for (std::size_t i = 0; i <= row.also.size(); ++i) {
            const int image = (i == 0 ? row.place : row.also[i - 1]).image;
            if (image >= 0 && image < 3) held[image] = true;
        }
        for (int image = 0; image < 3; ++image) {
            if (held[image]) ++counts[kHeldIn][dbsalvage_image_name(image)];
        }
    }
    void Add(const Tally& other) {
        rows += other.rows;
        for (std::size_t i = 0; i < counts.size(); ++i) {
            for (const auto& [value, n] : other.counts[i]) counts[i][value] += n;
        }
    }
    std::uint64_t Count(std::size_t field, const char* value) const {
        const auto found = counts[field].find(value);
        return found != counts[field].end() ? found->second : 0;
    }
};

struct TableEntry {
    std::string name;  // visible text (VisibleText)
    std::string id;    // the element id of its section
    std::uint32_t flags = 0;
    Tally tally;
};

struct DatabaseEntry {
    std::string path;  // visible text
    std::string id;
    std::vector<TableEntry> tables;
    std::vector<EvidenceFile> files;
    // Whether its evidence was read without moving the access times; nothing when the database
    // was never scanned.
    std::optional<bool> accessTimesKept;
};

std::string Name(const std::string& bytes) { return VisibleText(bytes); }

// A JSON string of text from the evidence that is not a value: a name or a path.
std::string JsonName(const std::string& bytes) { return JsonString(Name(bytes)); }

std::string ValueJson(const ValueData& value, TextEncoding encoding, bool raw) {
    std::string kind;
    std::string text;
    if (raw) {
        kind = value.hasBytes ? "x" : "n";
        text = Hex(value.bytes);
    } else {
        const ShownValue shown = ShowValue(value, encoding);
        switch (shown.kind) {
            case ValueKind::Null:
                kind = "n";
                break;
            case ValueKind::Integer:
                kind = "i";
                text = std::to_string(shown.integer);
                break;
            case ValueKind::Real:
                kind = "r";
                text = RealText(shown.real);
                break;
            case ValueKind::Text:
                kind = "t";
                text = shown.text;
                break;
            case ValueKind::Blob:
                kind = "b";
                text = Hex(shown.text);
                break;
        }
    }
    return fmt::format("[\"{}\",{},{},{}]", kind, JsonString(text),
                       value.serialType < 0 ? "null" : std::to_string(value.serialType),
                       value.flags);
}

std::string PlaceJson(const dbsalvage_place& place) {
    return fmt::format("[{},{},{}]", place.image, place.page, place.frame);
}

std::string SizeText(std::int64_t bytes) {
    std::string digits = std::to_string(bytes);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), " ");
    }
    return digits + (bytes == 1 ? " byte" : " bytes");
}

std::string Cell(const std::string& html, const char* element = "td") {
    return fmt::format("<{0}>{1}</{0}>", element, html);
}

std::string NumberCell(std::uint64_t n) {
    return n == 0 ? "<td class=\"num zero\">0</td>" : fmt::format("<td class=\"num\">{}</td>", n);
}

class HtmlWriter final : public Writer {
public:
    HtmlWriter(std::FILE* out, WriterOptions options, const RunRecord& run)
        : out_(out), options_(options), run_(run) {}

    bool WantsFacts() const override { return true; }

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
        html += "</h3>\n<script type=\"application/json\" class=\"table-meta\">";
        std::string meta = "{\"name\":" + JsonName(table.name) + ",\"fields\":[";
        for (std::size_t i = 0; i < table.fields.size(); ++i) {
            meta += (i == 0 ? "" : ",") + JsonName(table.fields[i]);
        }
        meta += fmt::format("],\"parser\":{},\"flags\":{}}}", JsonName(table.parser), table.flags);
        html += ScriptJson(meta) +
                "</script>\n<script type=\"application/json\" class=\"table-rows\">[";
        database.tables.push_back(std::move(entry));
        tableOpen_ = true;
        firstRow_ = true;
        return Write(html);
    }

    bool Row(const DatabaseData& db, const TableData&, const RowData& row) override {
        if (!tableOpen_) return true;
        const std::vector<std::string> provenance = ProvenanceTexts(
            db, TableData{}, row, options_.raw);  // file and table are the section's
        // kProvenanceColumns: file, table, rowid, rowid_status, region, page, offset, image,
        // parser, header, attribution, status, older_version_of, same_as_live, completeness,
        // certainty, reasons, also, readings.
        std::string json = firstRow_ ? "\n[" : ",\n[";
        firstRow_ = false;
        json += row.rowidStatus == DBSALVAGE_ROWID_NONE ? "null" : JsonString(provenance[2]);
        json += "," + JsonString(provenance[3]) + "," + JsonString(provenance[4]) + "," +
                std::to_string(row.page) + "," + std::to_string(row.offset);
        for (std::size_t i = 7; i < provenance.size(); ++i) {
            // A live rowid the row has none of is null, as the row's own unknown rowid is.
            const bool liveRowid = i == 12 || i == 13;
            json += "," + (liveRowid && provenance[i].empty()
                               ? std::string("null")
                               : JsonString(ToUtf8(provenance[i], TextEncoding::Utf8)));
        }
        json += ",[" + PlaceJson(row.place);
        for (const dbsalvage_place& place : row.also) json += "," + PlaceJson(place);
        json += "],[";
        for (std::size_t i = 0; i < row.values.size(); ++i) {
            json += (i == 0 ? "" : ",") + ValueJson(row.values[i], db.encoding, options_.raw);
        }
        json += "]]";
        databases_.back().tables.back().tally.Add(
            {provenance[4], "", provenance[11], provenance[9], provenance[10], provenance[14],
             provenance[3], provenance[15]},
            row);
        ++rows_;
        return Write(ScriptJson(json));
    }

    bool EndTable(const DatabaseData&, const TableData&, std::uint64_t) override {
        return CloseTable();
    }

    bool EndDatabase(const DatabaseData& db, const DatabaseFacts& facts) override {
        if (!BeginDatabase(db) || !CloseTable()) return false;
        DatabaseEntry& database = databases_.back();
        database.files = facts.files;
        if (facts.gathered) database.accessTimesKept = facts.info.atime_kept != 0;
        std::string html = Summary(database, facts);
        html += "<div class=\"page-map\" id=\"" + database.id +
                "-map\">\n<h3>Page map</h3>\n<div class=\"map-view\"></div>\n</div>\n";
        html += "<script type=\"application/json\" class=\"db-map\">" +
                ScriptJson(MapJson(db, facts)) + "</script>\n</section>\n";
        databaseOpen_ = false;
        return Write(html);
    }

    bool Finish() override {
        if (!Start() || !CloseTable()) return false;
        std::string html;
        if (databaseOpen_) html += "</section>\n";
        databaseOpen_ = false;
        html += "</main>\n" + CaseHeader() + "</div>\n";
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

    // The counts of a database's rows, table by table: by region and image, and by status,
    // header, attribution, completeness and rowid.
    static std::string Summary(const DatabaseEntry& database, const DatabaseFacts& facts) {
        const auto& fields = CountedFields();
        Tally total;
        for (const TableEntry& table : database.tables) total.Add(table.tally);

        std::string html = "<div class=\"summary\">\n";
        if (!facts.outcome.empty()) {
            html += "<p class=\"problem\">" + HtmlText(VisibleText(facts.outcome)) + "</p>\n";
        }
        if (facts.gathered) html += "<p class=\"facts-line\">" + FactsLine(facts) + "</p>\n";
        const auto grid = [&](const char* caption, std::vector<std::size_t> shown) {
            std::string out = fmt::format(
                "<table class=\"counts\"><caption>{}</caption>\n<thead><tr><th "
                "rowspan=\"2\">table</th><th rowspan=\"2\">rows</th>",
                caption);
            for (const std::size_t f : shown) {
                out += fmt::format("<th colspan=\"{}\">{}</th>", fields[f].values.size(),
                                   fields[f].name);
            }
            out += "</tr>\n<tr>";
            for (const std::size_t f : shown) {
                for (const char* value : fields[f].values) out += Cell(value, "th");
            }
            out += "</tr></thead>\n<tbody>\n";
            const auto line = [&](const std::string& name, const Tally& tally) {
                std::string tr = "<tr>" + name + NumberCell(tally.rows);
                for (const std::size_t f : shown) {
                    for (const char* value : fields[f].values) {
                        tr += NumberCell(tally.Count(f, value));
                    }
                }
                return tr + "</tr>\n";
            };
            for (const TableEntry& table : database.tables) {
                out += line(
                    fmt::format("<th><a href=\"#{}\">{}</a></th>", table.id, HtmlText(table.name)),
                    table.tally);
            }
            out += "</tbody>\n<tfoot>" + line("<th>all tables</th>", total) + "</tfoot></table>\n";
            return out;
        };
        html += grid("Rows by where they stood", {0, 1});
        html += grid("Rows by how sure they are", {7, 2, 3, 4, 5, 6});

        std::vector<std::string> dropped;
        std::uint64_t unattributed = 0;
        for (const TableEntry& table : database.tables) {
            if ((table.flags & DBSALVAGE_TABLE_DROPPED) != 0) dropped.push_back(table.name);
            if ((table.flags & DBSALVAGE_TABLE_UNATTRIBUTED) != 0) unattributed += table.tally.rows;
        }
        html += "<ul class=\"notes\">\n<li>Dropped tables (known from deleted schema rows): ";
        if (dropped.empty()) html += "none";
        for (std::size_t i = 0; i < dropped.size(); ++i) {
            html += (i == 0 ? "" : ", ") + std::string("<span class=\"name\">") +
                    HtmlText(dropped[i]) + "</span>";
        }
        html += fmt::format(
            "</li>\n<li>Unattributed rows (records that fit no table): <span "
            "class=\"unattributed\">{}</span></li>\n<li>Older versions of live rows: <span "
            "class=\"older\">{}</span></li>\n</ul>\n</div>\n",
            unattributed, total.Count(2, "older-version"));
        return html;
    }

    // The database's header and the files beside it, in one line.
    static std::string FactsLine(const DatabaseFacts& facts) {
        static const char* const kEncodings[] = {"encoding not stated", "UTF-8", "UTF-16le",
                                                 "UTF-16be"};
        const dbsalvage_info& info = facts.info;
        const int encoding =
            info.text_encoding >= 1 && info.text_encoding <= 3 ? info.text_encoding : 0;
        std::string line =
            fmt::format("{} pages of {} bytes, {}, {} freelist pages, {} journal mode",
                        info.page_count, info.page_size, kEncodings[encoding],
                        info.freelist_page_count, HtmlText(VisibleText(facts.journalMode)));
        if (facts.walStatus != "none") {
            line += fmt::format(
                "; write-ahead log: {}, {} frames ({} committed, {} uncommitted, "
                "{} stale, {} invalid)",
                HtmlText(VisibleText(facts.walStatus)), info.wal_frames, info.wal_committed,
                info.wal_uncommitted, info.wal_stale, info.wal_invalid);
        }
        if (facts.journalStatus != "none") {
            line +=
                fmt::format("; rollback journal: {}, {} records{}",
                            HtmlText(VisibleText(facts.journalStatus)), info.journal_records,
                            info.journal_hot != 0 ? ", hot: rolled back into the live view" : "");
        }
        if (facts.liveView != "none") {
            line += "; live view: " + HtmlText(VisibleText(facts.liveView));
        }
        if (!facts.encryption.empty()) line += "; " + HtmlText(facts.encryption);
        return line;
    }

    static std::string MapJson(const DatabaseData& db, const DatabaseFacts& facts) {
        std::string json = "{\"path\":" + JsonName(db.path);
        json += fmt::format(",\"pageSize\":{},\"filePages\":{},\"kinds\":\"", facts.info.page_size,
                            facts.info.page_count);
        for (const dbsalvage_page& page : facts.pages) {
            json.push_back(page.kind >= 0 && page.kind <= 9 ? static_cast<char>('0' + page.kind)
                                                            : '0');
        }
        json += "\",\"owners\":[";
        for (std::size_t i = 0; i < facts.pages.size();) {
            std::size_t end = i + 1;
            while (end < facts.pages.size() &&
                   facts.pages[end].root_page == facts.pages[i].root_page)
                ++end;
            json += fmt::format("{}[{},{}]", i == 0 ? "" : ",", facts.pages[i].root_page, end - i);
            i = end;
        }
        json += "],\"trees\":[";
        for (std::size_t i = 0; i < facts.trees.size(); ++i) {
            json += fmt::format("{}[{},{}]", i == 0 ? "" : ",", facts.trees[i].first,
                                JsonName(facts.trees[i].second));
        }
        json += "],\"images\":[";
        for (std::size_t i = 0; i < facts.images.size(); ++i) {
            const dbsalvage_image& image = facts.images[i];
            json +=
                fmt::format("{}[{},{},{},{},{},{}]", i == 0 ? "" : ",", image.image, image.state,
                            image.number, image.page, image.transaction, image.commit);
        }
        json += "],\"problem\":" + JsonString(facts.gathered ? Name(facts.pageProblem)
                                                             : "the database was not scanned");
        return json + "}";
    }

    // Whether reading the evidence moved its access times, over the databases scanned.
    std::string AccessTimesText() const {
        std::size_t scanned = 0;
        std::size_t moved = 0;
        for (const DatabaseEntry& database : databases_) {
            if (!database.accessTimesKept) continue;
            ++scanned;
            if (!*database.accessTimesKept) ++moved;
        }
        if (moved == 0) {
            return scanned == 0 ? "no database was scanned"
                                : "kept: reading the evidence moved none of them";
        }
        return fmt::format(
            "not kept for {} of {} databases: the system keeps them only for the files' owner, "
            "so reading those moved them",
            moved, scanned);
    }

    std::string CaseHeader() const {
        std::string html = "<header id=\"case\">\n<h1>dbsalvage report</h1>\n";
        const char* outcome = run_.interrupted   ? "interrupted"
                              : run_.status != 0 ? "errors"
                                                 : "complete";
        const char* said =
            run_.interrupted
                ? "Interrupted: the report holds the rows found until the run was stopped."
            : run_.status != 0
                ? "Finished, but not everything could be read: see the problems below."
                : "Complete: every database named was scanned to its end.";
        html += fmt::format("<p class=\"outcome {}\">{}</p>\n", outcome, said);

        const auto started = std::chrono::system_clock::to_time_t(run_.started);
        const auto fraction =
            std::chrono::duration_cast<std::chrono::milliseconds>(run_.started.time_since_epoch())
                .count() %
            1000;
        std::string command;
        for (const std::string& word : run_.commandLine) {
            const bool plain =
                !word.empty() && word.find_first_not_of(
                                     "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN"
                                     "OPQRSTUVWXYZ0123456789-_./=:,+@%") == std::string::npos;
            std::string quoted = word;
            if (!plain) {
                quoted = "'";
                for (const char c : word)
                    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
                quoted += "'";
            }
            command += (command.empty() ? "" : " ") + quoted;
        }
        html += "<table class=\"facts\">\n";
        html += "<tr><th>tool</th><td>dbsalvage " + HtmlText(VisibleText(run_.version)) +
                "</td></tr>\n";
        html += "<tr><th>started</th><td class=\"started\">" +
                UtcText(static_cast<std::int64_t>(started), -1)
                    .insert(19, fmt::format(".{:03}", fraction)) +
                "</td></tr>\n";
        html +=
            fmt::format("<tr><th>took</th><td class=\"took\">{:.3f} s</td></tr>\n", run_.seconds);
        html += "<tr><th>access times</th><td class=\"access-times\">" + AccessTimesText() +
                "</td></tr>\n";
        html += "<tr><th>command</th><td><code>" + HtmlText(VisibleText(command)) +
                "</code></td></tr>\n<tr><th>options</th><td><table class=\"options\">";
        for (const auto& [name, value] : run_.options) {
            html += "<tr><th>" + HtmlText(name) + "</th><td>" + HtmlText(VisibleText(value)) +
                    "</td></tr>";
        }
        html += "</table></td></tr>\n";
        std::size_t tables = 0;
        for (const DatabaseEntry& database : databases_) tables += database.tables.size();
        html += fmt::format(
            "<tr><th>found</th><td class=\"found\">{} {}, {} {}, {} {}</td></tr>\n</table>\n",
            databases_.size(), databases_.size() == 1 ? "database" : "databases", tables,
            tables == 1 ? "table" : "tables", rows_, rows_ == 1 ? "row" : "rows");

        html +=
            "<h2>Evidence</h2>\n<table class=\"evidence\">\n<thead><tr><th>database</th>"
            "<th>file</th><th>role</th><th>size</th><th>modified (UTC)</th><th>SHA-256</th>"
            "<th>note</th></tr></thead>\n<tbody>\n";
        for (const DatabaseEntry& database : databases_) {
            for (const EvidenceFile& file : database.files) {
                std::vector<std::string> notes;
                if (!file.read) notes.push_back("not read by the run");
                if (file.changed) notes.push_back("changed while the run read it");
                if (!file.problem.empty()) notes.push_back(file.problem);
                std::string note;
                for (const std::string& one : notes) note += (note.empty() ? "" : "; ") + one;
                html += fmt::format(
                    "<tr><td><a href=\"#{}\">{}</a></td><td class=\"path\" title=\"{}\">{}</td>"
                    "<td>{}</td><td class=\"num\">{}</td><td>{}</td><td class=\"sha256\">{}</td>"
                    "<td>{}</td></tr>\n",
                    database.id, database.id.substr(2), HtmlAttribute(Name(file.path)),
                    HtmlText(Name(file.path)), file.role, file.exists ? SizeText(file.size) : "",
                    file.exists ? UtcText(file.modified.seconds, file.modified.nanoseconds) : "",
                    file.sha256, HtmlText(VisibleText(note)));
            }
        }
        html += "</tbody></table>\n";
        if (!run_.problems.empty()) {
            html += "<h2>Messages of the run</h2>\n<ul class=\"problems\">\n";
            for (const std::string& problem : run_.problems) {
                html += "<li>" + HtmlText(VisibleText(problem)) + "</li>\n";
            }
            html += "</ul>\n";
        }
        html += "<nav class=\"contents\">\n<h2>Contents</h2>\n<ol>\n";
        for (const DatabaseEntry& database : databases_) {
            html += fmt::format("<li><a href=\"#{}\">{}</a>", database.id, HtmlText(database.path));
            if (!database.tables.empty()) html += "<ul>";
            for (const TableEntry& table : database.tables) {
                html += fmt::format("<li><a href=\"#{}\">{}</a> ({})</li>", table.id,
                                    HtmlText(table.name), table.tally.rows);
            }
            if (!database.tables.empty()) html += "</ul>";
            html += "</li>\n";
        }
        html += "</ol>\n</nav>\n</header>\n";
        return html;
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
