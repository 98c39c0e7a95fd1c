/*
 * Registers the show command and carries it out: one page image is read through the dbsalvage
 * library, cut into named parts and printed as text or as one JSON line. RunShow drives it: it
 * parses the image, opens the database, has ViewPage fill a PageView through the KeepView
 * callback, and, when an offset was asked for, runs the extended recovery with KeepRebuilt
 * collecting the rows that begin there. The offset has to be resolved to a place in the page
 * before that run. Both printers work from what the callbacks copied.
 */
#include "cli/Show.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Console.h"
#include "cli/KeyOptions.h"
#include "cli/Recover.h"
#include "cli/Text.h"
#include "cli/Values.h"
#include "dbsalvage_stream.h"

namespace cli {

namespace {

// What the page view callback hands on, copied.
struct PageView {
    // Set by KeepView alone, so that ViewPage can tell a call that handed over a page from one
    // that returned without doing so.
    bool given = false;
    // A plain copy of the struct: its data, owner and ranges pointers still point at the library's
    // memory. Read the copies below in their place once the callback has returned.
    dbsalvage_page_image image{};
    std::string bytes;
    std::string owner;
    std::vector<dbsalvage_free_range> ranges;
    std::vector<dbsalvage_part> parts;
};

// Matches the callback signature of dbsalvage_view_page; `context` must be the PageView passed
// with it. Everything reached through a pointer is copied into strings and vectors, which lets
// ViewPage call again and the printers run later. The owner is copied as a C string, so an unknown
// owner has to come as an empty name, not as a null pointer.
void KeepView(void* context, const dbsalvage_page_image* image, uint32_t count,
              const dbsalvage_part* parts) {
    PageView& view = *static_cast<PageView*>(context);
    view.given = true;
    view.image = *image;
    view.bytes.assign(reinterpret_cast<const char*>(image->data), image->size);
    view.owner = image->owner;
    view.ranges.assign(image->ranges, image->ranges + image->range_count);
    view.parts.assign(parts, parts + count);
}

// A row the extended recovery rebuilt from a cell that began at the place shown.
struct Rebuilt {
    std::string table;
    // Names by position for `values`. The two counts may differ, so a reader has to check the
    // index; PrintText shows "?" for a value past the last name.
    std::vector<std::string> fields;
    std::vector<ValueData> values;
    // False when the row came with DBSALVAGE_ROWID_NONE; `rowid` then means nothing and is shown
    // as "unknown" or null.
    bool rowidKnown = false;
    std::int64_t rowid = 0;
    int header = 0;
    int certainty = 0;
    std::string reasons;
};

// Both the question and the answer of the search: RunShow fills in the place before the run, and
// KeepRebuilt adds each matching row while it goes on. It must outlive dbsalvage_run, which is
// given its address.
struct RebuiltSearch {
    int image = DBSALVAGE_IMAGE_MAIN;
    std::int64_t frame = 0;
    std::int64_t offset = 0;  // in the image's file
    std::vector<Rebuilt> rows;
};

// The row callback of the extended recovery. It sees the rows of the whole run, not of one page,
// and keeps those with a place equal to the one searched for; the others are passed over without a
// copy.
int KeepRebuilt(void* context, const dbsalvage_row* row) {
    RebuiltSearch& search = *static_cast<RebuiltSearch*>(context);
    for (std::uint32_t p = 0; p < row->place_count; ++p) {
        const dbsalvage_place& place = row->places[p];
        // The offset must match to the byte, so a row is found only from the start of its cell.
        // The frame counts for the log and the journal alone: in the database file an offset names
        // one place already, and a frame number there is not compared.
        if (place.image != search.image || place.offset != search.offset ||
            (place.image != DBSALVAGE_IMAGE_MAIN && place.frame != search.frame)) {
            continue;
        }
        Rebuilt rebuilt;
        rebuilt.table = row->table->name;
        for (std::uint32_t f = 0; f < row->table->field_count; ++f) {
            rebuilt.fields.emplace_back(row->table->field_names[f]);
        }
        for (std::uint32_t i = 0; i < row->value_count; ++i) {
            const dbsalvage_value& v = row->values[i];
            ValueData value;
            value.serialType = v.serial_type;
            value.flags = v.flags;
            // Kept apart from the length: a value with a data pointer and length 0 is an empty
            // text or blob, one without a pointer has no bytes to show.
            value.hasBytes = v.data != nullptr;
            if (v.data != nullptr)
                value.bytes.assign(reinterpret_cast<const char*>(v.data), v.length);
            rebuilt.values.push_back(std::move(value));
        }
        rebuilt.rowidKnown = row->rowid_status != DBSALVAGE_ROWID_NONE;
        rebuilt.rowid = row->rowid;
        rebuilt.header = row->header;
        rebuilt.certainty = row->certainty;
        rebuilt.reasons = row->reasons;
        search.rows.push_back(std::move(rebuilt));
        // A row may list several places. Leaving at the first match keeps it from being added
        // twice.
        break;
    }
    return 0;
}

// For names and paths that go to the screen: first made UTF-8, then passed through ForTerminal.
// The column count that call reports is not needed here and is dropped.
std::string Terminal(const std::string& text) {
    std::size_t columns = 0;
    return ForTerminal(ToUtf8(text, TextEncoding::Utf8), 100000, &columns);
}

// Takes one byte at a time through Hex to put a space between the pairs. With `most` 2, three
// bytes give two pairs and " ...", while exactly two give the pairs alone.
std::string HexSpaced(std::string_view bytes, std::size_t most) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < most; ++i) {
        if (i != 0) out.push_back(' ');
        out += Hex(bytes.substr(i, 1));
    }
    if (bytes.size() > most) out += " ...";
    return out;
}

// What a part says, as a line shows it: a value decoded by its serial type, a page type by name.
std::string Meaning(const dbsalvage_part& part, std::string_view bytes, TextEncoding encoding) {
    switch (part.kind) {
        case DBSALVAGE_PART_PAGE_TYPE: {
            const char* name = part.number == 2    ? "index interior"
                               : part.number == 5  ? "table interior"
                               : part.number == 10 ? "index leaf"
                               : part.number == 13 ? "table leaf"
                                                   : "no b-tree type";
            return fmt::format("{} ({})", part.number, name);
        }
        // The record format's serial types: 1 to 4 are integers of that many bytes, 5 is 6 bytes
        // and 6 is 8. From 12 on, even numbers are blobs and odd ones text, the length folded into
        // the number: 18 is a blob of (18 - 12) / 2 = 3 bytes, 23 a text of (23 - 13) / 2 = 5. The
        // order of the tests matters, as each one relies on the smaller types being gone.
        case DBSALVAGE_PART_SERIAL_TYPE: {
            const std::int64_t t = part.number;
            std::string kind =
                t == 0       ? "NULL"
                : t <= 6     ? fmt::format("integer of {} bytes", t <= 4 ? t : (t == 5 ? 6 : 8))
                : t == 7     ? "real"
                : t == 8     ? "integer 0"
                : t == 9     ? "integer 1"
                : t < 12     ? "reserved"
                : t % 2 == 0 ? fmt::format("blob of {} bytes", (t - 12) / 2)
                             : fmt::format("text of {} bytes", (t - 13) / 2);
            return fmt::format("{} ({})", t, kind);
        }
        // The part carries its serial type in `number` and its content in `bytes`, which is all
        // that decoding needs. Text is put in quotes so that the text '12' does not read like the
        // integer 12.
        case DBSALVAGE_PART_VALUE: {
            ValueData value;
            value.serialType = part.number;
            value.hasBytes = true;
            value.bytes = std::string(bytes);
            std::size_t columns = 0;
            const ShownValue shown = ShowValue(value, encoding);
            const std::string text = PlainText(value, encoding, false);
            if (shown.kind == ValueKind::Null) return "NULL";
            const std::string quoted = shown.kind == ValueKind::Text ? "'" + text + "'" : text;
            return ForTerminal(quoted, 200, &columns);
        }
        // These parts are runs of bytes with no single number to tell, so their length is given as
        // the meaning.
        case DBSALVAGE_PART_FREEBLOCK_BYTES:
        case DBSALVAGE_PART_GAP:
        case DBSALVAGE_PART_DATABASE_HEADER:
            return fmt::format("{} bytes", part.length);
        default:
            return std::to_string(part.number);
    }
}

// A negative index means the part is not one of a numbered series, and the name stands alone;
// PrintJson writes null for the same case.
std::string PartName(const dbsalvage_part& part) {
    std::string name = dbsalvage_part_name(part.kind);
    if (part.index >= 0) name += fmt::format(" {}", part.index);
    return name;
}

// The classic dump: offsets in the page, 16 bytes a line, and the printable ASCII beside them;
// a run of lines equal to the one before is one line "*", as hexdump -C shows it.
std::string HexDump(std::string_view bytes, std::int64_t from, std::int64_t to) {
    std::string out;
    std::string previous;
    bool skipping = false;
    for (std::int64_t line = from - from % 16; line < to; line += 16) {
        std::string hex;
        std::string ascii;
        for (std::int64_t i = line; i < line + 16; ++i) {
            if (i < from || i >= to) {
                hex += "   ";
                ascii.push_back(' ');
                continue;
            }
            const auto b = static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
            hex += fmt::format(" {:02x}", b);
            ascii.push_back(b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.');
        }
        // Only full lines are folded, and never the last one, so the dump always shows where it
        // ends. Four equal full lines print as the first, one "*" and the fourth. A partial line
        // clears `previous`, so the line after it is printed in full.
        const bool whole = line >= from && line + 16 <= to;
        if (whole && hex == previous && line + 16 < to) {
            if (!skipping) out += "  *\n";
            skipping = true;
            continue;
        }
        skipping = false;
        previous = whole ? hex : std::string();
        out += fmt::format("  {:04x} ", line) + hex + "  " + ascii + "\n";
    }
    return out;
}

// Where the values of a rebuilt row stand in the page: a record keeps its values one after
// another, so the first value with bytes is looked for from `from` on, and each next one must
// follow it; -1 for a value with no bytes in the page (NULL, 0, 1, lost) or once one does not
// follow (its bytes continue on an overflow page).
std::vector<std::int64_t> ValuePlaces(const std::string& page, std::int64_t from,
                                      const std::vector<ValueData>& values) {
    // The result has one entry for each value, in the same order. With `from` 100, a NULL, then
    // "ab" found at 104 and "xyz" right after it, the places are -1, 104 and 106.
    std::vector<std::int64_t> places(values.size(), -1);
    std::int64_t next = -1;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string& bytes = values[i].bytes;
        // Skipped without moving `next`: such a value takes no room in the record, so the next one
        // with bytes still has to stand right after the last one placed.
        if (!values[i].hasBytes || bytes.empty()) continue;
        std::size_t at = std::string::npos;
        // Only the first value is searched for, since the cell's header lies between `from` and
        // it. A later value is compared at the one offset where it can stand; a search could hit
        // equal bytes elsewhere in the page.
        if (next < 0) {
            at = page.find(bytes, static_cast<std::size_t>(from));
        } else if (page.compare(static_cast<std::size_t>(next), bytes.size(), bytes) == 0) {
            at = static_cast<std::size_t>(next);
        }
        // Ends the whole walk, not just this value: without an end to go on from, places for the
        // values after it would be guesses. They keep their -1.
        if (at == std::string::npos || at + bytes.size() > page.size()) break;
        places[i] = static_cast<std::int64_t>(at);
        next = static_cast<std::int64_t>(at + bytes.size());
    }
    return places;
}

// Gives "log frame 7" or "journal record 2" for the images outside the database file, with the
// state in brackets when the image has one.
std::string ImageText(const dbsalvage_page_image& image) {
    if (image.image == DBSALVAGE_IMAGE_MAIN) return "the database file";
    return fmt::format("{} {} {}{}", image.image == DBSALVAGE_IMAGE_WAL ? "log" : "journal",
                       image.image == DBSALVAGE_IMAGE_WAL ? "frame" : "record", image.frame,
                       image.state != DBSALVAGE_STATE_NONE
                           ? std::string(" (") + dbsalvage_state_name(image.state) + ")"
                           : std::string());
}

// The page kind is asked first: a freelist page is reported as "freelist" whatever owner name came
// with it.
std::string OwnerText(const PageView& view) {
    const int kind = view.image.page_kind;
    if (kind == DBSALVAGE_PAGE_FREELIST_LEAF || kind == DBSALVAGE_PAGE_FREELIST_TRUNK) {
        return "freelist";
    }
    return view.owner.empty() ? "none known" : Terminal(view.owner);
}

// Builds the whole text before one write to stdout. The parts and the rebuilt rows also decide how
// far the dump at the end reaches, so they have to be gone through before HexDump is called.
void PrintText(const ShowOptions& options, const PageView& view,
               const std::vector<Rebuilt>& rebuilt, TextEncoding encoding) {
    std::string out =
        fmt::format("{} page {}, in {} at file offset {}\n", Terminal(options.database),
                    view.image.page, ImageText(view.image), view.image.offset);
    out += fmt::format(
        "  kind: {}{}\n  owner: {}\n", dbsalvage_page_kind_name(view.image.page_kind),
        view.image.live ? "" : " (in the live view; this image is an older one)", OwnerText(view));
    out += "  no live record holds:";
    if (view.ranges.empty()) out += " nothing";
    // Ranges are printed with the end left out: page offset 100 and length 20 read "100-120", and
    // byte 120 is no longer in the range.
    for (const dbsalvage_free_range& range : view.ranges) {
        out += fmt::format(" {} {}-{}", dbsalvage_region_name(range.region), range.page_offset,
                           range.page_offset + range.length);
    }
    out += "\n\n";
    // Without an offset the dump covers the whole page. With one it starts as an empty range at
    // the cell and `to` is pushed out below to the farthest end of a part or placed value: parts
    // ending at 110 and 130 give a dump up to 129.
    std::int64_t from = options.pageOffset.value_or(0);
    std::int64_t to = options.pageOffset ? from : static_cast<std::int64_t>(view.bytes.size());
    out += "  offset  length  part                 bytes                    meaning\n";
    for (const dbsalvage_part& part : view.parts) {
        // The part's offset and length are relative to the page, and substr cuts a length that
        // runs past its end; an offset beyond the end would throw.
        const std::string_view bytes = std::string_view(view.bytes)
                                           .substr(static_cast<std::size_t>(part.page_offset),
                                                   static_cast<std::size_t>(part.length));
        // Long runs show 4 bytes and " ...", as their content says little on one line; the other
        // parts show up to 8, which are 23 characters and fit the column of 24.
        const bool run = part.kind == DBSALVAGE_PART_GAP ||
                         part.kind == DBSALVAGE_PART_FREEBLOCK_BYTES ||
                         part.kind == DBSALVAGE_PART_DATABASE_HEADER;
        out += fmt::format("  {:6}  {:6}  {:<20} {:<24} {}\n", part.page_offset, part.length,
                           PartName(part), HexSpaced(bytes, run ? 4 : 8),
                           Meaning(part, bytes, encoding));
        if (options.pageOffset) to = std::max(to, part.page_offset + part.length);
    }
    if (view.parts.empty()) out += "  (no cell or freeblock reads there)\n";
    if (options.pageOffset) {
        out += "\n";
        if (rebuilt.empty()) {
            out += "  the extended recovery rebuilt no row that begins here\n";
        }
        for (const Rebuilt& row : rebuilt) {
            out += fmt::format(
                "  rebuilt by the extended recovery: a row of {}, rowid {}, header "
                "{}, {}{}\n",
                Terminal(row.table), row.rowidKnown ? std::to_string(row.rowid) : "unknown",
                dbsalvage_header_name(row.header), dbsalvage_certainty_name(row.certainty),
                row.reasons.empty() ? "" : " (" + row.reasons + ")");
            // The search starts at the cell itself, so an equal value earlier in the page cannot
            // be taken for this row's.
            const std::vector<std::int64_t> places = ValuePlaces(view.bytes, from, row.values);
            for (std::size_t i = 0; i < row.values.size(); ++i) {
                const ValueData& value = row.values[i];
                std::size_t columns = 0;
                // Lost is tested before the value is decoded, so that a value that could not be
                // recovered is not mistaken for a NULL the row really held.
                const std::string text = (value.flags & DBSALVAGE_VALUE_LOST) != 0 ? "(lost)"
                                         : ShowValue(value, encoding).kind == ValueKind::Null
                                             ? "NULL"
                                             : PlainText(value, encoding, false);
                // Nine characters either way, "at " and six for the number, so the serial types
                // stay in one column.
                const std::string at =
                    places[i] >= 0 ? fmt::format("at {:<6}", places[i]) : std::string(9, ' ');
                out +=
                    fmt::format("    {:<16} {} serial type {:<6} {}{}\n",
                                i < row.fields.size() ? Terminal(row.fields[i]) : "?", at,
                                value.serialType, ForTerminal(text, 200, &columns),
                                (value.flags & DBSALVAGE_VALUE_REBUILT) != 0 ? "  (rebuilt)" : "");
                // A rebuilt row can reach farther than the parts read at the offset; its placed
                // values widen the dump to take them in.
                if (places[i] >= 0) {
                    to = std::max(to, places[i] + static_cast<std::int64_t>(value.bytes.size()));
                }
            }
        }
    }
    out += "\n";
    out += HexDump(view.bytes, from,
                   std::min<std::int64_t>(to, static_cast<std::int64_t>(view.bytes.size())));
    std::fputs(out.c_str(), stdout);
}

// Writes the same facts as PrintText as one object on one line, without a page dump: each part
// carries its bytes in full as "hex", not cut short as in the text. Names and values go through
// JsonString, while the fixed names from the library are put between quotes as they are.
void PrintJson(const ShowOptions& options, const PageView& view,
               const std::vector<Rebuilt>& rebuilt, TextEncoding encoding) {
    std::string line = "{\"file\":" + JsonString(options.database, true);
    line += fmt::format(
        ",\"image\":\"{}\",\"frame\":{},\"page\":{},\"offset\":{}",
        dbsalvage_image_name(view.image.image),
        view.image.image == DBSALVAGE_IMAGE_MAIN ? "null" : std::to_string(view.image.frame),
        view.image.page, view.image.offset);
    line += fmt::format(
        ",\"kind\":\"{}\",\"live\":{},\"owner\":{}", dbsalvage_page_kind_name(view.image.page_kind),
        view.image.live ? "true" : "false",
        view.owner.empty() ? "null" : JsonString(ToUtf8(view.owner, TextEncoding::Utf8)));
    line += ",\"free\":[";
    for (std::size_t i = 0; i < view.ranges.size(); ++i) {
        line += fmt::format("{}{{\"region\":\"{}\",\"page_offset\":{},\"length\":{}}}",
                            i == 0 ? "" : ",", dbsalvage_region_name(view.ranges[i].region),
                            view.ranges[i].page_offset, view.ranges[i].length);
    }
    line += "],\"parts\":[";
    for (std::size_t i = 0; i < view.parts.size(); ++i) {
        const dbsalvage_part& part = view.parts[i];
        const std::string_view bytes = std::string_view(view.bytes)
                                           .substr(static_cast<std::size_t>(part.page_offset),
                                                   static_cast<std::size_t>(part.length));
        line += fmt::format(
            "{}{{\"part\":\"{}\",\"index\":{},\"page_offset\":{},\"length\":{},\"number\":{},"
            "\"hex\":\"{}\"",
            i == 0 ? "" : ",", dbsalvage_part_name(part.kind),
            part.index >= 0 ? std::to_string(part.index) : "null", part.page_offset, part.length,
            part.number, Hex(bytes));
        // The other parts are told by "number" and "hex" alone; only a value also gets its decoded
        // text.
        if (part.kind == DBSALVAGE_PART_VALUE) {
            ValueData value;
            value.serialType = part.number;
            value.hasBytes = true;
            value.bytes = std::string(bytes);
            line += ",\"value\":" + JsonString(PlainText(value, encoding, false));
        }
        line += "}";
    }
    line += "],\"rebuilt\":[";
    for (std::size_t r = 0; r < rebuilt.size(); ++r) {
        const Rebuilt& row = rebuilt[r];
        line += (r == 0 ? "" : ",") + std::string("{\"table\":") +
                JsonString(ToUtf8(row.table, TextEncoding::Utf8));
        line +=
            fmt::format(",\"rowid\":{},\"header\":\"{}\",\"certainty\":\"{}\",\"values\":[",
                        row.rowidKnown ? std::to_string(row.rowid) : "null",
                        dbsalvage_header_name(row.header), dbsalvage_certainty_name(row.certainty));
        for (std::size_t i = 0; i < row.values.size(); ++i) {
            const ValueData& value = row.values[i];
            line += (i == 0 ? "" : ",") + (value.hasBytes
                                               ? JsonString(PlainText(value, encoding, false))
                                               : std::string("null"));
        }
        line += "],\"page_offsets\":[";
        // Runs beside "values": entry i is the place of value i, or null. Rows are collected only
        // when an offset was resolved, so the fallback to 0 is not reached with a row at hand.
        const std::vector<std::int64_t> places =
            ValuePlaces(view.bytes, options.pageOffset.value_or(0), row.values);
        for (std::size_t i = 0; i < places.size(); ++i) {
            line += (i == 0 ? "" : ",") +
                    (places[i] >= 0 ? std::to_string(places[i]) : std::string("null"));
        }
        line += "]}";
    }
    line += "]}\n";
    std::fputs(line.c_str(), stdout);
}

// "main", "wal:F" or "journal:R" as an image and a frame; false for anything else.
bool ParseImage(const std::string& text, int* image, std::int64_t* frame) {
    if (text == "main") {
        *image = DBSALVAGE_IMAGE_MAIN;
        *frame = 0;
        return true;
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string kind = text.substr(0, colon);
    const std::string number = text.substr(colon + 1);
    // At most 18 digits: the largest, 999999999999999999, still fits 64 bits, so stoll cannot
    // overflow, and the digit test keeps out signs and spaces. "wal:" fails here for want of a
    // number.
    if (number.empty() || number.size() > 18 ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    *frame = std::stoll(number);
    if (kind == "wal") {
        *image = DBSALVAGE_IMAGE_WAL;
    } else if (kind == "journal") {
        *image = DBSALVAGE_IMAGE_JOURNAL;
    } else {
        return false;
    }
    // Frames and records count from 1, so "wal:0" is refused. By now `image` and `frame` have been
    // written, so a caller must not use them after false.
    return *frame >= 1;
}

// Reads the page image into `view`, the parts of the cell or freeblock at the offset asked for
// marked. A file offset (as rows and grep hits give it) is turned into the offset in the page
// once the image's place in its file is known; one outside the page is an error, said.
bool ViewPage(dbsalvage* db, int image, std::int64_t frame, ShowOptions& options, PageView& view,
              Console& console) {
    const auto fail = [&](const std::string& why) {
        console.Message(options.database + ": " + why);
        return false;
    };
    // -1 asks for the page with no cell picked out. It is used for a file offset too, as the place
    // of the image in its file is not known until the page has been read.
    const std::int64_t pageOffset = options.offset ? -1 : options.pageOffset.value_or(-1);
    if (dbsalvage_view_page(db, image, frame, options.page, pageOffset, KeepView, &view) !=
            DBSALVAGE_OK ||
        !view.given) {
        return fail(dbsalvage_errmsg(db));
    }
    if (!options.offset) return true;
    // The image's bytes lie from `first` up to, but not including, `end`. For an image at 8192
    // with 4096 bytes, offset 8300 becomes page offset 108, while 12288 is already outside and the
    // message names 8192 to 12287.
    const std::int64_t first = view.image.offset;
    const std::int64_t end = first + static_cast<std::int64_t>(view.bytes.size());
    if (*options.offset < first || *options.offset >= end) {
        return fail(fmt::format("offset {} is not in that page image (its bytes are at {} to {})",
                                *options.offset, first, end - 1));
    }
    options.pageOffset = *options.offset - first;
    // Emptied so that `given` speaks for the second call alone; left over from the first, it would
    // hide a call that hands over no page.
    view = PageView{};
    if (dbsalvage_view_page(db, image, frame, options.page, *options.pageOffset, KeepView, &view) !=
            DBSALVAGE_OK ||
        !view.given) {
        return fail(dbsalvage_errmsg(db));
    }
    return true;
}

}  // namespace

// The options are bound by reference and filled in when the command line is parsed, so `options`
// must outlive `app`'s parsing. The range checks apply to values that were given; a page left out
// stays 0, which RunShow tells apart from the valid numbers, 1 and up.
CLI::App* AddShowCommand(CLI::App& app, ShowOptions& options) {
    CLI::App* command = app.add_subcommand(
        "show",
        "Show a page's kind and owner and its bytes, each part marked; with --offset, "
        "the cell or freeblock there and what the extended recovery rebuilt of it.");
    command->add_option("DATABASE", options.database, "a database file")->required();
    command
        ->add_option("--page", options.page,
                     "the page number, from 1 (with --image: may be "
                     "left out, the frame's page)")
        ->check(CLI::Range(std::int64_t{1}, std::int64_t{INT32_MAX}));
    CLI::Option* offset =
        command
            ->add_option("--offset", options.offset,
                         "the file offset of a cell or freeblock, as recover's rows and grep's "
                         "hits give it (in the log or journal with --image)")
            ->check(CLI::NonNegativeNumber);
    // Ends at 65535 because the largest SQLite page has 65536 bytes. It excludes --offset since
    // both name the same place, one in the page and one in the file.
    command
        ->add_option("--page-offset", options.pageOffset,
                     "the offset of a cell or freeblock in the page, from 0")
        ->check(CLI::Range(std::int64_t{0}, std::int64_t{65535}))
        ->excludes(offset);
    command->add_option("--image", options.image,
                        "the page image: main (the database file, the default), wal:FRAME or "
                        "journal:RECORD (numbers from 1)");
    command->add_option("--format", options.format, "text (the default) or jsonl")
        ->check(CLI::IsMember({"text", "jsonl"}));
    command->add_option("--wal", options.wal,
                        "the write-ahead log to read (default: DATABASE-wal; \"\": none)");
    command->add_option("--journal", options.journal,
                        "the rollback journal to read (default: DATABASE-journal; \"\": none)");
    AddKeyOptions(*command, options.key);
    return command;
}

// Returns kExitUsage for arguments that do not fit together, before a file is opened, and
// kExitUnreadable when the database or the page cannot be read. From OpenDatabase on, each way out
// has to close `db`.
int RunShow(const ShowOptions& options) {
    Console console(false);
    int image = DBSALVAGE_IMAGE_MAIN;
    std::int64_t frame = 0;
    if (!ParseImage(options.image, &image, &frame)) {
        console.Message("--image " + options.image + ": not main, wal:FRAME or journal:RECORD");
        return kExitUsage;
    }
    // Only the database file needs a page number; a log frame or journal record already names its
    // page, and 0 is passed on for it.
    if (image == DBSALVAGE_IMAGE_MAIN && options.page < 1) {
        console.Message("show needs --page");
        return kExitUsage;
    }
    dbsalvage* db = OpenDatabase(options.database, options.wal, options.journal, options.cipher);
    // A handle can come back with an error set, so both are tested. The message is built from the
    // handle and therefore has to come before the close.
    if (db == nullptr || dbsalvage_errcode(db) != DBSALVAGE_OK) {
        console.Message(options.database + ": " +
                        (db != nullptr ? dbsalvage_errmsg(db) : "out of memory"));
        dbsalvage_close(db);
        return kExitUnreadable;
    }
    const TextEncoding encoding = EncodingFromHeader(dbsalvage_get_info(db)->text_encoding);
    // A copy that ViewPage may write to: it turns a file offset into `pageOffset`, and from here
    // on that field alone says whether a cell was asked for.
    ShowOptions resolved = options;
    PageView view;
    if (!ViewPage(db, image, frame, resolved, view, console)) {
        dbsalvage_close(db);
        return kExitUnreadable;
    }
    RebuiltSearch search;
    if (resolved.pageOffset) {
        search.image = image;
        search.frame = frame;
        // Back to an offset in the image's file, the form in which rows give their places: image
        // offset 8192 and page offset 108 search for 8300. This also serves --page-offset, which
        // never had a file offset.
        search.offset = view.image.offset + *resolved.pageOffset;
        dbsalvage_set_option(db, DBSALVAGE_OPTION_EXTENDED, 1);
        dbsalvage_set_option(db, DBSALVAGE_OPTION_CERTAINTY, DBSALVAGE_CERTAINTY_POSSIBLE);
        // Zeroed first, so the row callback is the only one set. Options and callbacks have to be
        // in place before dbsalvage_run.
        dbsalvage_callbacks callbacks{};
        callbacks.row = KeepRebuilt;
        dbsalvage_set_callbacks(db, &callbacks, &search);
        dbsalvage_run(db);
    }
    if (options.format == "jsonl") {
        PrintJson(resolved, view, search.rows, encoding);
    } else {
        PrintText(resolved, view, search.rows, encoding);
    }
    std::fflush(stdout);
    dbsalvage_close(db);
    return kExitOk;
}

}  // namespace cli
