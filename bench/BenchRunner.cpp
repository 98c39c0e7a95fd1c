// Prints the benchmark's figures: for each benchmark database (or folder of databases) the file
// size, one plain read of every page by the library's own I/O path (the floor), the host
// interface's full scan, the streaming interface's faithful and extended scans, and
// `dbsalvage recover --format jsonl` to /dev/null with --jobs 1, 2, 4 and 8. Each measurement
// runs in a process of its own, so that its peak resident memory is its own; each scan also
// prints a checksum of every row it recovered (an order-independent sum of row hashes), so that
// a change that alters what is found shows at once.
//
//     dbsalvage_bench DATA_DIR COMMAND [--only NAME]... [--scan WHAT] [--repeat N]
//
// --only keeps one database (big.db, wal.db, phone/); --scan keeps one measurement (host,
// faithful, extended, command), in this process, for a profiler; --repeat runs each
// measurement N times and keeps the fastest, for a machine whose speed varies.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "DbFileClassFactory.h"
#include "dbsalvage_stream.h"
#include "format/DatabaseHeader.h"
#include "parser/PageFile.h"
#include "platform/WidePath.h"

extern char** environ;

namespace {

// FNV-1a over bytes, continued from `hash`.
std::uint64_t Hash(const void* data, std::size_t size, std::uint64_t hash = 14695981039346656037u) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211u;
    return hash;
}

struct Outcome {
    double seconds = 0;
    std::uint64_t rows = 0;
    std::uint64_t checksum = 0;
    std::uint64_t returned = 0;  // bytes of the values the host interface handed out
    long peakKb = 0;
    bool ok = true;
};

// A database and the write-ahead log and journal beside it, those that exist.
std::vector<std::string> WithLogs(const std::vector<std::string>& files) {
    std::vector<std::string> all;
    for (const std::string& file : files) {
        all.push_back(file);
        for (const char* suffix : {"-wal", "-journal"}) {
            if (std::filesystem::exists(file + suffix)) all.push_back(file + suffix);
        }
    }
    return all;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs `work` in a child process; it returns rows and checksum, the parent adds the time and
// the child's peak resident memory.
Outcome InChild(const std::function<Outcome()>& work) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return Outcome{0, 0, 0, 0, 0, false};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        const double start = Now();
        Outcome outcome = work();
        outcome.seconds = Now() - start;
        const ssize_t written = ::write(pipeFds[1], &outcome, sizeof outcome);
        ::_exit(written == static_cast<ssize_t>(sizeof outcome) ? 0 : 1);
    }
    ::close(pipeFds[1]);
    Outcome outcome;
    const ssize_t got = ::read(pipeFds[0], &outcome, sizeof outcome);
    ::close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    if (got != static_cast<ssize_t>(sizeof outcome) || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        outcome.ok = false;
    }
    outcome.peakKb = usage.ru_maxrss;
    return outcome;
}

// One read of every page of the files (a log or journal too) through the library's page reader.
Outcome PlainRead(const std::vector<std::string>& files) {
    Outcome outcome;
    for (const std::string& path : WithLogs(files)) {
        std::FILE* file = platform::wfopen(platform::PathBytesToWide(path), "rb");
        if (file == nullptr) continue;
        const std::int64_t size = FileSizeOf(file);
        unsigned char header[DatabaseHeader::kSize] = {};
        ReadPageBytes(file, header, sizeof header);
        const std::uint32_t stated = DatabaseHeader::Read(header, sizeof header).pageSize();
        const auto pageSize = static_cast<std::int32_t>(IsPageSize(stated) ? stated : 4096);
        PageBuffer page(pageSize);
        for (std::int64_t at = 0; at < size; at += pageSize) {
            SeekTo(file, at);
            ReadPageBytes(file, page.data, pageSize);
            outcome.checksum += page.data[at / pageSize % pageSize];
            ++outcome.rows;  // pages
        }
        std::fclose(file);
    }
    return outcome;
}

std::vector<std::string> TableNames(const std::string& path) {
    std::vector<std::string> names;
    dbsalvage* db = dbsalvage_open(path.c_str());
    if (dbsalvage_errcode(db) == DBSALVAGE_OK) {
        for (std::uint32_t i = 0; i < dbsalvage_table_count(db); ++i) {
            const dbsalvage_table* table = dbsalvage_table_at(db, i);
            if (table->flags == 0) names.emplace_back(table->name);
        }
    }
    dbsalvage_close(db);
    return names;
}

// The host interface's full scan: every table of the schema, the freelist too, every result
// read back.
Outcome HostScan(const std::vector<std::string>& files) {
    Outcome outcome;
    for (const std::string& path : files) {
        const std::vector<std::string> names = TableNames(path);
        IDbFileClass* db = CDbFileClassFactory::GetInstance(platform::PathBytesToWide(path));
        db->InitDbFile(nullptr);
        for (const std::string& name : names) db->AddTableName(name);
        db->ParserDbFile(false, true);
        for (const std::string& name : names) {
            const DeletedRecordList* list = db->GetTableRecords(name);
            if (list == nullptr) continue;
            for (std::size_t r = 0; r < list->records.size(); ++r) {
                const DeletedRecord* record = list->records[r];
                std::uint64_t hash = Hash(name.data(), name.size());
                for (std::size_t f = 0; f < record->fields.size(); ++f) {
                    const RecordField* field = record->fields[f];
                    hash = Hash(field->data, static_cast<std::size_t>(field->length), hash);
                    outcome.returned += static_cast<std::uint64_t>(field->length);
                }
                outcome.checksum += hash;
                ++outcome.rows;
            }
        }
        db->Release();
    }
    return outcome;
}

int OnRow(void* context, const dbsalvage_row* row) {
    auto& outcome = *static_cast<Outcome*>(context);
    std::uint64_t hash = Hash(row->table->name, std::strlen(row->table->name));
    for (std::uint32_t i = 0; i < row->value_count; ++i) {
        hash = Hash(row->values[i].data, row->values[i].length, hash);
    }
    outcome.checksum += hash;
    ++outcome.rows;
    return 0;
}

Outcome StreamScan(const std::vector<std::string>& files, bool extended) {
    Outcome outcome;
    for (const std::string& path : files) {
        dbsalvage* db = dbsalvage_open(path.c_str());
        if (dbsalvage_errcode(db) == DBSALVAGE_OK) {
            dbsalvage_set_option(db, DBSALVAGE_OPTION_EXTENDED, extended ? 1 : 0);
            dbsalvage_callbacks callbacks{};
            callbacks.row = OnRow;
            dbsalvage_set_callbacks(db, &callbacks, &outcome);
            if (dbsalvage_run(db) != DBSALVAGE_OK) outcome.ok = false;
        }
        dbsalvage_close(db);
    }
    return outcome;
}

// `dbsalvage recover TARGET --format jsonl --quiet --jobs N` with its output to /dev/null.
// `warned`: the command is expected to say what it could not read, and so to end with status 1.
Outcome Command(const std::string& command, const std::string& target, int jobs,
                bool warned = false) {
    const double start = Now();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string jobText = std::to_string(jobs);
    std::vector<std::string> arguments = {command, "recover", target,   "--format",
                                          "jsonl", "--quiet", "--jobs", jobText};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    Outcome outcome;
    if (posix_spawn(&child, command.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        outcome.ok = false;
        return outcome;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    outcome.seconds = Now() - start;
    outcome.peakKb = usage.ru_maxrss;
    outcome.ok = WIFEXITED(status) && WEXITSTATUS(status) == (warned ? 1 : 0);
    return outcome;
}

std::uint64_t SizeOf(const std::vector<std::string>& files) {
    std::uint64_t size = 0;
    for (const std::string& file : WithLogs(files)) size += std::filesystem::file_size(file);
    return size;
}

void Line(const char* what, const Outcome& outcome, std::uint64_t bytes, double floor,
          bool counted) {
    const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
    const double seconds = std::max(outcome.seconds, 1e-6);
    char rows[32] = "-";
    char rate[32] = "-";
    char checksum[32] = "-";
    if (counted) {
        std::snprintf(rows, sizeof rows, "%llu", static_cast<unsigned long long>(outcome.rows));
        std::snprintf(rate, sizeof rate, "%.0f", static_cast<double>(outcome.rows) / seconds);
        std::snprintf(checksum, sizeof checksum, "%016llx",
                      static_cast<unsigned long long>(outcome.checksum));
    }
    char returned[48] = "";
    if (outcome.returned != 0) {
        std::snprintf(returned, sizeof returned, "  (returns %.1f MB of values)",
                      static_cast<double>(outcome.returned) / (1024.0 * 1024.0));
    }
    std::printf(
        "  %-26s %8.3f s %9.1f MB/s %10s rows %11s rows/s %7.1fx read %7.1f MB peak  %s%s%s\n",
        what, outcome.seconds, mb / seconds, rows, rate, outcome.seconds / floor,
        static_cast<double>(outcome.peakKb) / 1024.0, checksum, returned,
        outcome.ok ? "" : "  FAILED");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: dbsalvage_bench DATA_DIR COMMAND [--only NAME]...\n");
        return 2;
    }
    const std::string data = argv[1];
    const std::string command = argv[2];
    std::vector<std::string> only;
    std::string scan;
    int repeat = 1;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--only") only.emplace_back(argv[i + 1]);
        if (std::string(argv[i]) == "--scan") scan = argv[i + 1];
        if (std::string(argv[i]) == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
    }
    // The fastest of `repeat` runs; a failed run counts as failed.
    const auto fastest = [repeat](const std::function<Outcome()>& run) {
        Outcome best = run();
        for (int k = 1; k < repeat; ++k) {
            const Outcome again = run();
            if (!again.ok) best.ok = false;
            if (again.seconds < best.seconds) {
                const bool ok = best.ok;
                best = again;
                best.ok = ok;
            }
        }
        return best;
    };
    std::FILE* silence = std::freopen("/dev/null", "w", stderr);  // the host's log lines
    static_cast<void>(silence);

    struct Target {
        std::string name;
        std::string path;  // what the command is given
        std::vector<std::string> files;
        bool warned = false;  // the command says what it could not read, with status 1
    };
    std::vector<Target> targets = {{"big.db", data + "/big.db", {data + "/big.db"}},
                                   {"wal.db", data + "/wal.db", {data + "/wal.db"}},
                                   {"phone/", data + "/phone", {}}};
    // Databases whose headers claim what no file holds, in data made since they were added.
    if (std::filesystem::is_directory(data + "/hostile")) {
        targets.push_back({"hostile/", data + "/hostile", {}, true});
    }
    // A folder's databases, without the journals that stand beside some of them.
    for (Target& target : targets) {
        if (!target.files.empty()) continue;
        for (const auto& entry : std::filesystem::directory_iterator(target.path)) {
            if (entry.path().extension() == ".db") target.files.push_back(entry.path().string());
        }
        std::sort(target.files.begin(), target.files.end());
    }

    bool failed = false;
    for (const Target& target : targets) {
        if (!only.empty() && std::find(only.begin(), only.end(), target.name) == only.end()) {
            continue;
        }
        if (!scan.empty()) {
            // One measurement, here, so that a profiler sees it alone.
            const double start = Now();
            Outcome outcome = scan == "host"       ? HostScan(target.files)
                              : scan == "faithful" ? StreamScan(target.files, false)
                              : scan == "extended"
                                  ? StreamScan(target.files, true)
                                  : Command(command, target.path, 1, target.warned);
            outcome.seconds = Now() - start;
            Line(scan.c_str(), outcome, SizeOf(target.files), 1, scan != "command");
            continue;
        }
        const std::uint64_t bytes = SizeOf(target.files);
        std::printf("%s: %zu file%s, %.1f MB\n", target.name.c_str(), target.files.size(),
                    target.files.size() == 1 ? "" : "s",
                    static_cast<double>(bytes) / (1024.0 * 1024.0));
        const Outcome read =
            fastest([&] { return InChild([&] { return PlainRead(target.files); }); });
        const double floor = std::max(read.seconds, 1e-6);
        Line("plain read", read, bytes, floor, false);
        const std::vector<std::pair<const char*, std::function<Outcome()>>> scans = {
            {"host interface", [&] { return HostScan(target.files); }},
            {"stream, faithful", [&] { return StreamScan(target.files, false); }},
            {"stream, extended", [&] { return StreamScan(target.files, true); }},
        };
        for (const auto& [what, work] : scans) {
            const Outcome outcome = fastest([&] { return InChild(work); });
            failed = failed || !outcome.ok;
            Line(what, outcome, bytes, floor, true);
        }
        for (const int jobs : {1, 2, 4, 8}) {
            const Outcome outcome =
                fastest([&] { return Command(command, target.path, jobs, target.warned); });
            failed = failed || !outcome.ok;
            const std::string what = "recover jsonl, jobs " + std::to_string(jobs);
            Line(what.c_str(), outcome, bytes, floor, false);
        }
    }
    return failed ? 1 : 0;
}
