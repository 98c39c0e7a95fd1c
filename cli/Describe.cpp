#include "cli/Describe.h"

#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "cli/Console.h"
#include "cli/Recover.h"
#include "cli/Text.h"
#include "dbsalvage_stream.h"

namespace cli {

namespace {

// Opens the database, or says why it cannot be read.
dbsalvage* Open(const std::string& path, Console& console) {
    dbsalvage* db = dbsalvage_open(path.c_str());
    if (db != nullptr && dbsalvage_errcode(db) == DBSALVAGE_OK) return db;
    console.Message(path + ": " + (db != nullptr ? dbsalvage_errmsg(db) : "out of memory"));
    dbsalvage_close(db);
    return nullptr;
}

std::string Safe(const std::string& text) {
    std::size_t columns = 0;
    return ForTerminal(ToUtf8(text, TextEncoding::Utf8), 100000, &columns);
}

const char* EncodingName(int encoding) {
    switch (encoding) {
        case 1:
            return "UTF-8";
        case 2:
            return "UTF-16le";
        case 3:
            return "UTF-16be";
        default:
            return "not stated";
    }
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
    std::string text = Safe(table.name) + "\n";
    const std::string kind = Kind(table);
    if (kind != "table") text += "  kind         " + kind + " (not scanned unless named)\n";
    text += fmt::format("  root page    {}\n", table.root_page);
    text += fmt::format("  pages        {}\n",
                        pages < 0 ? std::string("unreadable") : std::to_string(pages));
    text += fmt::format("  parsers      {}, {} ({})\n", table.freeblock_parser,
                        table.freelist_parser, table.parser);
    text += "  columns    ";
    for (std::uint32_t i = 0; i < table.column_count; ++i) {
        const dbsalvage_column& column = table.columns[i];
        std::string type = column.declared_type;
        text += (i == 0 ? " " : ", ") + Safe(column.name) + (type.empty() ? "" : " " + Safe(type));
        if (column.primary_key != 0) text += " (primary key)";
    }
    text += "\n  decoded as  ";
    if (table.field_count == 0) text += " (no column declares a type: nothing can be decoded)";
    for (std::uint32_t i = 0; i < table.field_count; ++i) {
        text += (i == 0 ? " " : ", ") + Safe(table.field_names[i]) + " " + table.field_types[i];
    }
    text += "\n";
    std::fputs(text.c_str(), stdout);
}

}  // namespace

int RunTables(const std::string& database, bool json) {
    Console console(false);
    dbsalvage* db = Open(database, console);
    if (db == nullptr) return kExitUnreadable;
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
    return std::ferror(stdout) != 0 ? kExitUnreadable : kExitOk;
}

int RunInfo(const std::string& database, bool json) {
    Console console(false);
    dbsalvage* db = Open(database, console);
    if (db == nullptr) return kExitUnreadable;
    const dbsalvage_info& info = *dbsalvage_get_info(db);
    auto side = [](int present, std::int64_t size) {
        return present != 0 ? fmt::format("present, {} bytes", size) : std::string("none");
    };
    if (json) {
        std::string line = "{\"path\":" + JsonString(info.path, true);
        line += fmt::format(
            ",\"file_size\":{},\"page_size\":{},\"text_encoding\":\"{}\",\"page_count\":{},"
            "\"header_page_count\":{},\"freelist_first_trunk\":{},\"freelist_trunk_count\":{},"
            "\"freelist_page_count\":{},\"journal_mode\":\"{}\",\"write_version\":{},"
            "\"read_version\":{},\"reserved_bytes\":{},\"schema_format\":{},\"user_version\":{},"
            "\"application_id\":{},\"sqlite_version\":{},\"tables\":{},\"wal\":{},\"journal\":{}}}"
            "\n",
            info.file_size, info.page_size, EncodingName(info.text_encoding), info.page_count,
            info.header_page_count, info.freelist_first_trunk, info.freelist_trunk_count,
            info.freelist_page_count, info.journal_mode, info.write_version, info.read_version,
            info.reserved_bytes, info.schema_format, info.user_version, info.application_id,
            info.sqlite_version, dbsalvage_table_count(db),
            info.has_wal != 0 ? std::to_string(info.wal_size) : "null",
            info.has_journal != 0 ? std::to_string(info.journal_size) : "null");
        std::fputs(line.c_str(), stdout);
    } else {
        std::string text = "file             " + Safe(info.path) + "\n";
        text += fmt::format("size             {} bytes\n", info.file_size);
        text += fmt::format("page size        {}\n", info.page_size);
        text += fmt::format("text encoding    {}\n", EncodingName(info.text_encoding));
        text += fmt::format("pages            {} (header says {})\n", info.page_count,
                            info.header_page_count);
        text += fmt::format("freelist         {} pages, {} trunk pages, first trunk {}\n",
                            info.freelist_page_count, info.freelist_trunk_count,
                            info.freelist_first_trunk);
        text += fmt::format("journal mode     {}\n", info.journal_mode);
        text += fmt::format("tables           {}\n", dbsalvage_table_count(db));
        text += fmt::format("-wal file        {}\n", side(info.has_wal, info.wal_size));
        text += fmt::format("-journal file    {}\n", side(info.has_journal, info.journal_size));
        text += fmt::format("user version     {}\n", info.user_version);
        text += fmt::format("application id   {}\n", info.application_id);
        text += fmt::format("written by       SQLite {}.{}.{}\n", info.sqlite_version / 1000000,
                            info.sqlite_version / 1000 % 1000, info.sqlite_version % 1000);
        std::fputs(text.c_str(), stdout);
    }
    dbsalvage_close(db);
    std::fflush(stdout);
    return std::ferror(stdout) != 0 ? kExitUnreadable : kExitOk;
}

}  // namespace cli
