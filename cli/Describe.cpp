#include "cli/Describe.h"

#include <fmt/format.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cli/Console.h"
#include "cli/KeyOptions.h"
#include "cli/Recover.h"
#include "cli/Text.h"
#include "dbsalvage_stream.h"

namespace cli {

namespace {

// Opens the database with its log and journal, or says why it cannot be read.
dbsalvage* Open(const std::string& path, const std::optional<std::string>& wal,
                const std::optional<std::string>& journal, Console& console,
                const dbsalvage_cipher* cipher) {
    dbsalvage* db = OpenDatabase(path, wal, journal, cipher);
    if (db != nullptr && dbsalvage_errcode(db) == DBSALVAGE_OK) return db;
    console.Message(path + ": " + (db != nullptr ? dbsalvage_errmsg(db) : "out of memory"));
    dbsalvage_close(db);
    return nullptr;
}

std::string Safe(const std::string& text) {
    std::size_t columns = 0;
    return ForTerminal(ToUtf8(text, TextEncoding::Utf8), 100000, &columns);
}

// A table or column name as a line of text shows it: as it is when it is a plain identifier,
// else quoted as SQL quotes an identifier, so that a name of one space, or one holding a comma
// or a space, reads as one name.
std::string Name(const std::string& name) {
    bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
    for (const char c : name) {
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_');
    }
    if (plain) return name;
    std::string quoted = "\"";
    for (const char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return Safe(quoted + "\"");
}

std::string Kind(const dbsalvage_table& table) {
    if ((table.flags & DBSALVAGE_TABLE_VIRTUAL) != 0) return "virtual";
    if ((table.flags & DBSALVAGE_TABLE_WITHOUT_ROWID) != 0) return "without rowid";
    return "table";
}

void PrintTableJson(const dbsalvage_table& table, std::int64_t pages) {
    std::string line = "{\"name\":" + JsonString(ToUtf8(table.name, TextEncoding::Utf8));
    line += fmt::format(",\"kind\":\"{}\",\"root_page\":{},\"pages\":{}", Kind(table),
                        table.root_page, pages);
    line += fmt::format(",\"parser\":\"{}\",\"freeblock_parser\":\"{}\",\"freelist_parser\":\"{}\"",
                        table.parser, table.freeblock_parser, table.freelist_parser);
    line += fmt::format(",\"live_view_only\":{}",
                        (table.flags & DBSALVAGE_TABLE_LIVE_VIEW_ONLY) != 0 ? "true" : "false");
    line += ",\"columns\":[";
    for (std::uint32_t i = 0; i < table.column_count; ++i) {
        const dbsalvage_column& column = table.columns[i];
        line += (i == 0 ? "" : ",") + std::string("{\"name\":") +
                JsonString(ToUtf8(column.name, TextEncoding::Utf8)) +
                ",\"type\":" + JsonString(ToUtf8(column.declared_type, TextEncoding::Utf8)) +
                fmt::format(",\"primary_key\":{}}}", column.primary_key);
    }
    line += "],\"fields\":[";
    for (std::uint32_t i = 0; i < table.field_count; ++i) {
        line += (i == 0 ? "" : ",") + std::string("{\"name\":") +
                JsonString(ToUtf8(table.field_names[i], TextEncoding::Utf8)) +
                ",\"type\":" + JsonString(table.field_types[i]) + "}";
    }
    line += "]}\n";
    std::fputs(line.c_str(), stdout);
}

void PrintTableText(const dbsalvage_table& table, std::int64_t pages) {
    std::string text = Name(table.name) + "\n";
    const std::string kind = Kind(table);
    if (kind == "without rowid") {
        text += "  kind         without rowid (the extended recovery reads its index b-tree)\n";
    } else if (kind != "table") {
        text += "  kind         " + kind + " (not scanned unless named)\n";
    }
    if ((table.flags & DBSALVAGE_TABLE_LIVE_VIEW_ONLY) != 0) {
        text +=
            "  schema       only in the live view: the log or journal creates it, the database "
            "file does not name it\n";
    }
    text += fmt::format("  root page    {}\n", table.root_page);
    text += fmt::format("  pages        {}\n",
                        pages < 0 ? std::string("unreadable") : std::to_string(pages));
    text += fmt::format("  parsers      {}, {} ({})\n", table.freeblock_parser,
                        table.freelist_parser, table.parser);
    text += "  columns    ";
    for (std::uint32_t i = 0; i < table.column_count; ++i) {
        const dbsalvage_column& column = table.columns[i];
        std::string type = column.declared_type;
        text += (i == 0 ? " " : ", ") + Name(column.name) + (type.empty() ? "" : " " + Safe(type));
        if (column.primary_key != 0) text += " (primary key)";
    }
    text += "\n  decoded as  ";
    if (table.field_count == 0) text += " (no column declares a type: nothing can be decoded)";
    for (std::uint32_t i = 0; i < table.field_count; ++i) {
        text += (i == 0 ? " " : ", ") + Name(table.field_names[i]) + " " + table.field_types[i];
    }
    text += "\n";
    std::fputs(text.c_str(), stdout);
}

// The distinct pages a file's images are of, as "1-4, 7, 9".
std::string PageRanges(const std::vector<dbsalvage_image>& images, int image) {
    std::set<std::int64_t> pages;
    for (const dbsalvage_image& one : images) {
        if (one.image == image) pages.insert(one.page);
    }
    std::string text;
    for (auto it = pages.begin(); it != pages.end();) {
        const std::int64_t first = *it;
        std::int64_t last = first;
        for (++it; it != pages.end() && *it == last + 1; ++it) last = *it;
        if (!text.empty()) text += ", ";
        text += first == last ? std::to_string(first) : fmt::format("{}-{}", first, last);
    }
    return text.empty() ? "none" : text;
}

std::vector<std::int64_t> Pages(const std::vector<dbsalvage_image>& images, int image) {
    std::set<std::int64_t> pages;
    for (const dbsalvage_image& one : images) {
        if (one.image == image) pages.insert(one.page);
    }
    return {pages.begin(), pages.end()};
}

std::string FrameText(const dbsalvage_image& image) {
    const bool wal = image.image == DBSALVAGE_IMAGE_WAL;
    std::string text =
        fmt::format("  {} {:>6}  page {:>7}  offset {:>10}  {}", wal ? "frame " : "record",
                    image.number, image.page, image.offset, dbsalvage_state_name(image.state));
    if (image.transaction > 0) text += fmt::format(" in transaction {}", image.transaction);
    if (image.commit != 0) text += fmt::format(", commit: {} pages", image.db_size);
    return text + "\n";
}

std::string FrameJson(const dbsalvage_image& image) {
    return fmt::format(
        "{{\"number\":{},\"page\":{},\"offset\":{},\"state\":\"{}\",\"transaction\":{},"
        "\"commit\":{},\"db_size\":{}}}",
        image.number, image.page, image.offset, dbsalvage_state_name(image.state),
        image.transaction > 0 ? std::to_string(image.transaction) : "null",
        image.commit != 0 ? "true" : "false", image.commit != 0 ? image.db_size : 0);
}

std::string NumberList(const std::vector<std::int64_t>& numbers) {
    std::string text = "[";
    for (std::size_t i = 0; i < numbers.size(); ++i)
        text += (i == 0 ? "" : ",") + std::to_string(numbers[i]);
    return text + "]";
}

std::string FramesJson(const std::vector<dbsalvage_image>& images, int image) {
    std::string text = "[";
    bool first = true;
    for (const dbsalvage_image& one : images) {
        if (one.image != image) continue;
        text += (first ? "" : ",") + FrameJson(one);
        first = false;
    }
    return text + "]";
}

std::string Nullable(const char* text, bool escapeBytes = false) {
    return text != nullptr ? JsonString(text, escapeBytes) : std::string("null");
}

std::string InfoJson(dbsalvage* db, const std::vector<dbsalvage_image>& images, bool frames) {
    const dbsalvage_info& info = *dbsalvage_get_info(db);
    std::string line = "{\"path\":" + JsonString(info.path, true);
    line += fmt::format(
        ",\"file_size\":{},\"page_size\":{},\"text_encoding\":\"{}\",\"page_count\":{},"
        "\"header_page_count\":{},\"freelist_first_trunk\":{},\"freelist_trunk_count\":{},"
        "\"freelist_page_count\":{},\"journal_mode\":\"{}\",\"write_version\":{},"
        "\"read_version\":{},\"reserved_bytes\":{},\"schema_format\":{},\"user_version\":{},"
        "\"application_id\":{},\"sqlite_version\":{},\"tables\":{},\"wal\":{},\"journal\":{}",
        info.file_size, info.page_size, EncodingName(info.text_encoding), info.page_count,
        info.header_page_count, info.freelist_first_trunk, info.freelist_trunk_count,
        info.freelist_page_count, info.journal_mode, info.write_version, info.read_version,
        info.reserved_bytes, info.schema_format, info.user_version, info.application_id,
        info.sqlite_version, dbsalvage_table_count(db),
        info.has_wal != 0 ? std::to_string(info.wal_size) : "null",
        info.has_journal != 0 ? std::to_string(info.journal_size) : "null");
    line += ",\"live_view\":" + Nullable(info.live_view);
    line += ",\"wal_read\":";
    if (info.wal_path == nullptr) {
        line += "null";
    } else {
        line += "{\"path\":" + JsonString(info.wal_path, true) +
                ",\"status\":" + Nullable(info.wal_status) +
                fmt::format(
                    ",\"page_size\":{},\"checkpoint\":{},\"frames\":{},\"committed\":{},"
                    "\"uncommitted\":{},\"stale\":{},\"invalid\":{},\"transactions\":{}",
                    info.wal_page_size, info.wal_checkpoint, info.wal_frames, info.wal_committed,
                    info.wal_uncommitted, info.wal_stale, info.wal_invalid, info.wal_transactions) +
                ",\"pages\":" + NumberList(Pages(images, DBSALVAGE_IMAGE_WAL));
        if (frames) line += ",\"frame_list\":" + FramesJson(images, DBSALVAGE_IMAGE_WAL);
        line += "}";
    }
    line += ",\"journal_read\":";
    if (info.journal_path == nullptr) {
        line += "null";
    } else {
        line += "{\"path\":" + JsonString(info.journal_path, true) +
                ",\"status\":" + Nullable(info.journal_status) +
                fmt::format(",\"records\":{},\"stated\":{},\"initial_pages\":{},\"hot\":{}",
                            info.journal_records,
                            info.journal_stated < 0 ? std::string("null")
                                                    : std::to_string(info.journal_stated),
                            info.journal_initial_pages, info.journal_hot != 0 ? "true" : "false") +
                ",\"super_journal\":" +
                (info.journal_super != nullptr && info.journal_super[0] != '\0'
                     ? JsonString(info.journal_super, true)
                     : std::string("null")) +
                ",\"pages\":" + NumberList(Pages(images, DBSALVAGE_IMAGE_JOURNAL));
        if (frames) line += ",\"record_list\":" + FramesJson(images, DBSALVAGE_IMAGE_JOURNAL);
        line += "}";
    }
    line += CipherInfoJson(*dbsalvage_get_cipher_info(db));
    line += fmt::format(",\"atime_kept\":{}", info.atime_kept != 0 ? "true" : "false");
    line += ",\"warnings\":[";
    for (std::uint32_t i = 0; i < dbsalvage_warning_count(db); ++i) {
        line += (i == 0 ? "" : ",") +
                JsonString(ToUtf8(dbsalvage_warning_at(db, i), TextEncoding::Utf8));
    }
    return line + "]}\n";
}

std::string InfoText(dbsalvage* db, const std::vector<dbsalvage_image>& images, bool frames) {
    const dbsalvage_info& info = *dbsalvage_get_info(db);
    auto side = [](int present, std::int64_t size) {
        return present != 0 ? fmt::format("present, {} bytes", size) : std::string("none");
    };
    std::string text = "file             " + Safe(info.path) + "\n";
    text += fmt::format("size             {} bytes\n", info.file_size);
    text += fmt::format("page size        {}\n", info.page_size);
    text += fmt::format("text encoding    {}\n", EncodingName(info.text_encoding));
    text += fmt::format("pages            {} (header says {})\n", info.page_count,
                        info.header_page_count);
    text +=
        fmt::format("freelist         {} pages, {} trunk pages, first trunk {}\n",
                    info.freelist_page_count, info.freelist_trunk_count, info.freelist_first_trunk);
    text += fmt::format("journal mode     {}\n", info.journal_mode);
    text += fmt::format("tables           {}\n", dbsalvage_table_count(db));
    text += fmt::format("-wal file        {}\n", side(info.has_wal, info.wal_size));
    text += fmt::format("-journal file    {}\n", side(info.has_journal, info.journal_size));
    text += fmt::format("user version     {}\n", info.user_version);
    text += fmt::format("application id   {}\n", info.application_id);
    text += fmt::format("written by       SQLite {}.{}.{}\n", info.sqlite_version / 1000000,
                        info.sqlite_version / 1000 % 1000, info.sqlite_version % 1000);
    text += std::string("access times     ") +
            (info.atime_kept != 0 ? "kept: reading the evidence moves none of them\n"
                                  : "not kept: the system keeps them only for the files' owner, "
                                    "so reading the evidence moves them\n");
    text += CipherInfoText(*dbsalvage_get_cipher_info(db));
    if (info.wal_path != nullptr) {
        text += "\nwrite-ahead log  " + Safe(info.wal_path) + "\n";
        text += "  status         " + Safe(info.wal_status) + "\n";
        if (info.wal_page_size != 0) {
            text += fmt::format("  page size      {}, checkpoint {}\n", info.wal_page_size,
                                info.wal_checkpoint);
        }
        text += fmt::format(
            "  frames         {}: {} committed in {} transactions, {} "
            "uncommitted, {} stale, {} invalid\n",
            info.wal_frames, info.wal_committed, info.wal_transactions, info.wal_uncommitted,
            info.wal_stale, info.wal_invalid);
        text += "  pages          " + PageRanges(images, DBSALVAGE_IMAGE_WAL) + "\n";
        if (frames) {
            for (const dbsalvage_image& image : images) {
                if (image.image == DBSALVAGE_IMAGE_WAL) text += FrameText(image);
            }
        }
    }
    if (info.journal_path != nullptr) {
        text += "\nrollback journal " + Safe(info.journal_path) + "\n";
        text += "  status         " + Safe(info.journal_status) + "\n";
        text += fmt::format("  records        {} whose checksum holds (header states {})\n",
                            info.journal_records,
                            info.journal_stated < 0 ? std::string("as many as the file holds")
                                                    : std::to_string(info.journal_stated));
        text +=
            fmt::format("  before it      the database had {} pages\n", info.journal_initial_pages);
        if (info.journal_super != nullptr && info.journal_super[0] != '\0')
            text += "  super-journal  " + Safe(info.journal_super) + "\n";
        text += std::string("  hot            ") +
                (info.journal_hot != 0 ? "yes: the live view has it rolled back" : "no") + "\n";
        text += "  pages          " + PageRanges(images, DBSALVAGE_IMAGE_JOURNAL) + "\n";
        if (frames) {
            for (const dbsalvage_image& image : images) {
                if (image.image == DBSALVAGE_IMAGE_JOURNAL) text += FrameText(image);
            }
        }
    }
    if (info.live_view != nullptr && std::string(info.live_view) != "none" &&
        std::string(info.live_view) != "made") {
        text +=
            "\nlive view        not made (" + Safe(info.live_view) + "): the database file alone\n";
    }
    return text;
}

}  // namespace

int RunTables(const std::string& database, const std::optional<std::string>& wal,
              const std::optional<std::string>& journal, bool json,
              const dbsalvage_cipher* cipher) {
    Console console(false);
    dbsalvage* db = Open(database, wal, journal, console, cipher);
    if (db == nullptr) return kExitUnreadable;
    ReportCipher(database, db, cipher, false, console);
    // What could not be read of the schema is said before the tables that could.
    const bool complete = SayWarnings(database, db, 0, console) == 0;
    for (std::uint32_t i = 0; i < dbsalvage_table_count(db); ++i) {
        const dbsalvage_table* table = dbsalvage_table_at(db, i);
        const std::int64_t pages = dbsalvage_table_page_count(db, table);
        if (json) {
            PrintTableJson(*table, pages);
        } else {
            if (i != 0) std::fputs("\n", stdout);
            PrintTableText(*table, pages);
        }
    }
    dbsalvage_close(db);
    std::fflush(stdout);
    return std::ferror(stdout) != 0 || !complete ? kExitUnreadable : kExitOk;
}

int RunInfo(const InfoOptions& options) {
    Console console(false);
    dbsalvage* db = Open(options.database, options.wal, options.journal, console, options.cipher);
    if (db == nullptr) return kExitUnreadable;
    std::vector<dbsalvage_image> images;
    for (std::uint32_t i = 0; i < dbsalvage_image_count(db); ++i)
        images.push_back(*dbsalvage_image_at(db, i));
    const std::string text =
        options.json ? InfoJson(db, images, options.frames) : InfoText(db, images, options.frames);
    std::fputs(text.c_str(), stdout);
    const bool complete = SayWarnings(options.database, db, 0, console) == 0;
    dbsalvage_close(db);
    std::fflush(stdout);
    return std::ferror(stdout) != 0 || !complete ? kExitUnreadable : kExitOk;
}

}  // namespace cli
