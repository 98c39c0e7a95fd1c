/*
 * Searches the bytes no live record holds in each database and prints the hits, tying each to a
 * recovered row where one fits. RunGrep checks the pattern, finds the inputs and calls
 * SearchDatabase for one database after another. There a first pass over the free space collects
 * hits through SearchImage, and only if there are some does a second pass, the extended recovery,
 * collect row spans through KeepRow. RowOf then joins the two by file offset and matched bytes,
 * and TextLine or JsonLine writes the result. Hits are held until both passes are done, so a
 * database's output comes at the end of its search.
 */
#include "cli/Grep.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/Console.h"
#include "cli/Inputs.h"
#include "cli/Interrupt.h"
#include "cli/Recover.h"
#include "cli/Text.h"
#include "cli/TextSearch.h"
#include "dbsalvage_stream.h"
#include "format/SerialType.h"
#include "format/Varint.h"

namespace cli {

namespace {

// The bytes a row the extended recovery reports took in a page image, as its values give them:
// from its cell's first byte, the payload length and rowid varints, the record header and the
// values, no further than the page image ends.
struct RowSpan {
    int image = DBSALVAGE_IMAGE_MAIN;
    std::int64_t lo = 0;  // file offsets
    // Exclusive: a hit at this offset is outside the row.
    std::int64_t hi = 0;
    std::string table;
    bool rowidKnown = false;
    // Means something only when rowidKnown is true; the printers write "unknown" or null
    // otherwise.
    std::int64_t rowid = 0;
    std::int64_t frame = 0;
    std::int64_t page = 0;
    std::int64_t pageOffset = 0;
    int certainty = 0;
    std::vector<std::string> values;  // their bytes
};

// One hit, where it stands.
struct Hit {
    int image = DBSALVAGE_IMAGE_MAIN;
    int state = DBSALVAGE_STATE_NONE;
    std::int64_t frame = 0;
    std::int64_t page = 0;
    int pageKind = DBSALVAGE_PAGE_ORPHAN;
    int region = 0;
    std::string owner;
    std::int64_t offset = 0;  // in the image's file
    std::int64_t pageOffset = 0;
    TextEncoding encoding = TextEncoding::Utf8;
    std::string before, match, after;  // bytes as they stand
    // Points into the vector of rows in SearchDatabase, which must stay unchanged while the hit is
    // printed. Null when no row fits.
    const RowSpan* row = nullptr;
};

const char* ImageLabel(int image) { return dbsalvage_image_name(image); }

std::string EncodingLabel(TextEncoding encoding) {
    return EncodingName(static_cast<int>(encoding));
}

// The encodings searched, the database's own first.
std::vector<TextEncoding> EncodingsFor(int header) {
    std::vector<TextEncoding> order{EncodingFromHeader(header)};
    for (const TextEncoding e :
         {TextEncoding::Utf8, TextEncoding::Utf16le, TextEncoding::Utf16be}) {
        // Leaves out the one already in front, so no encoding is searched twice: a UTF-16le
        // database gives UTF-16le, UTF-8, UTF-16be.
        if (e != order.front()) order.push_back(e);
    }
    return order;
}

// What SearchImage needs from one call to the next. The searches are borrowed and must outlive the
// walk.
struct Walk {
    const std::vector<TextSearch>* searches = nullptr;
    unsigned context = 16;
    std::vector<Hit> hits;
};

// Searches the ranges of one page image.
int SearchImage(void* context, const dbsalvage_page_image* image) {
    Walk& walk = *static_cast<Walk*>(context);
    const std::string_view page(reinterpret_cast<const char*>(image->data), image->size);
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    // One entry for each range, in the same order, because a match's range number is used below as
    // an index into image->ranges.
    for (std::uint32_t r = 0; r < image->range_count; ++r) {
        const auto lo = static_cast<std::size_t>(image->ranges[r].page_offset);
        ranges.emplace_back(lo, lo + static_cast<std::size_t>(image->ranges[r].length));
    }
    for (const RangeMatch& m : FindInRanges(page, ranges, *walk.searches)) {
        Hit hit;
        hit.image = image->image;
        hit.state = image->state;
        hit.frame = image->frame;
        hit.page = image->page;
        hit.pageKind = image->page_kind;
        hit.owner = image->owner;
        hit.region = image->ranges[m.range].region;
        // The match position counts from the start of the page; adding the image's own offset
        // gives the place in its file.
        hit.pageOffset = static_cast<std::int64_t>(m.at);
        hit.offset = image->offset + hit.pageOffset;
        hit.encoding = m.search->encoding();
        // The text around it, in whole code units of its encoding, inside the run searched.
        const std::size_t unit = hit.encoding == TextEncoding::Utf8 ? 1 : 2;
        const std::size_t around = walk.context * unit;
        const std::size_t room = m.at - m.runStart;
        // Rounding down keeps the start of the context aligned with the match. With a UTF-16 hit 5
        // bytes into its run and a context of 16, 32 bytes are wanted and 5 are there, so 4 are
        // taken; an odd start would pair the wrong bytes.
        const std::size_t from = m.at - (room >= around ? around : room - room % unit);
        const std::size_t to = std::min(m.runEnd, m.at + m.length + around);
        hit.before = std::string(page.substr(from, m.at - from));
        hit.match = std::string(page.substr(m.at, m.length));
        hit.after = std::string(page.substr(m.at + m.length, to - m.at - m.length));
        walk.hits.push_back(std::move(hit));
    }
    // Tested once for each page image, after its matches are kept. SearchDatabase sees the stop as
    // DBSALVAGE_INTERRUPTED.
    return Interrupts::Requested() ? 1 : 0;
}

// Bytes a record takes whose values have these serial types and lengths: its header (the
// header length varint and the serial types) and its values.
std::int64_t RecordBytes(const dbsalvage_row& row) {
    std::int64_t types = 0;
    std::int64_t values = 0;
    for (std::uint32_t i = 0; i < row.value_count; ++i) {
        const dbsalvage_value& v = row.values[i];
        // Without a known serial type the value is sized as a blob: 5 bytes give 12 + 2 * 5 = 22.
        // A text's type would be one higher, which takes the same number of varint bytes, so the
        // record's size does not depend on the choice.
        const std::uint64_t type = v.serial_type >= 0 ? static_cast<std::uint64_t>(v.serial_type)
                                                      : 12 + 2 * std::uint64_t{v.length};
        types += VarintWidth(type);
        // Takes the larger of the size the type implies and the length of the value at hand.
        values += std::max<std::int64_t>(SerialTypeSize(type), v.length);
    }
    // The header length counts its own varint, so its width can push it up. Types of 126 bytes
    // give 127, which fits one byte; types of 127 bytes start at 128, which needs two, and the
    // loop settles on 129.
    std::int64_t header = types + 1;
    while (VarintWidth(static_cast<std::uint64_t>(header)) + types > header) ++header;
    return header + values;
}

struct RowWalk {
    // Where each page image outside the main file begins in its own file. It must be filled before
    // the recovery runs, since KeepRow looks places up in it.
    std::map<std::pair<int, std::int64_t>, std::int64_t> imageOffsets;  // (image, frame)
    std::int64_t pageSize = 0;
    std::vector<RowSpan> spans;
};

// Called for each recovered row. Makes one span for each place the row was found, so a row seen in
// several images can explain a hit in any of them. Names and values are copied, because the spans
// are used after the run has ended.
int KeepRow(void* context, const dbsalvage_row* row) {
    RowWalk& walk = *static_cast<RowWalk*>(context);
    const std::int64_t record = RecordBytes(*row);
    // The cell is the payload length varint, the rowid varint and the record: a record of 20 bytes
    // with rowid 300 takes 1 + 2 + 20 = 23. A negative rowid, cast to unsigned, takes the full
    // varint width.
    const std::int64_t cell = VarintWidth(static_cast<std::uint64_t>(record)) +
                              VarintWidth(static_cast<std::uint64_t>(row->rowid)) + record;
    for (std::uint32_t p = 0; p < row->place_count; ++p) {
        const dbsalvage_place& place = row->places[p];
        // Pages count from 1, so with pages of 4096 bytes page 3 of the main file begins at 8192.
        std::int64_t imageStart = (place.page - 1) * walk.pageSize;
        if (place.image != DBSALVAGE_IMAGE_MAIN) {
            const auto found = walk.imageOffsets.find({place.image, place.frame});
            // Without the image's offset the page end is unknown, so this place gets no span.
            if (found == walk.imageOffsets.end()) continue;
            imageStart = found->second;
        }
        RowSpan span;
        span.image = place.image;
        span.lo = place.offset;
        // A record larger than the page would otherwise reach into the bytes of the next page
        // image.
        span.hi = std::min(place.offset + cell, imageStart + walk.pageSize);
        span.table = row->table->name;
        span.rowidKnown = row->rowid_status != DBSALVAGE_ROWID_NONE;
        span.rowid = row->rowid;
        span.frame = place.frame;
        span.page = place.page;
        span.pageOffset = place.offset - imageStart;
        span.certainty = row->certainty;
        for (std::uint32_t i = 0; i < row->value_count; ++i) {
            const dbsalvage_value& v = row->values[i];
            // A value without data is left out, so it cannot tie a hit to the row.
            if (v.data != nullptr) {
                span.values.emplace_back(reinterpret_cast<const char*>(v.data), v.length);
            }
        }
        walk.spans.push_back(std::move(span));
    }
    return 0;
}

// The rows the extended recovery reports, every certainty, with the bytes each took.
std::vector<RowSpan> RecoveredRows(dbsalvage* db) {
    RowWalk walk;
    walk.pageSize = dbsalvage_get_info(db)->page_size;
    for (std::uint32_t i = 0; i < dbsalvage_image_count(db); ++i) {
        const dbsalvage_image* image = dbsalvage_image_at(db, i);
        walk.imageOffsets[{image->image, image->number}] = image->offset;
    }
    // These options stay set on the handle. That does not disturb the search, which is finished by
    // the time SearchDatabase calls this.
    dbsalvage_set_option(db, DBSALVAGE_OPTION_EXTENDED, 1);
    dbsalvage_set_option(db, DBSALVAGE_OPTION_CERTAINTY, DBSALVAGE_CERTAINTY_POSSIBLE);
    dbsalvage_callbacks callbacks{};
    callbacks.row = KeepRow;
    dbsalvage_set_callbacks(db, &callbacks, &walk);
    // Registered for the run alone, and taken off again before SearchDatabase closes the handle.
    Interrupts::Register(db);
    dbsalvage_run(db);
    Interrupts::Unregister(db);
    // A member of a local is not moved on return by itself; without std::move all the spans would
    // be copied.
    return std::move(walk.spans);
}

// The row whose bytes hold the hit: it begins inside the row's span, and the text matched is in
// one of the row's values.
const RowSpan* RowOf(const Hit& hit, const std::vector<RowSpan>& rows) {
    for (const RowSpan& row : rows) {
        // Only the kind of image is compared, not the frame, since the offsets are in the image's
        // file and already tell frames apart. A span from 8200 to 8223 takes a hit at 8222 but not
        // one at 8223.
        if (row.image != hit.image || hit.offset < row.lo || hit.offset >= row.hi) continue;
        for (const std::string& value : row.values) {
            // The bytes are compared as they stand in the page, without converting encodings. A
            // match that runs over from one value into the next is in neither, so it gets no row
            // from this span. The first row that fits wins.
            if (value.find(hit.match) != std::string::npos) return &row;
        }
    }
    return nullptr;
}

std::string ShellQuoted(const std::string& text) {
    // Only characters listed here go unquoted; a space, a dollar sign or any byte outside ASCII
    // brings quotes. Empty text is quoted too, or the argument would vanish from the command line.
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ':' || c == ',';
    });
    if (plain) return text;
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
            // added and a new one opened: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string Terminal(const std::string& text) {
    std::size_t columns = 0;
    // The column count is required by the call and not used here.
    return ForTerminal(ToUtf8(text, TextEncoding::Utf8), 100000, &columns);
}

std::string ImagePlace(const Hit& hit) {
    // The main file has no frames, so the number is left out; a log hit reads like "wal frame 7".
    if (hit.image == DBSALVAGE_IMAGE_MAIN) return "main";
    return fmt::format("{} {} {}", ImageLabel(hit.image),
                       hit.image == DBSALVAGE_IMAGE_WAL ? "frame" : "record", hit.frame);
}

std::string TextLine(const std::string& path, const Hit& hit) {
    // Names and the path go through Terminal as UTF-8, while the text around the hit is escaped in
    // the encoding it was found in, which may differ from the database's own.
    std::string line = fmt::format(
        "{}:{}:page {}:offset {}: {} of {} page{}{}, {}: {}[{}]{}", Terminal(path), ImagePlace(hit),
        hit.page, hit.offset, dbsalvage_region_name(hit.region),
        dbsalvage_page_kind_name(hit.pageKind), hit.owner.empty() ? "" : " of ",
        Terminal(hit.owner), EncodingLabel(hit.encoding), EscapeBytes(hit.before, hit.encoding),
        EscapeBytes(hit.match, hit.encoding), EscapeBytes(hit.after, hit.encoding));
    if (hit.row != nullptr) {
        const RowSpan& row = *hit.row;
        line += fmt::format(
            " (row of {}, rowid {}: {})", Terminal(row.table),
            row.rowidKnown ? std::to_string(row.rowid) : std::string("unknown"),
            Terminal(ShowCommand(path, ImageLabel(row.image), row.frame, row.page, row.lo)));
    }
    return line + "\n";
}

std::string JsonLine(const std::string& path, const Hit& hit) {
    auto text = [&hit](const std::string& bytes) {
        return JsonString(ToUtf8(bytes, hit.encoding));
    };
    // This brace is added outside fmt::format, where it would have to be doubled; the last line of
    // the function closes it.
    std::string line = "{\"file\":" + JsonString(path, true);
    line += fmt::format(",\"image\":\"{}\",\"frame\":{},\"state\":{}", ImageLabel(hit.image),
                        hit.image == DBSALVAGE_IMAGE_MAIN ? "null" : std::to_string(hit.frame),
                        hit.image == DBSALVAGE_IMAGE_MAIN
                            ? "null"
                            : "\"" + std::string(dbsalvage_state_name(hit.state)) + "\"");
    line += fmt::format(
        ",\"page\":{},\"page_kind\":\"{}\",\"region\":\"{}\",\"offset\":{},\"page_offset\":{},"
        "\"length\":{}",
        hit.page, dbsalvage_page_kind_name(hit.pageKind), dbsalvage_region_name(hit.region),
        hit.offset, hit.pageOffset, hit.match.size());
    line += ",\"owner\":" + (hit.owner.empty() ? std::string("null")
                                               : JsonString(ToUtf8(hit.owner, TextEncoding::Utf8)));
    line += ",\"encoding\":\"" + EncodingLabel(hit.encoding) + "\"";
    // The three texts are converted to UTF-8 from the hit's encoding; "hex" gives the bytes of the
    // match as they stand in the file.
    line += ",\"match\":" + text(hit.match) + ",\"before\":" + text(hit.before) +
            ",\"after\":" + text(hit.after) + ",\"hex\":\"" + Hex(hit.match) + "\"";
    if (hit.row == nullptr) {
        line += ",\"row\":null";
    } else {
        const RowSpan& row = *hit.row;
        line += ",\"row\":{\"table\":" + JsonString(ToUtf8(row.table, TextEncoding::Utf8));
        // The doubled brace at the end of the format prints one, which closes the row object.
        line += fmt::format(
            ",\"rowid\":{},\"page\":{},\"page_offset\":{},\"offset\":{},\"certainty\":\"{}\","
            "\"show\":{}}}",
            row.rowidKnown ? std::to_string(row.rowid) : std::string("null"), row.page,
            row.pageOffset, row.lo, dbsalvage_certainty_name(row.certainty),
            JsonString(ToUtf8(ShowCommand(path, ImageLabel(row.image), row.frame, row.page, row.lo),
                              TextEncoding::Utf8),
                       true));
    }
    return line + "}\n";
}

// What SearchDatabase answers when it could not read the database, or was stopped.
constexpr long kUnreadable = -1;
// Both are negative, so neither can be taken for a count of hits, of which 0 is a valid one.
constexpr long kStopped = -2;

// Searches one database; answers the hits found, or one of the two above.
long SearchDatabase(const std::string& path, const GrepOptions& options, Console& console) {
    dbsalvage* db = OpenDatabase(path, options.wal, options.journal, options.cipher);
    if (db == nullptr || dbsalvage_errcode(db) != DBSALVAGE_OK) {
        console.Message(path + ": " + (db != nullptr ? dbsalvage_errmsg(db) : "out of memory"));
        dbsalvage_close(db);
        return kUnreadable;
    }
    ReportCipher(path, db, options.cipher, false, console);
    SayWarnings(path, db, 0, console);
    std::vector<TextSearch> searches;
    for (const TextEncoding encoding : EncodingsFor(dbsalvage_get_info(db)->text_encoding)) {
        std::string error;
        std::optional<TextSearch> search =
            TextSearch::Make(options.pattern, options.regex, options.ignoreCase, encoding, &error);
        // An encoding the pattern cannot be made for is passed over without a message; RunGrep has
        // already made sure that UTF-8 works.
        if (search) searches.push_back(std::move(*search));
    }
    Walk walk;
    walk.searches = &searches;
    walk.context = options.context;
    const int walked = dbsalvage_free_space(db, SearchImage, &walk);
    // Hits gathered before a failure or an interrupt are dropped, not printed. An interrupt gets
    // no message here, since the exit status tells of it.
    if (walked != DBSALVAGE_OK) {
        if (walked != DBSALVAGE_INTERRUPTED) console.Message(path + ": " + dbsalvage_errmsg(db));
        dbsalvage_close(db);
        return walked == DBSALVAGE_INTERRUPTED ? kStopped : kUnreadable;
    }
    std::vector<RowSpan> rows;
    // The recovery serves only to name rows, so a database without hits is spared a second pass.
    if (!walk.hits.empty()) rows = RecoveredRows(db);
    for (Hit& hit : walk.hits) {
        // An interrupt during the recovery does not hold back these lines: the hits are printed
        // with the rows found so far, and RunGrep then returns kExitInterrupted.
        hit.row = RowOf(hit, rows);
        const std::string line =
            options.format == "jsonl" ? JsonLine(path, hit) : TextLine(path, hit);
        std::fputs(line.c_str(), stdout);
    }
    // Puts this database's hits out before the next one is opened.
    std::fflush(stdout);
    dbsalvage_close(db);
    return static_cast<long>(walk.hits.size());
}

}  // namespace

std::string ShowCommand(const std::string& database, const char* image, long long frame,
                        long long page, long long offset) {
    // A relative path that begins with '-' would be read as an option: "./" names the same file.
    const std::string path = database.rfind('-', 0) == 0 ? "./" + database : database;
    std::string command = "dbsalvage show " + ShellQuoted(path) + " --page " + std::to_string(page);
    // A negative offset means the whole page, without the option.
    if (offset >= 0) command += " --offset " + std::to_string(offset);
    // The main file needs no option. Page 3 at offset 8240 in log frame 7 of "my db" gives:
    // dbsalvage show 'my db' --page 3 --offset 8240 --image wal:7
    if (std::string_view(image) != "main") {
        command += " --image " + std::string(image) + ":" + std::to_string(frame);
    }
    return command;
}

// The parser writes straight into `options`, so they must outlive the parsing. The key options are
// only gathered here; the search reads options.cipher, which the caller has to set before RunGrep.
CLI::App* AddGrepCommand(CLI::App& app, GrepOptions& options) {
    CLI::App* command = app.add_subcommand(
        "grep",
        "Search every byte no live record holds (freeblocks, gaps, freed pages, pages nothing "
        "points to, log frames, journal records) for a text, in UTF-8, UTF-16le and UTF-16be.");
    command->add_option("PATTERN", options.pattern, "the text (or with --regex, the expression)")
        ->required();
    command->add_option("DATABASE", options.databases, "database files or directories")->required();
    command->add_flag("--regex", options.regex,
                      "PATTERN is an ECMAScript regular expression (default: a literal text)");
    command->add_flag("--ignore-case,-i", options.ignoreCase,
                      "letters match in either case (a literal: ASCII letters)");
    // Other values are refused while parsing, so SearchDatabase can treat whatever is not "jsonl"
    // as text.
    command->add_option("--format", options.format, "text (the default) or jsonl")
        ->check(CLI::IsMember({"text", "jsonl"}));
    // The limit also bounds what each hit copies: 4096 characters in UTF-16 are 8192 bytes on
    // either side.
    command
        ->add_option("--context,-C", options.context,
                     "characters shown on either side of a hit (default 16)")
        ->check(CLI::Range(0u, 4096u));
    command->add_option("--wal", options.wal,
                        "the write-ahead log to read (default: DATABASE-wal; \"\": none)");
    command->add_option("--journal", options.journal,
                        "the rollback journal to read (default: DATABASE-journal; \"\": none)");
    AddKeyOptions(*command, options.key);
    command->footer(
        "Each hit is printed as FILE:IMAGE:page N:offset X (the offset in the file the image\n"
        "stands in), the region and the page's kind and owner, the encoding, and the text around\n"
        "it with the match in [ ]; control characters and bytes that do not decode as \\xNN.\n"
        "A hit inside a row the extended recovery reports names the row and the `dbsalvage\n"
        "show` command line that shows its bytes.\n"
        "Exit status: 0 when something was found, 1 when nothing was, 2 on an error.");
    return command;
}

int RunGrep(const GrepOptions& options) {
    Console console(false);
    {
        std::string error;
        // The pattern is tried once before any database is opened, so a bad expression gives one
        // message and a usage status instead of failing for each file.
        if (!TextSearch::Make(options.pattern, options.regex, options.ignoreCase,
                              TextEncoding::Utf8, &error)) {
            console.Message(error);
            return kExitUsage;
        }
    }
    const Inputs inputs = FindInputs(options.databases);
    // An input that cannot be used does not stop the others, but it decides the exit status.
    bool failed = !inputs.errors.empty();
    for (const InputError& error : inputs.errors) console.Message(error.path + ": " + error.reason);
    long found = 0;
    for (const InputDatabase& input : inputs.databases) {
        const long hits = SearchDatabase(input.path, options, console);
        // Tested before the general negative case, since kStopped is negative too. The remaining
        // databases are not searched.
        if (hits == kStopped || Interrupts::Requested()) return kExitInterrupted;
        if (hits < 0) {
            failed = true;
        } else {
            found += hits;
        }
    }
    // An error outranks hits: three hits in one database and another that cannot be read give 2,
    // not 0.
    if (failed) return 2;
    return found > 0 ? 0 : 1;
}

}  // namespace cli
