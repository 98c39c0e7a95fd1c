// The native part of the Python package `dbsalvage` (python/dbsalvage/__init__.py is the public
// face): a scan iterator over the streaming interface, and the tables and facts of a file.
//
// A scan runs on a thread of its own without the interpreter's lock; the iterator waits for its
// rows with the lock released, in short slices, and between them lets Python run its signal
// handlers, so Ctrl-C raises KeyboardInterrupt while the scan is busy between rows. Closing the
// iterator (or an exception out of it) stops the scan and waits for its thread.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <deque>
#include <log4cpp/Category.hh>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbsalvage_stream.h"
#include "python/Describe.h"
#include "python/RowObjects.h"
#include "python/Scan.h"

namespace py = pybind11;

namespace pymodule {

namespace {

// Rows (and bytes of them) the scanning thread may be ahead of Python.
constexpr std::size_t kQueueRows = 4096;
constexpr std::size_t kQueueBytes = 16u << 20;
// How long the iterator waits for rows before it lets Python look for signals.
constexpr std::chrono::milliseconds kSignalCheck{50};

const char* KindOf(int code) {
    switch (code) {
        case DBSALVAGE_CANTOPEN:
            return "cantopen";
        case DBSALVAGE_NOTADB:
            return "notadb";
        case DBSALVAGE_NOTFOUND:
            return "notfound";
        case DBSALVAGE_MISUSE:
            return "misuse";
        case DBSALVAGE_NOMEM:
            return "nomem";
        case DBSALVAGE_INTERRUPTED:
            return "interrupted";
        case DBSALVAGE_WRONGKEY:
            return "wrongkey";
        default:
            return "error";
    }
}

// Raises the Python exception for a failure on `file` (dbsalvage._errors makes it).
[[noreturn]] void Raise(const Failure& failure, const py::str& file) {
    const py::object error = py::module_::import("dbsalvage._errors")
                                 .attr("error_for")(KindOf(failure.code), file, failure.message);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

std::optional<std::string> Side(const std::optional<py::bytes>& path) {
    if (!path) return std::nullopt;
    return std::string(*path);
}

// The key and cipher parameters that dbsalvage._options.cipher_settings gathered: None, or a
// dict of the names below.
std::unique_ptr<CipherSettings> CipherOf(const py::object& cipher) {
    if (cipher.is_none()) return nullptr;
    const py::dict settings = cipher.cast<py::dict>();
    auto cipherSettings = std::make_unique<CipherSettings>();
    CipherSettings& out = *cipherSettings;
    out.key = settings["key"].cast<std::string>();
    out.raw = settings["raw"].cast<bool>();
    if (!settings["salt"].is_none()) out.salt = settings["salt"].cast<std::string>();
    out.compat = settings["compat"].cast<int>();
    out.kdfIter = settings["kdf_iter"].cast<int>();
    out.pageSize = settings["page_size"].cast<int>();
    out.hmac = settings["hmac"].cast<int>();
    out.kdf = settings["kdf"].cast<int>();
    out.plaintextHeader = settings["plaintext_header"].cast<int>();
    out.ignoreHmac = settings["ignore_hmac"].cast<bool>();
    return cipherSettings;
}

// Opens the database with the interpreter's lock released: opening reads the schema and may
// make the live view, copying the database and its log (or decrypting them first).
dbsalvage* Open(const py::bytes& path, const py::str& file, const std::optional<py::bytes>& wal,
                const std::optional<py::bytes>& journal, const py::object& cipher) {
    const std::string pathBytes = path;
    const std::optional<std::string> walBytes = Side(wal);
    const std::optional<std::string> journalBytes = Side(journal);
    const std::unique_ptr<CipherSettings> settings = CipherOf(cipher);
    Failure failure;
    dbsalvage* db = nullptr;
    {
        const py::gil_scoped_release release;
        db = OpenHandle(pathBytes, walBytes, journalBytes, settings.get(), &failure);
    }
    if (db == nullptr) Raise(failure, file);
    return db;
}

// Closes a handle whatever leaves the scope.
struct Handle {
    dbsalvage* db;
    ~Handle() { dbsalvage_close(db); }
};

class Iterator {
public:
    Iterator(const py::bytes& path, const py::str& file, const std::vector<py::bytes>& tables,
             bool extended, bool restricted, bool freelist, bool liveCopies, int threads,
             int certainty, const std::optional<py::bytes>& wal,
             const std::optional<py::bytes>& journal, const py::object& cipher, bool raw,
             py::object rowType, py::object placeType, py::object timeType)
        : file_(file) {
        ScanOptions options;
        for (const py::bytes& table : tables) options.tables.emplace_back(table);
        options.extended = extended;
        options.restricted = restricted;
        options.freelist = freelist;
        options.liveCopies = liveCopies;
        options.threads = threads;
        options.certainty = certainty;
        scan_ =
            std::make_unique<Scan>(Open(path, file, wal, journal, cipher), kQueueRows, kQueueBytes);
        Failure failure;
        if (!scan_->Configure(options, &failure)) Raise(failure, file_);
        rows_.emplace(std::move(rowType), std::move(placeType), std::move(timeType), file_,
                      scan_->textEncoding(), raw);
    }

    ~Iterator() {
        const py::gil_scoped_release release;
        scan_.reset();
    }

    py::object Next() {
        if (busy_) throw std::runtime_error("the scan is already being read by another thread");
        busy_ = true;
        struct Free {
            bool& busy;
            ~Free() { busy = false; }
        } free{busy_};
        for (;;) {
            if (!pending_.empty()) {
                const QueuedRow row = std::move(pending_.front());
                pending_.pop_front();
                return rows_->Make(row);
            }
            if (failure_) {
                const Failure failure = *failure_;
                failure_.reset();
                Raise(failure, file_);
            }
            if (scan_ == nullptr) throw py::stop_iteration();
            scan_->Start();
            RowQueue::Taken taken;
            {
                const py::gil_scoped_release release;
                taken = scan_->queue().Take(pending_, kSignalCheck);
            }
            if (taken == RowQueue::Taken::Waited && PyErr_CheckSignals() != 0) {
                py::error_already_set interrupt;  // KeyboardInterrupt, or what a handler raised
                Stop();
                throw interrupt;
            }
            if (taken == RowQueue::Taken::Finished) Finish();
        }
    }

    // Stops the scan, waits for its thread and closes the handle; rows not yet handed out are
    // dropped. Idempotent.
    void Close() {
        if (busy_) throw std::runtime_error("the scan is being read by another thread");
        Stop();
    }

    // (name, fields, rows, columns) of each table whose scan began, once the run has ended.
    py::list Scanned() {
        py::list tables;
        for (const Scan::Scanned& one : scanned_)
            tables.append(rows_->Describe(one.table, one.rows));
        return tables;
    }

private:
    void Stop() {
        pending_.clear();
        failure_.reset();
        const py::gil_scoped_release release;
        scan_.reset();
    }

    // The run ended and its rows are all in pending_: they are handed out first, then the
    // failure, if it failed, is raised.
    void Finish() {
        const py::gil_scoped_release release;
        scan_->Join();
        const Failure failure{scan_->queue().code(), scan_->queue().message()};
        if (failure.code != DBSALVAGE_OK) failure_ = failure;
        scanned_ = scan_->scanned();
        scan_.reset();
    }

    py::str file_;
    std::unique_ptr<Scan> scan_;
    std::optional<RowObjects> rows_;
    std::deque<QueuedRow> pending_;
    std::optional<Failure> failure_;
    std::vector<Scan::Scanned> scanned_;
    bool busy_ = false;
};

// (the tables, the warnings) of the schema.
py::tuple Tables(const py::bytes& path, const py::str& file, const std::optional<py::bytes>& wal,
                 const std::optional<py::bytes>& journal, const py::object& cipher) {
    const Handle handle{Open(path, file, wal, journal, cipher)};
    return py::make_tuple(DescribeTables(handle.db), DescribeWarnings(handle.db));
}

py::str Info(const py::bytes& path, const py::str& file, const std::optional<py::bytes>& wal,
             const std::optional<py::bytes>& journal, const py::object& cipher) {
    const Handle handle{Open(path, file, wal, journal, cipher)};
    return DescribeInfo(handle.db);
}

}  // namespace

}  // namespace pymodule

PYBIND11_MODULE(_dbsalvage, m) {
    using pymodule::Iterator;
    m.doc() = "The native part of dbsalvage; use the package `dbsalvage` itself.";
    m.attr("version") = dbsalvage_version();

    // The library writes diagnostic lines through log4cpp's root category; like the command,
    // the module shows none but errors.
    log4cpp::Category::getRoot().setPriority(log4cpp::Priority::ERROR);

    py::class_<Iterator>(m, "Scan", "A running recovery: an iterator of rows.")
        .def(py::init<const py::bytes&, const py::str&, const std::vector<py::bytes>&, bool, bool,
                      bool, bool, int, int, const std::optional<py::bytes>&,
                      const std::optional<py::bytes>&, const py::object&, bool, py::object,
                      py::object, py::object>(),
             py::arg("path"), py::arg("file"), py::arg("tables"), py::arg("extended"),
             py::arg("restricted"), py::arg("freelist"), py::arg("live_copies"), py::arg("threads"),
             py::arg("certainty"), py::arg("wal"), py::arg("journal"), py::arg("cipher"),
             py::arg("raw"), py::arg("row_type"), py::arg("place_type"), py::arg("time_type"))
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &Iterator::Next)
        .def("close", &Iterator::Close, "Stops the scan and waits for its thread.")
        .def_property_readonly("tables", &Iterator::Scanned,
                               "(name, fields, rows, columns) of each table scanned, once the "
                               "run has ended.");
    m.def("tables", &pymodule::Tables, py::arg("path"), py::arg("file"), py::arg("wal"),
          py::arg("journal"), py::arg("cipher"));
    m.def("info", &pymodule::Info, py::arg("path"), py::arg("file"), py::arg("wal"),
          py::arg("journal"), py::arg("cipher"));
    // The DBSALVAGE_DIGEST_* code of each digest name the cipher settings take.
    py::dict digests;
    for (int code = DBSALVAGE_DIGEST_NONE; code <= DBSALVAGE_DIGEST_SHA512; ++code)
        digests[py::str(dbsalvage_digest_name(code))] = code;
    m.attr("digests") = digests;
}
