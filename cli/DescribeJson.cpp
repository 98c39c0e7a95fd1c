/*
 * Builds the JSON for a table and for a database file by appending to strings, so commas and
 * braces depend on the order of the appends. InfoJson opens its object with the path, and the
 * helpers for header, contents, log, journal and cipher add members that bring their own leading
 * comma. They can therefore only follow an earlier member. ReadContents and ImagesOf gather their
 * data from the open handle first, and the results are passed in beside that handle. Names and
 * declared types pass through ToUtf8 before JsonString, while file paths go to JsonString with its
 * second argument set.
 */
#include "cli/DescribeJson.h"

#include <fmt/format.h>

#include <set>

#include "cli/Text.h"

namespace cli {

namespace {

// Serves both log frames and journal records. A transaction number of 0 or less becomes null, and
// db_size is given as 0 unless the image is a commit. Doubled braces in the format string are
// fmt's escape for a literal brace.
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

// The comma hangs on `first`, not on the loop index, because images of the other file are skipped.
// With a journal image first and two log images after it, an index test would start the log's list
// with a comma.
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

// A null pointer becomes the bare word null, while an empty string stays a quoted empty string, so
// a reader can tell the two apart.
std::string Nullable(const char* text, bool escapeBytes = false) {
    return text != nullptr ? JsonString(text, escapeBytes) : std::string("null");
}

// Does for a C array what NumberList does for a vector. With a count of 0 the pointer is not read
// and the result is "[]".
std::string List(const std::int64_t* numbers, std::uint32_t count) {
    std::string text = "[";
    for (std::uint32_t i = 0; i < count; ++i) {
        text += (i == 0 ? "" : ",") + std::to_string(numbers[i]);
    }
    return text + "]";
}

// Negative stands for "not counted" and becomes null; 0 is a real count and stays 0.
std::string Number(std::int64_t n) { return n < 0 ? std::string("null") : std::to_string(n); }

// Arguments fill the placeholders by position, so a new member needs its place in both the format
// string and the argument list. The wal and journal sizes depend on their has_ flags: an empty log
// that is present gives 0, an absent one null.
std::string HeaderJson(dbsalvage* db, const dbsalvage_info& info) {
    return fmt::format(
        ",\"file_size\":{},\"page_size\":{},\"text_encoding\":\"{}\",\"page_count\":{},"
        "\"header_page_count\":{},\"freelist_first_trunk\":{},\"freelist_trunk_count\":{},"
        "\"freelist_page_count\":{},\"journal_mode\":\"{}\",\"auto_vacuum\":\"{}\","
        "\"write_version\":{},\"read_version\":{},\"reserved_bytes\":{},\"schema_format\":{},"
        "\"user_version\":{},\"application_id\":{},\"sqlite_version\":{},\"tables\":{},"
        "\"wal\":{},\"journal\":{}",
        info.file_size, info.page_size, EncodingName(info.text_encoding), info.page_count,
        info.header_page_count, info.freelist_first_trunk, info.freelist_trunk_count,
        info.freelist_page_count, info.journal_mode, AutoVacuumName(info.auto_vacuum),
        info.write_version, info.read_version, info.reserved_bytes, info.schema_format,
        info.user_version, info.application_id, info.sqlite_version, dbsalvage_table_count(db),
        info.has_wal != 0 ? std::to_string(info.wal_size) : "null",
        info.has_journal != 0 ? std::to_string(info.journal_size) : "null");
}

// An unmeasured space is written as null, because its zero-initialised fields would otherwise read
// as a file with no free space.
std::string ContentsJson(const Contents& contents) {
    const dbsalvage_space& space = contents.space;
    std::string json = ",\"free_space\":";
    json +=
        !contents.measured
            ? std::string("null")
            : fmt::format(
                  "{{\"btree_pages\":{},\"freeblock_bytes\":{},\"gap_bytes\":{},"
                  "\"fragment_bytes\":{},\"freelist_pages\":{},\"orphan_pages\":{},"
                  "\"free_bytes\":{}}}",
                  space.btree_pages, space.freeblock_bytes, space.gap_bytes, space.fragment_bytes,
                  space.freelist_pages, space.orphan_pages, space.free_bytes);
    // Live rows form one object keyed by table name, with null for a table that was not counted:
    // {"a":3,"b":null}.
    json += ",\"live_rows\":{";
    for (std::size_t i = 0; i < contents.liveRows.size(); ++i) {
        const auto& [name, rows] = contents.liveRows[i];
        json += (i == 0 ? "" : ",") + JsonString(ToUtf8(name, TextEncoding::Utf8)) + ":" +
                (rows < 0 ? std::string("null") : std::to_string(rows));
    }
    return json + "}";
}

// Depends on wal_path, not on has_wal as the header's "wal" size does, so the two members are
// decided separately. The distinct pages are listed in either case; `frames` only adds the full
// list of images.
std::string WalJson(const dbsalvage_info& info, const std::vector<dbsalvage_image>& images,
                    bool frames) {
    if (info.wal_path == nullptr) return ",\"wal_read\":null";
    std::string json =
        ",\"wal_read\":{\"path\":" + JsonString(info.wal_path, true) +
        ",\"status\":" + Nullable(info.wal_status) +
        fmt::format(
            ",\"page_size\":{},\"checkpoint\":{},\"frames\":{},"
            "\"committed\":{},\"uncommitted\":{},\"stale\":{},"
            "\"invalid\":{},\"transactions\":{}",
            info.wal_page_size, info.wal_checkpoint, info.wal_frames, info.wal_committed,
            info.wal_uncommitted, info.wal_stale, info.wal_invalid, info.wal_transactions) +
        ",\"pages\":" + NumberList(Pages(images, DBSALVAGE_IMAGE_WAL));
    if (frames) json += ",\"frame_list\":" + FramesJson(images, DBSALVAGE_IMAGE_WAL);
    return json + "}";
}

std::string JournalJson(const dbsalvage_info& info, const std::vector<dbsalvage_image>& images,
                        bool frames) {
    if (info.journal_path == nullptr) return ",\"journal_read\":null";
    // A null and an empty super-journal name both mean there is none, and both are written as
    // null.
    const bool hasSuper = info.journal_super != nullptr && info.journal_super[0] != '\0';
    std::string json =
        ",\"journal_read\":{\"path\":" + JsonString(info.journal_path, true) +
        ",\"status\":" + Nullable(info.journal_status) +
        fmt::format(
            ",\"records\":{},\"stated\":{},\"initial_pages\":{},\"hot\":{}", info.journal_records,
            info.journal_stated < 0 ? std::string("null") : std::to_string(info.journal_stated),
            info.journal_initial_pages, info.journal_hot != 0 ? "true" : "false") +
        ",\"super_journal\":" +
        (hasSuper ? JsonString(info.journal_super, true) : std::string("null")) +
        ",\"pages\":" + NumberList(Pages(images, DBSALVAGE_IMAGE_JOURNAL));
    // Journal records have the same shape as log frames, since FrameJson writes both, but are
    // listed under "record_list".
    if (frames) json += ",\"record_list\":" + FramesJson(images, DBSALVAGE_IMAGE_JOURNAL);
    return json + "}";
}

}  // namespace

// The order of the tests matters: a table with both flags counts as virtual. Recovery in
// cli/Describe.cpp tests in the same order and must stay in step.
std::string TableKind(const dbsalvage_table& table) {
    if ((table.flags & DBSALVAGE_TABLE_VIRTUAL) != 0) return "virtual";
    if ((table.flags & DBSALVAGE_TABLE_WITHOUT_ROWID) != 0) return "without rowid";
    return "table";
}

// Both the array and a single entry may be null, and either gives "", so callers can build a
// string from the result unchecked. `column` is not checked and must be below column_count. The
// pointer may belong to the table, so it should not be kept longer than the table.
const char* Affinity(const dbsalvage_table& table, std::uint32_t column) {
    return table.column_affinities != nullptr && table.column_affinities[column] != nullptr
               ? table.column_affinities[column]
               : "";
}

// The profile whose signature search runs for the table, or nothing: the generic search alone.
std::optional<std::string> Profile(const dbsalvage_table& table) {
    // A null parser is treated as "generic", so callers need only ask whether the result holds a
    // value.
    const std::string parser = table.parser != nullptr ? table.parser : "generic";
    if (parser == "generic") return std::nullopt;
    return parser;
}

// The set both removes repeats and sorts: images of pages 5, 2 and 5 give 2, 5.
std::vector<std::int64_t> Pages(const std::vector<dbsalvage_image>& images, int image) {
    std::set<std::int64_t> pages;
    for (const dbsalvage_image& one : images) {
        if (one.image == image) pages.insert(one.page);
    }
    return {pages.begin(), pages.end()};
}

// Copies the image structs in index order, log and journal images together; Pages and FramesJson
// later pick out one file by the `image` member.
std::vector<dbsalvage_image> ImagesOf(const dbsalvage* db) {
    std::vector<dbsalvage_image> images;
    for (std::uint32_t i = 0; i < dbsalvage_image_count(db); ++i) {
        images.push_back(*dbsalvage_image_at(db, i));
    }
    return images;
}

// Values other than 1 and 2 give "none", including ones outside the known modes.
const char* AutoVacuumName(std::int32_t mode) {
    return mode == 1 ? "full" : mode == 2 ? "incremental" : "none";
}

// A failed space measurement does not stop the row counts. Names are copied into strings, and a
// negative row count is kept as it is for ContentsJson to turn into null.
Contents ReadContents(dbsalvage* db) {
    Contents contents;
    contents.measured = dbsalvage_get_space(db, &contents.space) == DBSALVAGE_OK;
    for (std::uint32_t i = 0; i < dbsalvage_table_count(db); ++i) {
        const dbsalvage_table* table = dbsalvage_table_at(db, i);
        contents.liveRows.emplace_back(table->name, dbsalvage_table_live_rows(db, table));
    }
    return contents;
}

std::string TableJson(const dbsalvage_table& table, std::int64_t pages, std::int64_t liveRows) {
    std::string line = "{\"name\":" + JsonString(ToUtf8(table.name, TextEncoding::Utf8));
    const std::optional<std::string> profile = Profile(table);
    line += fmt::format(",\"kind\":\"{}\",\"root_page\":{},\"pages\":{},\"live_rows\":{}",
                        TableKind(table), table.root_page, pages, Number(liveRows));
    line += fmt::format(",\"parser\":\"{}\",\"profile\":{}", table.parser,
                        profile ? JsonString(*profile) : "null");
    line += fmt::format(",\"live_view_only\":{}",
                        (table.flags & DBSALVAGE_TABLE_LIVE_VIEW_ONLY) != 0 ? "true" : "false");
    line += ",\"columns\":[";
    for (std::uint32_t i = 0; i < table.column_count; ++i) {
        const dbsalvage_column& column = table.columns[i];
        // The std::string is needed: the conditional yields a plain character pointer, and two
        // such pointers cannot be joined with +. The primary key is written as its number, where
        // the text output only marks it.
        line += (i == 0 ? "" : ",") + std::string("{\"name\":") +
                JsonString(ToUtf8(column.name, TextEncoding::Utf8)) +
                ",\"type\":" + JsonString(ToUtf8(column.declared_type, TextEncoding::Utf8)) +
                fmt::format(",\"affinity\":\"{}\",\"primary_key\":{}}}", Affinity(table, i),
                            column.primary_key);
    }
    // The fields have their own count and arrays, so this list may differ in length from the
    // columns.
    line += "],\"fields\":[";
    for (std::uint32_t i = 0; i < table.field_count; ++i) {
        line += (i == 0 ? "" : ",") + std::string("{\"name\":") +
                JsonString(ToUtf8(table.field_names[i], TextEncoding::Utf8)) +
                ",\"type\":" + JsonString(table.field_types[i]) + "}";
    }
    return line + "]}";
}

// `images` and `contents` must come from the same `db`, as nothing here checks that they match.
// `info` refers to data reached through the handle, so the handle must stay open throughout.
std::string InfoJson(dbsalvage* db, const std::vector<dbsalvage_image>& images, bool frames,
                     const Contents& contents) {
    const dbsalvage_info& info = *dbsalvage_get_info(db);
    std::string line = "{\"path\":" + JsonString(info.path, true) + HeaderJson(db, info);
    line += ContentsJson(contents);
    line += ",\"live_view\":" + Nullable(info.live_view);
    line += WalJson(info, images, frames) + JournalJson(info, images, frames);
    // May add nothing at all. The commas still hold, because the next member brings its own.
    line += CipherInfoJson(*dbsalvage_get_cipher_info(db));
    line += fmt::format(",\"atime_kept\":{}", info.atime_kept != 0 ? "true" : "false");
    line += ",\"warnings\":[";
    for (std::uint32_t i = 0; i < dbsalvage_warning_count(db); ++i) {
        line += (i == 0 ? "" : ",") +
                JsonString(ToUtf8(dbsalvage_warning_at(db, i), TextEncoding::Utf8));
    }
    return line + "]}";
}

// A plain database gets no "encryption" member instead of a null one, so readers must allow for
// the missing key. The three lists hold the pages, frames and records that failed the HMAC check,
// and are "[]" when none did.
std::string CipherInfoJson(const dbsalvage_cipher_info& info) {
    if (info.encrypted == 0) return "";
    return fmt::format(
        ",\"encryption\":{{\"compat\":{},\"detected\":{},\"raw_key\":{},\"kdf\":\"{}\","
        "\"kdf_iter\":{},\"page_size\":{},\"hmac\":\"{}\",\"reserved_bytes\":{},"
        "\"plaintext_header\":{},\"ignore_hmac\":{},\"hmac_failed_pages\":{},"
        "\"hmac_failed_frames\":{},\"hmac_failed_records\":{}}}",
        info.compat, info.detected != 0 ? "true" : "false", info.raw_key != 0 ? "true" : "false",
        dbsalvage_digest_name(info.kdf), info.kdf_iter, info.page_size,
        dbsalvage_digest_name(info.hmac), info.reserved_bytes, info.plaintext_header,
        info.ignore_hmac != 0 ? "true" : "false",
        List(info.hmac_failed_pages, info.hmac_failed_page_count),
        List(info.hmac_failed_frames, info.hmac_failed_frame_count),
        List(info.hmac_failed_records, info.hmac_failed_record_count));
}

}  // namespace cli
