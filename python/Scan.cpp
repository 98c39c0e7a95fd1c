/*
 * Runs one recovery on a worker thread and hands its rows to a reader through a bounded queue. A
 * handle from OpenHandle passes to a Scan, which closes it; Configure must come before Start,
 * since the run uses what it set. On the worker, the library calls back per table and row, and
 * each callback copies what it gets and answers nonzero to end the run. The table copies, the
 * scanned list and the copy failure have no lock, so other threads may read the list only after
 * Join.
 */
#include "python/Scan.h"

#include <string.h>

#include <new>
#include <utility>

namespace pymodule {

// explicit_bzero is used because a plain memset just before the strings are freed could be dropped
// as a dead store.
CipherSettings::~CipherSettings() {
    explicit_bzero(key.data(), key.size());
    if (salt) explicit_bzero(salt->data(), salt->size());
}

dbsalvage* OpenHandle(const std::string& path, const std::optional<std::string>& wal,
                      const std::optional<std::string>& journal, const CipherSettings* cipher,
                      Failure* failure) {
    dbsalvage_cipher settings{};
    // The settings only borrow pointers into `cipher`, so its strings must stay alive and
    // unchanged through the open call.
    if (cipher != nullptr) {
        settings.key = reinterpret_cast<const unsigned char*>(cipher->key.data());
        settings.key_length = static_cast<std::uint32_t>(cipher->key.size());
        settings.raw_key = cipher->raw ? 1 : 0;
        settings.salt =
            cipher->salt ? reinterpret_cast<const unsigned char*>(cipher->salt->data()) : nullptr;
        settings.compat = cipher->compat;
        settings.kdf_iter = cipher->kdfIter;
        settings.page_size = cipher->pageSize;
        settings.hmac = cipher->hmac;
        settings.kdf = cipher->kdf;
        settings.plaintext_header = cipher->plaintextHeader;
        settings.ignore_hmac = cipher->ignoreHmac ? 1 : 0;
    }
    // An unset optional becomes a null pointer and a set one passes its own text, which keeps the
    // two cases apart for the library.
    dbsalvage* db = dbsalvage_open_with_cipher(path.c_str(), wal ? wal->c_str() : nullptr,
                                               journal ? journal->c_str() : nullptr,
                                               cipher != nullptr ? &settings : nullptr);
    if (db == nullptr) {
        *failure = {DBSALVAGE_NOMEM, "out of memory"};
        return nullptr;
    }
    // A handle can come back non-null and still carry an error. Its code and message are copied
    // out before the close, while the handle still exists.
    if (dbsalvage_errcode(db) != DBSALVAGE_OK) {
        *failure = {dbsalvage_errcode(db), dbsalvage_errmsg(db)};
        dbsalvage_close(db);
        return nullptr;
    }
    return db;
}

Scan::~Scan() {
    // The worker uses the handle until it is joined, so the close has to come after Stop.
    Stop();
    dbsalvage_close(db_);
}

bool Scan::Configure(const ScanOptions& options, Failure* failure) {
    // The first refusal ends the configuration; tables and options accepted before it stay set on
    // the handle.
    auto refused = [&](int code) {
        *failure = {code, dbsalvage_errmsg(db_)};
        return false;
    };
    for (const std::string& name : options.tables) {
        if (const int code = dbsalvage_add_table(db_, name.c_str()); code != DBSALVAGE_OK) {
            return refused(code);
        }
    }
    const std::pair<int, std::int64_t> settings[] = {
        {DBSALVAGE_OPTION_RESTRICTED, options.restricted ? 1 : 0},
        {DBSALVAGE_OPTION_FREELIST, options.freelist ? 1 : 0},
        {DBSALVAGE_OPTION_EXTENDED, options.extended ? 1 : 0},
        {DBSALVAGE_OPTION_LIVE_COPIES, options.liveCopies ? 1 : 0},
        {DBSALVAGE_OPTION_THREADS, options.threads},
        {DBSALVAGE_OPTION_CERTAINTY, options.certainty},
    };
    for (const auto& [option, value] : settings) {
        if (const int code = dbsalvage_set_option(db_, option, value); code != DBSALVAGE_OK) {
            return refused(code);
        }
    }
    return true;
}

void Scan::Start() {
    // started() stays true after a join, so a second call never replaces the thread; assigning
    // over a joinable std::thread would terminate the process.
    if (started()) return;
    worker_ = std::thread([this] { Run(); });
}

void Scan::Stop() {
    // Abandoning comes first because the worker may be asleep in Push on a full queue. Without
    // that wake-up it might never return to the library to see the stop, and Join would wait
    // forever.
    queue_.Abandon();
    dbsalvage_stop(db_);
    Join();
}

void Scan::Join() {
    if (!worker_.joinable()) return;
    worker_.join();
    joined_ = true;
}

int Scan::textEncoding() const {
    const dbsalvage_info* info = dbsalvage_get_info(db_);
    return info != nullptr ? info->text_encoding : 0;
}

std::shared_ptr<const cli::TableData> Scan::TableOf(const dbsalvage_table* table) {
    // The map is keyed by the library's table pointer. If the copy throws, the null entry stays
    // behind and the next call for that table tries again.
    auto& copy = tables_[table];
    if (copy == nullptr) copy = std::make_shared<const cli::TableData>(cli::CopyTable(*table));
    return copy;
}

int Scan::CopyFailed() noexcept {
    // The bare throw rethrows the exception being handled, so this may be called only from inside
    // a catch block; elsewhere it would terminate.
    try {
        throw;
    } catch (const std::bad_alloc&) {
        copyFailure_ = DBSALVAGE_NOMEM;
    } catch (...) {
        copyFailure_ = DBSALVAGE_ERROR;
    }
    return 1;
}

int Scan::OnTableBegin(void* context, const dbsalvage_table* table) {
    auto* scan = static_cast<Scan*>(context);
    try {
        scan->scanned_.push_back({scan->TableOf(table), 0});
        return scan->queue_.abandoned() ? 1 : 0;
    } catch (...) {
        return scan->CopyFailed();
    }
}

int Scan::OnRow(void* context, const dbsalvage_row* row) {
    auto* scan = static_cast<Scan*>(context);
    try {
        // Push can block here, which is how a slow reader holds back the scan itself.
        return scan->queue_.Push({scan->TableOf(row->table), cli::CopyRow(*row)}) ? 0 : 1;
    } catch (...) {
        return scan->CopyFailed();
    }
}

int Scan::OnTableEnd(void* context, const dbsalvage_table*, std::uint64_t rows) {
    auto* scan = static_cast<Scan*>(context);
    // The count goes to the last table begun, which relies on a table's end arriving before the
    // next table's begin.
    if (!scan->scanned_.empty()) scan->scanned_.back().rows = rows;
    return scan->queue_.abandoned() ? 1 : 0;
}

// Every branch ends in Finish, so a reader waiting on the queue learns that the run is over.
void Scan::Run() {
    dbsalvage_callbacks callbacks{};
    callbacks.table_begin = OnTableBegin;
    callbacks.row = OnRow;
    callbacks.table_end = OnTableEnd;
    dbsalvage_set_callbacks(db_, &callbacks, this);
    const int code = dbsalvage_run(db_);
    // A row that could not be copied stopped the run: that is no interruption but a failure.
    if (copyFailure_ == DBSALVAGE_NOMEM) {
        queue_.Finish(copyFailure_, "out of memory");
    } else if (copyFailure_ != DBSALVAGE_OK) {
        queue_.Finish(copyFailure_, "a recovered row could not be copied");
    } else {
        queue_.Finish(code, dbsalvage_errmsg(db_));
    }
}

}  // namespace pymodule
