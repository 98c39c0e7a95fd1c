// The html report treats everything from the evidence as hostile: each escape for the place it
// is used in (element text, attribute values, JSON inside script elements), and the writer fed
// with script-like names, paths and values, whose page must hold no markup but its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cli/Case.h"
#include "cli/Digest.h"
#include "cli/Html.h"
#include "cli/ReportAssets.h"
#include "cli/Text.h"
#include "cli/Writer.h"
#include "tests/support/TempDir.h"

namespace cli {
namespace {

// Values an attacker would put in a message, a name or a file name.
const std::vector<std::string>& Hostile() {
    static const std::vector<std::string> values = {
        "<img src=x onerror=alert(1)>",
        "</script><script>alert(2)</script>",
        "</SCRIPT ><script>alert(3)</script >",
        "<!--<script>alert(4)</script>",
        "\"><svg onload=alert(5)>",
        "' onmouseover='alert(6)' x='",
        "&lt;entities&gt; &amp; &#60;",
        "line\xE2\x80\xA8separator\xE2\x80\xA9paragraph",
        "back\\slash \\u003c \"quoted\"",
        "<style>@import 'http://192.0.2.1/x.css'</style><base href=http://192.0.2.1/>",
    };
    return values;
}

// The text an HTML parser reads from element text or a quoted attribute value.
std::string DecodeEntities(const std::string& html) {
    static const std::pair<const char*, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    std::string text;
    for (std::size_t i = 0; i < html.size(); ++i) {
        bool replaced = false;
        for (const auto& [entity, c] : kEntities) {
            if (html.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
                text.push_back(c);
                i += std::char_traits<char>::length(entity) - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced) text.push_back(html[i]);
    }
    return text;
}

// The string a JSON string literal (quotes included) stands for, as JSON.parse reads it.
std::string DecodeJsonString(const std::string& json) {
    std::string text;
    for (std::size_t i = 1; i + 1 < json.size(); ++i) {
        if (json[i] != '\\') {
            text.push_back(json[i]);
            continue;
        }
        const char c = json[++i];
        if (c == 'u') {
            char32_t code = static_cast<char32_t>(std::stoul(json.substr(i + 1, 4), nullptr, 16));
            i += 4;
            if (code >= 0xD800 && code < 0xDC00 && json.compare(i + 1, 2, "\\u") == 0) {
                const auto low =
                    static_cast<char32_t>(std::stoul(json.substr(i + 3, 4), nullptr, 16));
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
            }
            AppendUtf8(text, code);
        } else {
            static const std::string kFrom = "\"\\/bfnrt";
            static const std::string kTo = "\"\\/\b\f\n\r\t";
            text.push_back(kTo[kFrom.find(c)]);
        }
    }
    return text;
}

bool HasSeparators(const std::string& text) {
    return text.find("\xE2\x80\xA8") != std::string::npos ||
           text.find("\xE2\x80\xA9") != std::string::npos;
}

TEST(HtmlEscape, EachContextReadsBackTheValueAndHoldsNoMarkup) {
    for (const std::string& value : Hostile()) {
        SCOPED_TRACE(value);
        for (const std::string& escaped : {HtmlText(value), HtmlAttribute(value)}) {
            EXPECT_EQ(escaped.find_first_of("<>\"'"), std::string::npos) << escaped;
            EXPECT_EQ(DecodeEntities(escaped), value);
        }
        const std::string json = ScriptJson(JsonString(value));
        EXPECT_EQ(json.find_first_of("<>&"), std::string::npos) << json;
        EXPECT_FALSE(HasSeparators(json)) << json;
        EXPECT_EQ(DecodeJsonString(json), value);
    }
    // Outside strings JSON has none of the characters made escapes, so a whole document stays
    // the same value.
    EXPECT_EQ(ScriptJson("{\"a\":[1,2.5,null,true],\"<\":\"\\u0026\"}"),
              "{\"a\":[1,2.5,null,true],\"\\u003c\":\"\\u0026\"}");
}

TEST(HtmlEscape, VisibleTextShowsWhatAReaderWouldNotSee) {
    struct Case {
        std::string bytes;
        std::string shown;
    };
    const Case cases[] = {
        {"sms.db", "sms.db"},
        {"Grüße/東京.db", "Grüße/東京.db"},
        {std::string("bad\xff\xfe.db", 8), "bad\\xff\\xfe.db"},
        {"tab\there\nline\x01", "tab\\there\\nline\\x01"},
        {"evil\xE2\x80\xAEgpj.exe", "evil\\u202egpj.exe"},  // a right-to-left override
        {"\xEF\xBF\xBD kept", "\xEF\xBF\xBD kept"},         // U+FFFD itself is valid text
    };
    for (const Case& c : cases) EXPECT_EQ(VisibleText(c.bytes), c.shown) << c.bytes;
}

// The tags the report writes itself; anything else in its markup came from the data.
const std::set<std::string>& ReportTags() {
    static const std::set<std::string> tags = {
        "!DOCTYPE", "html",  "head",    "meta",  "title", "style", "body", "noscript", "p",
        "div",      "main",  "section", "h1",    "h2",    "h3",    "span", "script",   "table",
        "caption",  "thead", "tbody",   "tfoot", "tr",    "th",    "td",   "ul",       "li",
        "a",        "code",  "header",  "nav",   "ol",    "dl",    "dt",   "dd"};
    return tags;
}

// Every tag of `html` outside the content of script and style elements, and the contents of
// the JSON script elements.
void ReadMarkup(const std::string& html, std::vector<std::string>* tags,
                std::vector<std::string>* data) {
    for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        std::size_t end = html.find_first_of(" >\n", at + 1);
        std::string tag = html.substr(at + 1, end - at - 1);
        tags->push_back(tag);
        if (tag == "script" || tag == "style") {
            const std::size_t open = html.find('>', at);
            const std::size_t close = html.find("</" + tag, open);
            ASSERT_NE(close, std::string::npos);
            static const std::string kData = "<script type=\"application/json\"";
            if (html.compare(at, kData.size(), kData) == 0) {
                data->push_back(html.substr(open + 1, close - open - 1));
            }
            at = close;
            tags->push_back("/" + tag);
        }
    }
}

ValueData Text(const std::string& text) {
    ValueData value;
    value.serialType = 13 + 2 * static_cast<std::int64_t>(text.size());
    value.hasBytes = true;
    value.bytes = text;
    return value;
}

TEST(HtmlWriter, HostileNamesPathsAndValuesStayTextInEveryPlace) {
    const std::string evil = Hostile()[0] + Hostile()[1] + Hostile()[4] + Hostile()[7];
    DatabaseData db{"/cases/" + evil + ".db", TextEncoding::Utf8};
    TableData table;
    table.name = "t" + evil;
    table.fields = {"id", evil};
    table.types = {"INTEGER", "TEXT"};
    table.parser = "generic";
    NameColumns(table);
    RunRecord run;
    run.version = "1.0";
    run.examiner = evil;
    run.caseId = evil;
    run.commandLine = {"dbsalvage", "report", db.path};
    run.options = {{"tables", evil}};
    run.problems = {db.path + ": " + evil};

    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    std::unique_ptr<Writer> writer = MakeHtmlWriter(out, WriterOptions{}, run);
    ASSERT_TRUE(writer->BeginTable(db, table));
    for (const std::string& value : Hostile()) {
        RowData row;
        row.parser = evil;
        row.region = DBSALVAGE_REGION_FREEBLOCK;
        row.page = 2;
        row.place.page = 2;
        row.values = {ValueData{}, Text(value)};
        ASSERT_TRUE(writer->Row(db, table, row));
    }
    ASSERT_TRUE(writer->EndTable(db, table, Hostile().size()));
    DatabaseFacts facts;
    facts.gathered = true;
    facts.outcome = evil;
    EvidenceFile file;
    file.role = "database";
    file.path = db.path;
    file.exists = file.read = true;
    file.problem = evil;
    facts.files = {file};
    facts.pages = {{DBSALVAGE_PAGE_TABLE_LEAF, 0, 1}, {DBSALVAGE_PAGE_TABLE_LEAF, 0, 2}};
    facts.trees = {{2, table.name}};
    facts.pageProblem = evil;
    ASSERT_TRUE(writer->EndDatabase(db, facts));
    ASSERT_TRUE(writer->Finish());

    std::string html;
    std::rewind(out);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
        html.append(buffer, n);
    std::fclose(out);

    std::vector<std::string> tags;
    std::vector<std::string> data;
    ReadMarkup(html, &tags, &data);
    for (const std::string& tag : tags) {
        const std::string name = tag[0] == '/' ? tag.substr(1) : tag;
        EXPECT_EQ(ReportTags().count(name), 1u) << "a tag from the data: <" << tag;
    }
    // The table's meta and rows, the database's map: the report's own script is the fourth.
    EXPECT_EQ(std::count(tags.begin(), tags.end(), "script"), 4);
    ASSERT_EQ(data.size(), 3u);
    for (const std::string& json : data) {
        EXPECT_EQ(json.find_first_of("<>&"), std::string::npos) << json;
        EXPECT_FALSE(HasSeparators(json));
    }
    EXPECT_NE(data[1].find(ScriptJson(JsonString(Hostile()[1]))), std::string::npos);
    // Each row's show line names the evidence as the run did, quoted for a shell.
    EXPECT_NE(data[1].find(
                  ScriptJson(JsonString("dbsalvage show '" + db.path + "' --page 2 --offset 0"))),
              std::string::npos)
        << data[1];
    EXPECT_FALSE(HasSeparators(html));
    // In text and attributes the names are character references.
    EXPECT_NE(html.find("<span class=\"name\">" + HtmlText(VisibleText(table.name))),
              std::string::npos);
    EXPECT_NE(html.find("title=\"" + HtmlAttribute(VisibleText(db.path)) + "\""),
              std::string::npos);
    for (const char* raw : {"<img", "<svg", "</script><script>", "\" onmouseover"}) {
        EXPECT_EQ(html.find(raw), std::string::npos) << raw;
    }

    // The policy lets nothing load and runs the report's own script and style only.
    const std::string policy = "default-src &#39;none&#39;; script-src &#39;sha256-" +
                               Sha256Base64(kReportScript) + "&#39;; style-src &#39;sha256-" +
                               Sha256Base64(kReportStyle) + "&#39;;";
    EXPECT_NE(html.find("<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy),
              std::string::npos);
    EXPECT_NE(html.find(std::string("<script>") + kReportScript + "</script>"), std::string::npos);
    EXPECT_NE(html.find(std::string("<style>") + kReportStyle + "</style>"), std::string::npos);
}

TEST(Digest, FileSha256ReadsTheWholeFile) {
    TempDir dir;
    const std::string path = dir.File("evidence.db");
    WriteFileBytes(path, "");
    std::string error;
    EXPECT_EQ(FileSha256(path, nullptr, &error),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    WriteFileBytes(path, "abc");
    EXPECT_EQ(FileSha256(path, nullptr, &error),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // More than one read's worth (a MiB), so that the reads follow one another.
    WriteFileBytes(path, std::string((1 << 20) + 7, 'a'));
    EXPECT_EQ(FileSha256(path, nullptr, &error),
              "d068b86fa9718c9ef56229139facc172e9698d68c6248bd86a04857a262ae79e");
    EXPECT_EQ(FileSha256(
                  path, [] { return true; }, &error),
              std::nullopt);
    EXPECT_EQ(error, "interrupted before its end");
    EXPECT_EQ(FileSha256(dir.File("missing/evidence.db"), nullptr, &error), std::nullopt);
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_EQ(Sha256Base64("abc"), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

}  // namespace
}  // namespace cli
