// Micro-benchmarks of the record decoders and the page searches, on pages the SQLite engine
// wrote: a freed page (a leaf of text rows, deleted in bulk and put on the freelist) and the
// cell of one row. Built only with -DDBSALVAGE_MICROBENCH=ON (Google Benchmark).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "DeletedRecord.h"
#include "format/BtreePage.h"
#include "format/DatabaseHeader.h"
#include "format/FreelistTrunk.h"
#include "parser/PagePaser.h"
#include "parser/RecordList.h"
#include "recovery/TableShape.h"
#include "recovery/extended/CellCarver.h"
#include "recovery/extended/SchemaRows.h"

namespace {

constexpr int kPageSize = 4096;

void Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error != nullptr ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

// Page images the engine wrote: a freelist leaf that was a leaf of text rows, and a live leaf.
struct Pages {
    std::vector<unsigned char> freed;
    std::vector<unsigned char> leaf;
};

const Pages& EnginePages() {
    static const Pages pages = [] {
        const std::string path =
            (std::filesystem::temp_directory_path() / "dbsalvage-microbench.db").string();
        std::filesystem::remove(path);
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        Exec(db,
             "PRAGMA page_size=4096; PRAGMA secure_delete=OFF; PRAGMA auto_vacuum=NONE;"
             "CREATE TABLE note (id INTEGER PRIMARY KEY, n INTEGER, title TEXT, body TEXT);"
             "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 2000) "
             "INSERT INTO note (n, title, body) SELECT i * 7, 'title ' || i, "
             "'the body of note ' || i || ' ' || substr(hex(randomblob(40)), 1, i % 60) FROM k;"
             "DELETE FROM note WHERE id BETWEEN 500 AND 1500;");
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA freelist_count", -1, &statement, nullptr);
        sqlite3_step(statement);
        const int freelist = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
        sqlite3_close(db);
        if (freelist < 3) throw std::runtime_error("no freed pages");

        std::FILE* file = std::fopen(path.c_str(), "rb");
        std::vector<unsigned char> bytes;
        for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<unsigned char>(c));
        std::fclose(file);
        std::filesystem::remove(path);
        Pages found;
        // A leaf from the middle of the first trunk's list.
        const DatabaseHeader header = DatabaseHeader::Read(bytes.data(), bytes.size());
        const std::size_t trunk = (header.firstTrunk - 1) * std::size_t{kPageSize};
        const FreelistTrunk listing(bytes.data() + trunk, kPageSize);
        const std::size_t leafPage = listing.Leaf(listing.leafCount() / 2);
        found.freed.assign(bytes.begin() + static_cast<long>((leafPage - 1) * kPageSize),
                           bytes.begin() + static_cast<long>(leafPage * kPageSize));
        found.leaf.assign(bytes.begin() + kPageSize, bytes.begin() + 2 * kPageSize);
        return found;
    }();
    return pages;
}

// A parser for the table note (n INTEGER, title TEXT, body TEXT) with its own result list.
class Parser : public CPagePaser {
public:
    Parser() : CPagePaser(L"", nullptr, nullptr) {
        recordList = &list_;
        pageSize = kPageSize;
        columnTypes = {"INT", "INT", "TEXT", "TEXT"};
    }
    ~Parser() override { FreeRecordList(&list_); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    void Clear() { FreeRecordList(&list_); }
    std::size_t Count() const { return list_.records.size(); }

private:
    DeletedRecordList list_;
};

// The generic gap search over a whole freed page, as the freelist scan runs it per table.
void SearchFreedPage(benchmark::State& state) {
    const Pages& pages = EnginePages();
    Parser parser;
    std::size_t rows = 0;
    for (auto _ : state) {
        parser.ParserUnallocatedSpace(pages.freed.data(), 0, kPageSize);
        rows += parser.Count();
        parser.Clear();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPageSize);
    state.counters["rows/page"] =
        static_cast<double>(rows) / static_cast<double>(state.iterations());
}
BENCHMARK(SearchFreedPage);

// One complete cell decoded by the generic decoder: the first cell of the live leaf.
void DecodeCell(benchmark::State& state) {
    const Pages& pages = EnginePages();
    Parser parser;
    const int cell = BtreePage(pages.leaf.data(), pages.leaf.size(), 0).CellPointer(0);
    for (auto _ : state) {
        int consumed = 0;
        benchmark::DoNotOptimize(parser.ParserRecord(pages.leaf.data(), cell, kPageSize - cell, 0,
                                                     1, 1, 1, 0, &consumed));
        parser.Clear();
    }
}
BENCHMARK(DecodeCell);

CellCarver Carver() {
    return CellCarver(
        kPageSize, kPageSize, [](std::int64_t, std::vector<unsigned char>&) { return false; },
        [](std::int64_t) { return false; });
}

// The extended recovery's whole-cell reading tried at every byte offset of the freed page.
void IntactCellAtEveryOffset(benchmark::State& state) {
    const Pages& pages = EnginePages();
    const CellCarver carver = Carver();
    std::size_t found = 0;
    for (auto _ : state) {
        for (std::int64_t at = 0; at < kPageSize; ++at) {
            if (carver.IntactCell(pages.freed.data(), at, kPageSize)) ++found;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPageSize);
    state.counters["cells/page"] =
        static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(IntactCellAtEveryOffset);

// The freed-cell readings, generic and as the table's row, at every offset that looks freed.
void FreedCellReadings(benchmark::State& state) {
    const Pages& pages = EnginePages();
    const CellCarver carver = Carver();
    const std::optional<TableShape> shape = ParseCreateTable(
        "CREATE TABLE note (id INTEGER PRIMARY KEY, n INTEGER, title TEXT, body TEXT)", 2);
    if (!shape) {
        state.SkipWithError("the table did not parse");
        return;
    }
    std::size_t readings = 0;
    for (auto _ : state) {
        for (std::int64_t at = 0; at + 4 < kPageSize; ++at) {
            if (!carver.LooksFreed(pages.freed.data(), at, kPageSize)) continue;
            readings += carver.FreedCell(pages.freed.data(), at, kPageSize, nullptr).size();
            readings += carver.FreedCell(pages.freed.data(), at, kPageSize, &*shape).size();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPageSize);
    state.counters["readings/page"] =
        static_cast<double>(readings) / static_cast<double>(state.iterations());
}
BENCHMARK(FreedCellReadings);

}  // namespace

BENCHMARK_MAIN();
