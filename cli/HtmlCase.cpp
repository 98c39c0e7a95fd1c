/*
 * Builds the report's HTML fragments and the page map's JSON as strings, leaving all writing to
 * the caller and keeping no state but constant tables. A row enters through Tally::Add, which
 * counts its values at the positions CountedFields fixes; DatabaseSummary later sums the tallies
 * of a database's tables and draws them with CountsGrid. CaseHeader joins the run's facts, the
 * evidence files and the contents, so it has to be called once the entries of all databases are
 * filled in. Names and paths are made visible first and escaped second, while MapJson returns bare
 * JSON that its caller still has to pass through ScriptJson.
 */
#include "cli/HtmlCase.h"

#include <fmt/format.h>

#include "cli/Html.h"
#include "cli/Text.h"

namespace cli {

namespace {

// Field 1, "held in", counts a row once for each file (database, log, journal) any of its
// places stood in; every other field counts the row's own value.
constexpr std::size_t kHeldIn = 1;

// Groups the digits in threes from the right, so 1234567 becomes "1 234 567 bytes".
std::string SizeText(std::int64_t bytes) {
    std::string digits = std::to_string(bytes);
    // The index is signed because it steps below zero: with seven digits it takes 4, then 1, then
    // -2, which ends the loop. Three digits start at 0, so no space is put in front. Working from
    // the right keeps the positions still to come valid after an insert.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), " ");
    }
    return digits + (bytes == 1 ? " byte" : " bytes");
}

// Takes finished HTML and escapes nothing, so text from the evidence has to go through HtmlText
// before it gets here.
std::string Cell(const std::string& html, const char* element = "td") {
    return fmt::format("<{0}>{1}</{0}>", element, html);
}

// A zero gets a class of its own, which lets the style sheet set empty counts apart from the
// others.
std::string NumberCell(std::uint64_t n) {
    return n == 0 ? "<td class=\"num zero\">0</td>" : fmt::format("<td class=\"num\">{}</td>", n);
}

// A table of the rows of every table of `database` counted by the fields `shown`.
std::string CountsGrid(const DatabaseEntry& database, const Tally& total, const char* caption,
                       const std::vector<std::size_t>& shown) {
    // `shown` holds positions in this array, and their order is the order of the columns. The
    // caption goes in as it is, so it has to be fixed text.
    const auto& fields = CountedFields();
    std::string out = fmt::format(
        "<div class=\"wide\"><table class=\"counts\"><caption>{}</caption>\n<thead><tr><th "
        "rowspan=\"2\">table</th><th rowspan=\"2\">rows</th>",
        caption);
    // A field's heading spans as many columns as it has values. With the fields 0 and 1 that is 6
    // and 3, nine count columns after "table" and "rows", which span both heading rows.
    for (const std::size_t f : shown) {
        out += fmt::format("<th colspan=\"{}\">{}</th>", fields[f].values.size(), fields[f].name);
    }
    out += "</tr>\n<tr>";
    for (const std::size_t f : shown) {
        for (const char* value : fields[f].values) out += Cell(value, "th");
    }
    out += "</tr></thead>\n<tbody>\n";
    // Makes the body's lines and the footer's alike. It walks `shown` and the values in the same
    // order as the headings above, which is all that keeps a number under its heading. `name` is a
    // whole heading cell, already escaped.
    const auto line = [&](const std::string& name, const Tally& tally) {
        std::string tr = "<tr>" + name + NumberCell(tally.rows);
        for (const std::size_t f : shown) {
            for (const char* value : fields[f].values) tr += NumberCell(tally.Count(f, value));
        }
        return tr + "</tr>\n";
    };
    for (const TableEntry& table : database.tables) {
        // The name was made visible when the entry was built, so only escaping is left to do; the
        // link needs the same id as the table's own section.
        out += line(fmt::format("<th><a href=\"#{}\">{}</a></th>", table.id, HtmlText(table.name)),
                    table.tally);
    }
    return out + "</tbody>\n<tfoot>" + line("<th>all tables</th>", total) +
           "</tfoot></table></div>\n";
}

// The database's header and the files beside it, in one line.
std::string FactsLine(const DatabaseFacts& facts) {
    static const char* const kEncodings[] = {"encoding not stated", "UTF-8", "UTF-16le",
                                             "UTF-16be"};
    const dbsalvage_info& info = facts.info;
    // Only 1 to 3 have a name in the array. Any other number, 0 included, falls back to entry 0,
    // which also keeps the index in bounds.
    const int encoding =
        info.text_encoding >= 1 && info.text_encoding <= 3 ? info.text_encoding : 0;
    std::string line =
        fmt::format("{} pages of {} bytes, {}, {} freelist pages, {} journal mode", info.page_count,
                    info.page_size, kEncodings[encoding], info.freelist_page_count,
                    HtmlText(VisibleText(facts.journalMode)));
    // The word "none" is what leaves a part out here and in the two checks below; an empty status
    // would still be printed. The encryption text works the other way and is left out when empty.
    if (facts.walStatus != "none") {
        line += fmt::format(
            "; write-ahead log: {}, {} frames ({} committed, {} uncommitted, {} stale, {} "
            "invalid)",
            HtmlText(VisibleText(facts.walStatus)), info.wal_frames, info.wal_committed,
            info.wal_uncommitted, info.wal_stale, info.wal_invalid);
    }
    if (facts.journalStatus != "none") {
        line += fmt::format("; rollback journal: {}, {} records{}",
                            HtmlText(VisibleText(facts.journalStatus)), info.journal_records,
                            info.journal_hot != 0 ? ", hot: rolled back into the live view" : "");
    }
    if (facts.liveView != "none") line += "; live view: " + HtmlText(VisibleText(facts.liveView));
    if (!facts.encryption.empty()) line += "; " + HtmlText(facts.encryption);
    return line;
}

// Whether reading the evidence moved its access times, over the databases scanned.
std::string AccessTimesText(const std::vector<DatabaseEntry>& databases) {
    std::size_t scanned = 0;
    std::size_t moved = 0;
    for (const DatabaseEntry& database : databases) {
        // An entry without a value was never scanned and counts on neither side. Of three
        // databases, one unscanned, one kept and one moved, the text says "1 of 2".
        if (!database.accessTimesKept) continue;
        ++scanned;
        if (!*database.accessTimesKept) ++moved;
    }
    // Nothing moved has two causes that must not read alike: no database was scanned, or all the
    // scanned ones kept their times.
    if (moved == 0) {
        return scanned == 0 ? "no database was scanned"
                            : "kept: reading the evidence moved none of them";
    }
    return fmt::format(
        "not kept for {} of {} databases: the system keeps them only for the files' owner, so "
        "reading those moved them",
        moved, scanned);
}

// The command line as a shell would take it back.
std::string CommandText(const std::vector<std::string>& words) {
    std::string command;
    for (const std::string& word : words) {
        // An empty word has to be quoted too, or it would vanish from the line and shift the
        // arguments after it. Any byte outside this list, such as a space or a non-ASCII byte,
        // brings quotes.
        const bool plain =
            !word.empty() && word.find_first_not_of(
                                 "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN"
                                 "OPQRSTUVWXYZ0123456789-_./=:,+@%") == std::string::npos;
        std::string quoted = word;
        if (!plain) {
            quoted = "'";
            // A shell takes everything between single quotes literally except the single quote
            // itself. That one closes the quotes, stands escaped, and opens them again: it's
            // becomes 'it'\''s'.
            for (const char c : word)
                quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
            quoted += "'";
        }
        command += (command.empty() ? "" : " ") + quoted;
    }
    return command;
}

// Both `name` and `html` are inserted unescaped, so callers escape the value first. A null `cls`
// leaves the class attribute out.
std::string FactRow(const char* name, const std::string& html, const char* cls = nullptr) {
    return fmt::format("<tr><th>{}</th><td{}>{}</td></tr>\n", name,
                       cls != nullptr ? fmt::format(" class=\"{}\"", cls) : "", html);
}

std::string RunFacts(const RunRecord& run, const std::vector<DatabaseEntry>& databases,
                     std::uint64_t rows) {
    std::string html = "<table class=\"facts\">\n";
    html += FactRow("tool", "dbsalvage " + HtmlText(VisibleText(run.version)));
    // The examiner and the case are optional: an empty one gives no row at all, not a row with an
    // empty cell.
    if (!run.examiner.empty())
        html += FactRow("examiner", HtmlText(VisibleText(run.examiner)), "examiner");
    if (!run.caseId.empty()) html += FactRow("case", HtmlText(VisibleText(run.caseId)), "case-id");
    html += FactRow("started", UtcMoment(run.started), "started");
    html += FactRow("took", fmt::format("{:.3f} s", run.seconds), "took");
    html += FactRow("access times", AccessTimesText(databases), "access-times");
    html += FactRow("command",
                    "<code>" + HtmlText(VisibleText(CommandText(run.commandLine))) + "</code>");
    // The options form a table nested in the cell of a single row. It is closed where the row is
    // added, after the loop.
    std::string options = "<table class=\"options\">";
    for (const auto& [name, value] : run.options) {
        options +=
            "<tr><th>" + HtmlText(name) + "</th><td>" + HtmlText(VisibleText(value)) + "</td></tr>";
    }
    html += FactRow("options", options + "</table>");
    std::size_t tables = 0;
    for (const DatabaseEntry& database : databases) tables += database.tables.size();
    html += FactRow("found",
                    fmt::format("{} {}, {} {}, {} {}", databases.size(),
                                databases.size() == 1 ? "database" : "databases", tables,
                                tables == 1 ? "table" : "tables", rows, rows == 1 ? "row" : "rows"),
                    "found");
    return html + "</table>\n";
}

std::string EvidenceTable(const std::vector<DatabaseEntry>& databases) {
    std::string html =
        "<h2>Evidence</h2>\n<div class=\"wide\"><table class=\"evidence\">\n<thead><tr>"
        "<th>database</th><th>file</th><th>role</th><th>size</th><th>modified (UTC)</th>"
        "<th>SHA-256</th><th>note</th></tr></thead>\n<tbody>\n";
    // One row for each evidence file, so a database whose `files` were never filled in does not
    // appear here, though it does in the contents.
    for (const DatabaseEntry& database : databases) {
        for (const EvidenceFile& file : database.files) {
            // Up to three remarks share the cell, and each later one puts "; " before itself only
            // if something already stands there.
            std::string note;
            if (!file.read) note += "not read by the run";
            if (file.changed)
                note += std::string(note.empty() ? "" : "; ") + "changed while the run read it";
            if (!file.problem.empty()) note += (note.empty() ? "" : "; ") + file.problem;
            // HtmlWriter makes the ids as "db" and a number, so dropping two characters turns
            // "db3" into the 3 shown as the link. A file that does not exist gets empty size and
            // time cells, since a 0 there would read as a measured value.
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
    return html + "</tbody></table></div>\n";
}

std::string Contents(const std::vector<DatabaseEntry>& databases) {
    std::string html = "<nav class=\"contents\">\n<h2>Contents</h2>\n<ol>\n";
    for (const DatabaseEntry& database : databases) {
        html += fmt::format("<li><a href=\"#{}\">{}</a>", database.id, HtmlText(database.path));
        // The inner list is opened and closed under the same condition, so a database without
        // tables leaves no empty list behind.
        if (!database.tables.empty()) html += "<ul>";
        for (const TableEntry& table : database.tables) {
            html += fmt::format("<li><a href=\"#{}\">{}</a> ({})</li>", table.id,
                                HtmlText(table.name), table.tally.rows);
        }
        if (!database.tables.empty()) html += "</ul>";
        html += "</li>\n";
    }
    return html + "</ol>\n<p><a href=\"#terms\">What the report's words mean</a></p>\n</nav>\n";
}

}  // namespace

// The positions are a contract: kHeldIn, the index lists in DatabaseSummary and the order in which
// HtmlWriter hands over a row's values all rely on them, and a reordering would put counts under
// the wrong headings without any error. A value missing from a list is still tallied but gets no
// column.
const std::array<CountedField, kCountedFields>& CountedFields() {
    static const std::array<CountedField, kCountedFields> fields = {{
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

void Tally::Add(const std::array<std::string, kCountedFields>& values, const RowData& row) {
    ++rows;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The "held in" slot of `values` is skipped whatever it holds; HtmlWriter passes an empty
        // string there to keep the positions aligned.
        if (i != kHeldIn) ++counts[i][values[i]];
    }
    // Flags, not counters, so that several places in one file count once. A row with its own place
    // in image 0 and two more in image 1 adds one to each, so these columns can add up to more
    // than the rows.
    bool held[3] = {false, false, false};
    // Step 0 is the row's own place and step i is also[i - 1], hence the bound that includes the
    // size.
    for (std::size_t i = 0; i <= row.also.size(); ++i) {
        const int image = (i == 0 ? row.place : row.also[i - 1]).image;
        if (image >= 0 && image < 3) held[image] = true;
    }
    for (int image = 0; image < 3; ++image) {
        // The name is the key Count looks up later, so it has to be spelled as in the "held in"
        // list of CountedFields.
        if (held[image]) ++counts[kHeldIn][dbsalvage_image_name(image)];
    }
}

// Merges by value text, and a value seen only in `other` gets a new entry. The rows are not looked
// at again.
void Tally::Add(const Tally& other) {
    rows += other.rows;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        for (const auto& [value, n] : other.counts[i]) counts[i][value] += n;
    }
}

// Uses find so that a const tally can be asked and a value no row had gives 0 without adding an
// entry.
std::uint64_t Tally::Count(std::size_t field, const char* value) const {
    const auto found = counts[field].find(value);
    return found != counts[field].end() ? found->second : 0;
}

// Visible is not yet escaped: the result can still hold characters that act as markup and needs
// HtmlText or HtmlAttribute.
std::string Name(const std::string& bytes) { return VisibleText(bytes); }

std::string JsonName(const std::string& bytes) { return JsonString(Name(bytes)); }

std::string DatabaseSummary(const DatabaseEntry& database, const DatabaseFacts& facts) {
    Tally total;
    // Summed once here, then used for both grids' footers and for the count of older versions.
    for (const TableEntry& table : database.tables) total.Add(table.tally);
    std::string html = "<div class=\"summary\">\n";
    if (!facts.outcome.empty()) {
        html += "<p class=\"problem\">" + HtmlText(VisibleText(facts.outcome)) + "</p>\n";
    }
    if (facts.gathered) html += "<p class=\"facts-line\">" + FactsLine(facts) + "</p>\n";
    html += CountsGrid(database, total, "Rows by where they stood", {0, 1});
    // Certainty (7) is put first, then status, header, attribution, completeness and rowid status.
    html += CountsGrid(database, total, "Rows by how sure they are", {7, 2, 3, 4, 5, 6});

    std::vector<std::string> dropped;
    std::uint64_t unattributed = 0;
    for (const TableEntry& table : database.tables) {
        if ((table.flags & DBSALVAGE_TABLE_DROPPED) != 0) dropped.push_back(table.name);
        // Adds up the rows of these tables, while the dropped ones above are listed by name.
        if ((table.flags & DBSALVAGE_TABLE_UNATTRIBUTED) != 0) unattributed += table.tally.rows;
    }
    html += "<ul class=\"notes\">\n<li>Dropped tables (known from deleted schema rows): ";
    if (dropped.empty()) html += "none";
    for (std::size_t i = 0; i < dropped.size(); ++i) {
        html += (i == 0 ? "" : ", ") + std::string("<span class=\"name\">") + HtmlText(dropped[i]) +
                "</span>";
    }
    html += fmt::format(
        "</li>\n<li>Unattributed rows (records that fit no table): <span "
        "class=\"unattributed\">{}</span></li>\n<li>Older versions of live rows: <span "
        "class=\"older\">{}</span></li>\n</ul>\n</div>\n",
        unattributed, total.Count(2, "older-version"));
    return html;
}

std::string MapJson(const std::string& path, const DatabaseFacts& facts) {
    std::string json = "{\"path\":" + JsonName(path);
    json += fmt::format(",\"pageSize\":{},\"filePages\":{},\"kinds\":\"", facts.info.page_size,
                        facts.info.page_count);
    // The position in the string is the page's position in `pages`, so a kind outside 0 to 9 is
    // written as '0' and not left out, which would shift the pages after it.
    for (const dbsalvage_page& page : facts.pages) {
        json.push_back(page.kind >= 0 && page.kind <= 9 ? static_cast<char>('0' + page.kind) : '0');
    }
    json += "\",\"owners\":[";
    // Run-length coding: neighbouring pages with the same root become one pair, so roots 2, 2, 2,
    // 5, 5 give [2,3],[5,2]. The loop has no step of its own because i jumps to the end of each
    // run, and the lengths add up to the number of pages.
    for (std::size_t i = 0; i < facts.pages.size();) {
        std::size_t end = i + 1;
        while (end < facts.pages.size() && facts.pages[end].root_page == facts.pages[i].root_page) {
            ++end;
        }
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
        json += fmt::format("{}[{},{},{},{},{},{}]", i == 0 ? "" : ",", image.image, image.state,
                            image.number, image.page, image.transaction, image.commit);
    }
    // A database that was not scanned has nothing to draw, and this fixed text gives the reason in
    // place of the page problem.
    json += "],\"problem\":" +
            JsonString(facts.gathered ? Name(facts.pageProblem) : "the database was not scanned");
    return json + "}";
}

std::string CaseHeader(const RunRecord& run, const std::vector<DatabaseEntry>& databases,
                       std::uint64_t rows) {
    std::string html = "<header id=\"case\">\n<h1>dbsalvage report</h1>\n";
    // An interruption outranks a non-zero status. The text below makes the same choice in the same
    // order, and the two have to stay in step or the class would contradict the sentence.
    const char* outcome = run.interrupted ? "interrupted" : run.status != 0 ? "errors" : "complete";
    const char* said =
        run.interrupted ? "Interrupted: the report holds the rows found until the run was stopped."
        : run.status != 0 ? "Finished, but not everything could be read: see the problems below."
                          : "Complete: every database named was scanned to its end.";
    html += fmt::format("<p class=\"outcome {}\">{}</p>\n", outcome, said);
    html += RunFacts(run, databases, rows) + EvidenceTable(databases);
    if (!run.problems.empty()) {
        html += "<h2>Messages of the run</h2>\n<ul class=\"problems\">\n";
        for (const std::string& problem : run.problems) {
            html += "<li>" + HtmlText(VisibleText(problem)) + "</li>\n";
        }
        html += "</ul>\n";
    }
    // The contents need the final row counts, which is why HtmlWriter asks for this header only
    // after the databases' sections are written.
    return html + Contents(databases) + "</header>\n";
}

}  // namespace cli
