#include "python/Describe.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cli/Text.h"

namespace py = pybind11;

namespace pymodule {

namespace {

py::str Shown(const char* text) {
    return py::str(cli::ToUtf8(text != nullptr ? text : "", cli::TextEncoding::Utf8));
}

// A file name as Python decodes one (os.fsdecode).
py::object PathText(const char* path) {
    if (path == nullptr) return py::none();
    PyObject* text =
        PyUnicode_DecodeFSDefaultAndSize(path, static_cast<Py_ssize_t>(std::strlen(path)));
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(text);
}

py::object TextOrNone(const char* text) {
    return text != nullptr ? py::object(Shown(text)) : py::none();
}

const char* Kind(const dbsalvage_table& table) {
    if ((table.flags & DBSALVAGE_TABLE_VIRTUAL) != 0) return "virtual";
    if ((table.flags & DBSALVAGE_TABLE_WITHOUT_ROWID) != 0) return "without rowid";
    return "table";
}

py::dict Table(const dbsalvage_table& table, std::int64_t pages) {
    py::list columns;
    for (std::uint32_t i = 0; i < table.column_count; ++i) {
        const dbsalvage_column& column = table.columns[i];
        columns.append(py::dict(py::arg("name") = Shown(column.name),
                                py::arg("type") = Shown(column.declared_type),
                                py::arg("primary_key") = column.primary_key));
    }
    py::list fields;
    for (std::uint32_t i = 0; i < table.field_count; ++i) {
        fields.append(py::dict(py::arg("name") = Shown(table.field_names[i]),
                               py::arg("type") = Shown(table.field_types[i])));
    }
    return py::dict(py::arg("name") = Shown(table.name), py::arg("kind") = Kind(table),
                    py::arg("root_page") = table.root_page, py::arg("pages") = pages,
                    py::arg("parser") = Shown(table.parser),
                    py::arg("freeblock_parser") = Shown(table.freeblock_parser),
                    py::arg("freelist_parser") = Shown(table.freelist_parser),
                    py::arg("live_view_only") = (table.flags & DBSALVAGE_TABLE_LIVE_VIEW_ONLY) != 0,
                    py::arg("columns") = columns, py::arg("fields") = fields);
}

std::vector<dbsalvage_image> Images(const dbsalvage* db) {
    std::vector<dbsalvage_image> images;
    for (std::uint32_t i = 0; i < dbsalvage_image_count(db); ++i) {
        images.push_back(*dbsalvage_image_at(db, i));
    }
    return images;
}

// The distinct pages the images of one file are of, in order.
py::list Pages(const std::vector<dbsalvage_image>& images, int image) {
    std::set<std::int64_t> pages;
    for (const dbsalvage_image& one : images) {
        if (one.image == image) pages.insert(one.page);
    }
    py::list list;
    for (const std::int64_t page : pages) list.append(page);
    return list;
}

py::list Frames(const std::vector<dbsalvage_image>& images, int image) {
    py::list frames;
    for (const dbsalvage_image& one : images) {
        if (one.image != image) continue;
        frames.append(py::dict(
            py::arg("number") = one.number, py::arg("page") = one.page,
            py::arg("offset") = one.offset, py::arg("state") = dbsalvage_state_name(one.state),
            py::arg("transaction") =
                one.transaction > 0 ? py::object(py::int_(one.transaction)) : py::none(),
            py::arg("commit") = one.commit != 0,
            py::arg("db_size") = one.commit != 0 ? one.db_size : 0));
    }
    return frames;
}

py::object WalRead(const dbsalvage_info& info, const std::vector<dbsalvage_image>& images) {
    if (info.wal_path == nullptr) return py::none();
    return py::dict(
        py::arg("path") = PathText(info.wal_path), py::arg("status") = TextOrNone(info.wal_status),
        py::arg("page_size") = info.wal_page_size, py::arg("checkpoint") = info.wal_checkpoint,
        py::arg("frames") = info.wal_frames, py::arg("committed") = info.wal_committed,
        py::arg("uncommitted") = info.wal_uncommitted, py::arg("stale") = info.wal_stale,
        py::arg("invalid") = info.wal_invalid, py::arg("transactions") = info.wal_transactions,
        py::arg("pages") = Pages(images, DBSALVAGE_IMAGE_WAL),
        py::arg("frame_list") = Frames(images, DBSALVAGE_IMAGE_WAL));
}

py::object JournalRead(const dbsalvage_info& info, const std::vector<dbsalvage_image>& images) {
    if (info.journal_path == nullptr) return py::none();
    const bool hasSuper = info.journal_super != nullptr && info.journal_super[0] != '\0';
    return py::dict(py::arg("path") = PathText(info.journal_path),
                    py::arg("status") = TextOrNone(info.journal_status),
                    py::arg("records") = info.journal_records,
                    py::arg("stated") = info.journal_stated < 0
                                            ? py::none()
                                            : py::object(py::int_(info.journal_stated)),
                    py::arg("initial_pages") = info.journal_initial_pages,
                    py::arg("hot") = info.journal_hot != 0,
                    py::arg("super_journal") = hasSuper ? PathText(info.journal_super) : py::none(),
                    py::arg("pages") = Pages(images, DBSALVAGE_IMAGE_JOURNAL),
                    py::arg("record_list") = Frames(images, DBSALVAGE_IMAGE_JOURNAL));
}

}  // namespace

py::list DescribeTables(dbsalvage* db) {
    const std::uint32_t count = dbsalvage_table_count(db);
    std::vector<std::int64_t> pages(count);
    {
        // Counting a table's pages walks its b-tree: file reads, which need no Python.
        const py::gil_scoped_release release;
        for (std::uint32_t i = 0; i < count; ++i) {
            pages[i] = dbsalvage_table_page_count(db, dbsalvage_table_at(db, i));
        }
    }
    py::list tables;
    for (std::uint32_t i = 0; i < count; ++i)
        tables.append(Table(*dbsalvage_table_at(db, i), pages[i]));
    return tables;
}

py::list DescribeWarnings(const dbsalvage* db) {
    py::list warnings;
    for (std::uint32_t i = 0; i < dbsalvage_warning_count(db); ++i) {
        warnings.append(Shown(dbsalvage_warning_at(db, i)));
    }
    return warnings;
}

py::dict DescribeInfo(dbsalvage* db) {
    const dbsalvage_info& info = *dbsalvage_get_info(db);
    const std::vector<dbsalvage_image> images = Images(db);
    py::dict facts;
    facts["path"] = PathText(info.path);
    facts["file_size"] = info.file_size;
    facts["page_size"] = info.page_size;
    facts["text_encoding"] = cli::EncodingName(info.text_encoding);
    facts["page_count"] = info.page_count;
    facts["header_page_count"] = info.header_page_count;
    facts["freelist_first_trunk"] = info.freelist_first_trunk;
    facts["freelist_trunk_count"] = info.freelist_trunk_count;
    facts["freelist_page_count"] = info.freelist_page_count;
    facts["journal_mode"] = TextOrNone(info.journal_mode);
    facts["write_version"] = info.write_version;
    facts["read_version"] = info.read_version;
    facts["reserved_bytes"] = info.reserved_bytes;
    facts["schema_format"] = info.schema_format;
    facts["user_version"] = info.user_version;
    facts["application_id"] = info.application_id;
    facts["sqlite_version"] = info.sqlite_version;
    facts["tables"] = dbsalvage_table_count(db);
    facts["wal"] = info.has_wal != 0 ? py::object(py::int_(info.wal_size)) : py::none();
    facts["journal"] = info.has_journal != 0 ? py::object(py::int_(info.journal_size)) : py::none();
    facts["live_view"] = TextOrNone(info.live_view);
    facts["atime_kept"] = info.atime_kept != 0;
    facts["wal_read"] = WalRead(info, images);
    facts["journal_read"] = JournalRead(info, images);
    // How an encrypted database was decrypted, with the names of `info --json`; never the key.
    if (const dbsalvage_cipher_info* cipher = dbsalvage_get_cipher_info(db);
        cipher != nullptr && cipher->encrypted != 0) {
        const auto list = [](const std::int64_t* numbers, std::uint32_t count) {
            py::list out;
            for (std::uint32_t i = 0; i < count; ++i) out.append(numbers[i]);
            return out;
        };
        py::dict encryption;
        encryption["compat"] = cipher->compat;
        encryption["detected"] = cipher->detected != 0;
        encryption["raw_key"] = cipher->raw_key != 0;
        encryption["kdf"] = dbsalvage_digest_name(cipher->kdf);
        encryption["kdf_iter"] = cipher->kdf_iter;
        encryption["page_size"] = cipher->page_size;
        encryption["hmac"] = dbsalvage_digest_name(cipher->hmac);
        encryption["reserved_bytes"] = cipher->reserved_bytes;
        encryption["plaintext_header"] = cipher->plaintext_header;
        encryption["ignore_hmac"] = cipher->ignore_hmac != 0;
        encryption["hmac_failed_pages"] =
            list(cipher->hmac_failed_pages, cipher->hmac_failed_page_count);
        encryption["hmac_failed_frames"] =
            list(cipher->hmac_failed_frames, cipher->hmac_failed_frame_count);
        encryption["hmac_failed_records"] =
            list(cipher->hmac_failed_records, cipher->hmac_failed_record_count);
        facts["encryption"] = encryption;
    }
    facts["warnings"] = DescribeWarnings(db);
    return facts;
}

}  // namespace pymodule
