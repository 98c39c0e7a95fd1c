/*
 * Runs the salvage library over one database file and keeps what it reports in a StreamRun that
 * outlives the library handle. RunStream opens the file, applies the options, and passes a
 * Collector as the callback context. During dbsalvage_run the callbacks append rows, progress and
 * table events to that run through the Collector. SameRow and Describe then work on the kept rows
 * alone, matching one against a DeletedRecord or printing it.
 */
#include "tests/support/StreamRows.h"

#include <sstream>

namespace {

// Both pointers refer to objects owned by RunStream's caller or its stack frame, so a Collector is
// usable only while dbsalvage_run is executing.
struct Collector {
    const StreamOptions* options;
    StreamRun* run;
};

// Copies the values into owned strings. A null data pointer leaves bytes without a value, while a
// non-null pointer of length 0 gives an empty string, so SameRow can tell the two apart.
void KeepValues(const dbsalvage_value* values, std::uint32_t count,
                std::vector<StreamValue>& kept) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const dbsalvage_value& v = values[i];
        StreamValue value;
        if (v.data != nullptr) {
            value.bytes = std::string(reinterpret_cast<const char*>(v.data), v.length);
        }
        value.serialType = v.serial_type;
        value.flags = v.flags;
        kept.push_back(std::move(value));
    }
}

int OnRow(void* context, const dbsalvage_row* row) {
    auto& c = *static_cast<Collector*>(context);
    StreamRow kept;
    kept.table = row->table != nullptr && row->table->name != nullptr ? row->table->name : "";
    kept.tableFlags = row->table != nullptr ? row->table->flags : 0;
    kept.parser = row->parser != nullptr ? row->parser : "";
    kept.rowid = row->rowid;
    kept.rowidStatus = row->rowid_status;
    kept.region = row->region;
    kept.header = row->header;
    kept.attribution = row->attribution;
    kept.page = row->page;
    kept.offset = row->offset;
    kept.flags = row->flags;
    KeepValues(row->values, row->value_count, kept.values);
    // Each reading gets its own list of values, built in place by the same copying as the row's
    // main values.
    for (std::uint32_t r = 0; r < row->reading_count; ++r) {
        kept.readings.emplace_back();
        KeepValues(row->readings[r].values, row->readings[r].value_count, kept.readings.back());
    }
    for (std::uint32_t i = 0; i < row->place_count; ++i) kept.places.push_back(row->places[i]);
    kept.certainty = row->certainty;
    kept.reasons = row->reasons != nullptr ? row->reasons : "";
    kept.candidates = row->candidates != nullptr ? row->candidates : "";
    // The live-row fields are copied only when a flag says they apply; otherwise they keep
    // StreamRow's defaults.
    if ((row->flags & DBSALVAGE_ROW_SAME_AS_LIVE) != 0) kept.sameAsLive = row->same_as_live;
    if ((row->flags & (DBSALVAGE_ROW_OLDER_VERSION | DBSALVAGE_ROW_LIVE_COPY)) != 0) {
        kept.liveRowid = row->live_rowid;
    }
    c.run->rows.push_back(std::move(kept));
    // The row is stored before the limit is tested, so the row that reaches it is kept: with
    // stopAfterRows 3, the first two calls return 0 and the third returns 1. A limit of 0 means no
    // limit.
    const std::size_t limit = c.options->stopAfterRows;
    return limit != 0 && c.run->rows.size() >= limit ? 1 : 0;
}

int OnProgress(void* context, const dbsalvage_progress* progress) {
    auto& c = *static_cast<Collector*>(context);
    dbsalvage_progress kept = *progress;
    // The copy is shallow, so the borrowed table pointer is cleared rather than kept past the
    // callback.
    kept.table = nullptr;
    c.run->progress.push_back(kept);
    // Overwritten at each report, so the last one's figure remains.
    c.run->heldBack = progress->rows_held_back;
    return 0;
}

int OnTableBegin(void* context, const dbsalvage_table* table) {
    static_cast<Collector*>(context)->run->tablesBegun.emplace_back(table->name);
    return 0;
}

int OnTableEnd(void* context, const dbsalvage_table*, std::uint64_t rows) {
    static_cast<Collector*>(context)->run->tableRows.push_back(rows);
    return 0;
}

}  // namespace

StreamRun RunStream(const std::string& path, const StreamOptions& options) {
    StreamRun run;
    dbsalvage* db = dbsalvage_open_with_cipher(path.c_str(), nullptr, nullptr, options.cipher);
    run.openCode = dbsalvage_errcode(db);
    run.message = dbsalvage_errmsg(db);
    if (run.openCode == DBSALVAGE_OK) {
        const dbsalvage_info* info = dbsalvage_get_info(db);
        // A value outside 1 to 3 leaves the run's default encoding in place.
        if (info != nullptr && info->text_encoding >= 1 && info->text_encoding <= 3) {
            run.encoding = info->text_encoding;
        }
        if (info != nullptr) {
            run.pageCount = info->page_count;
            run.pageSize = info->page_size;
        }
        if (options.mapPages) run.pageMapLength = dbsalvage_page_map(db, nullptr, 0);
        for (const std::string& table : options.tables) dbsalvage_add_table(db, table.c_str());
        dbsalvage_set_option(db, DBSALVAGE_OPTION_RESTRICTED, options.restricted ? 1 : 0);
        dbsalvage_set_option(db, DBSALVAGE_OPTION_FREELIST, options.freelist ? 1 : 0);
        if (options.extended) {
            run.optionCode = dbsalvage_set_option(db, DBSALVAGE_OPTION_EXTENDED, 1);
        }
        // From here an option is set only while optionCode is still OK, so the code of the first
        // recorded failure is not overwritten by a later success.
        if (options.threads != 1 && run.optionCode == DBSALVAGE_OK) {
            run.optionCode = dbsalvage_set_option(db, DBSALVAGE_OPTION_THREADS, options.threads);
        }
        if (options.certainty != 0 && run.optionCode == DBSALVAGE_OK) {
            run.optionCode =
                dbsalvage_set_option(db, DBSALVAGE_OPTION_CERTAINTY, options.certainty);
        }
        // After a recorded option failure the run is not started: runCode keeps its default and
        // message holds the option's error.
        if (run.optionCode != DBSALVAGE_OK) {
            run.message = dbsalvage_errmsg(db);
        } else {
            Collector collector{&options, &run};
            dbsalvage_callbacks callbacks{};
            callbacks.row = OnRow;
            callbacks.progress = OnProgress;
            callbacks.table_begin = OnTableBegin;
            callbacks.table_end = OnTableEnd;
            dbsalvage_set_callbacks(db, &callbacks, &collector);
            run.runCode = dbsalvage_run(db);
            run.message = dbsalvage_errmsg(db);
        }
    }
    // Read after a failed open as well as after a run, and copied before dbsalvage_close ends the
    // handle's life.
    for (std::uint32_t i = 0; i < dbsalvage_warning_count(db); ++i) {
        run.warnings.emplace_back(dbsalvage_warning_at(db, i));
    }
    dbsalvage_close(db);
    return run;
}

// Compares value count, presence and exact bytes in column order; serial types and flags are not
// compared.
bool SameRow(const StreamRow& row, const DeletedRecord& record) {
    if (row.values.size() != record.fields.size()) return false;
    for (std::size_t i = 0; i < row.values.size(); ++i) {
        const RecordField* field = record.fields[i];
        const std::optional<std::string>& bytes = row.values[i].bytes;
        if ((field->data != nullptr) != bytes.has_value()) return false;
        if (bytes && std::string(reinterpret_cast<const char*>(field->data),
                                 static_cast<std::size_t>(field->length)) != *bytes) {
            return false;
        }
    }
    // A row without a rowid must carry 0, and the record's rowid is then not consulted. Otherwise
    // only the low 32 bits count, read as signed: 4294967297 matches a record rowid of 1, and
    // 4294967295 matches -1.
    if (row.rowidStatus == DBSALVAGE_ROWID_NONE) return row.rowid == 0;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(row.rowid)) == record.rowid;
}

std::string Describe(const StreamRow& row) {
    std::ostringstream out;
    out << row.table << " rowid " << row.rowid << " ("
        << dbsalvage_rowid_status_name(row.rowidStatus) << ") " << dbsalvage_region_name(row.region)
        << " page " << row.page << " offset " << row.offset << " " << row.parser << " [";
    for (const StreamValue& value : row.values) {
        // A value without bytes prints as "-"; others are written raw, whatever their type.
        out << " " << value.serialType << ":" << (value.bytes ? *value.bytes : "-");
    }
    out << " ]";
    return out.str();
}
