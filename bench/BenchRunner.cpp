// Prints the benchmark's figures: for each benchmark database (or folder of databases) the file
// size, one plain read of every page by the library's own I/O path (the floor), the host
// interface's full scan, the streaming interface's faithful and extended scans, and
// `dbsalvage recover --format jsonl` to /dev/null with --jobs 1, 2, 4, 8 and every core. Each
// measurement runs in a process of its own, so that its peak resident memory is its own; each
// scan also prints a checksum of every row it recovered (an order-independent sum of row
// hashes), so that a change that alters what is found shows at once.
//
//     dbsalvage_bench DATA_DIR COMMAND [--only NAME]... [--scan WHAT] [--repeat N]
//                     [--recover SHELL] [--baseline LIBRARY NAME] [--scaling SCALE=DIR]...
//
// --only keeps one database (big.db, wal.db, phone/); --scan keeps one measurement (host,
// baseline, faithful, extended, command), in this process, for a profiler; --repeat runs each
// measurement N times and keeps the fastest, for a machine whose speed varies.
// --recover times SHELL's `.recover` (a sqlite3 shell with the dbpage table) on the same files
// and prints the command's time as a share of it; --baseline runs the host scan of another
// build of the library (a shared object exporting the factory), named NAME, and prints how many
// times faster this one is and whether their rows agree; --scaling prints, instead of the rest,
// the command's time and peak memory on big.db of each data directory, one job and every core.
#include <dlfcn.h>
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
#include <thread>
#include <utility>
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

// The host interface's factory, of this library or of another build of it.
using Factory = IDbFileClass* (*)(std::wstring path);

// The factory a shared object of the library exports, or null.
Factory LoadFactory(const std::string& library) {
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    void* symbol =
        ::dlsym(handle,
                "_ZN19CDbFileClassFactory11GetInstanceENSt7__cxx1112basic_stringIwSt11char_"
                "traitsIwESaIwEEE");
    return reinterpret_cast<Factory>(symbol);  // the handle stays open for the process
}

// The host interface's full scan: every table of the schema, the freelist too, every result
// read back.
Outcome HostScan(const std::vector<std::string>& files,
                 Factory factory = &CDbFileClassFactory::GetInstance) {
    Outcome outcome;
    if (factory == nullptr) outcome.ok = false;
    for (const std::string& path : files) {
        if (factory == nullptr) break;
        const std::vector<std::string> names = TableNames(path);
        IDbFileClass* db = factory(platform::PathBytesToWide(path));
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

// Runs `arguments` with its output to /dev/null and times it; `expected` is the exit status it
// should end with.
Outcome Spawn(std::vector<std::string> arguments, int expected) {
    const double start = Now();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    Outcome outcome;
    const int spawned =
        posix_spawn(&child, arguments[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        outcome.ok = false;
        return outcome;
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    outcome.seconds = Now() - start;
    outcome.peakKb = usage.ru_maxrss;
    outcome.ok = WIFEXITED(status) && WEXITSTATUS(status) == expected;
    return outcome;
}

// `dbsalvage recover TARGET --format jsonl --quiet --jobs N` with its output to /dev/null.
// `warned`: the command is expected to say what it could not read, and so to end with status 1.
Outcome Command(const std::string& command, const std::string& target, int jobs,
                bool warned = false) {
    return Spawn({command, "recover", target, "--format", "jsonl", "--quiet", "--jobs",
                  std::to_string(jobs)},
                 warned ? 1 : 0);
}

// The sqlite3 shell's `.recover` of every file, one after the other: the time is their sum and
// the peak the largest. The shell opens its database as any reader does, and on closing it
// checkpoints a log into the database and deletes it (a hot journal it rolls back), so a file
// with a log or journal is recovered from a copy of both, made and written out to disk outside
// the timing; the benchmark's own files stay as made. A file alone is read where it stands.
Outcome ShellRecover(const std::string& shell, const std::vector<std::string>& files) {
    namespace fs = std::filesystem;
    const fs::path scratch =
        fs::temp_directory_path() / ("dbsalvage-bench-" + std::to_string(::getpid()));
    Outcome total;
    for (const std::string& file : files) {
        const std::vector<std::string> parts = WithLogs({file});
        std::string target = file;
        if (parts.size() > 1) {
            fs::remove_all(scratch);
            fs::create_directories(scratch);
            for (const std::string& part : parts) {
                fs::copy_file(part, scratch / fs::path(part).filename());
            }
            ::sync();  // the copies' pages clean in the cache, as the originals' are
            target = (scratch / fs::path(file).filename()).string();
        }
        const Outcome one = Spawn({shell, target, ".recover"}, 0);
        total.seconds += one.seconds;
        total.peakKb = std::max(total.peakKb, one.peakKb);
        total.ok = total.ok && one.ok;
    }
    fs::remove_all(scratch);
    return total;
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

struct Options {
    std::string data;
    std::string command;
    std::vector<std::string> only;
    std::string scan;
    int repeat = 1;
    std::string shell;            // a sqlite3 shell with the dbpage table, for `.recover`
    std::string baselineLibrary;  // another build's shared object, for its host scan
    std::string baselineName;
    std::vector<std::pair<std::string, std::string>> scaling;  // scale, data directory
};

const char kUsage[] =
    "usage: dbsalvage_bench DATA_DIR COMMAND [--only NAME]... [--scan WHAT] [--repeat N]\n"
    "                       [--recover SHELL] [--baseline LIBRARY NAME] [--scaling SCALE=DIR]...\n";

bool ParseOptions(int argc, char** argv, Options& options) {
    if (argc < 3) return false;
    options.data = argv[1];
    options.command = argv[2];
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--only") {
            options.only.push_back(value);
        } else if (name == "--scan") {
            options.scan = value;
        } else if (name == "--repeat") {
            options.repeat = std::max(1, std::atoi(value.c_str()));
        } else if (name == "--recover") {
            options.shell = value;
        } else if (name == "--baseline" && i + 2 < argc) {
            options.baselineLibrary = value;
            options.baselineName = argv[++i + 1];
        } else if (name == "--scaling" && value.find('=') != std::string::npos) {
            const std::size_t equals = value.find('=');
            options.scaling.emplace_back(value.substr(0, equals), value.substr(equals + 1));
        } else {
            return false;
        }
    }
    return true;
}

struct Target {
    std::string name;
    std::string path;  // what the command is given
    std::vector<std::string> files;
    bool warned = false;  // the command says what it could not read, with status 1
};

std::vector<Target> Targets(const std::string& data) {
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
    return targets;
}

// The fastest of `repeat` runs; a failed run counts as failed.
Outcome Fastest(int repeat, const std::function<Outcome()>& run) {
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
}

int EveryCore() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// One measurement, in this process, so that a profiler sees it alone.
void MeasureAlone(const Options& options, const Target& target) {
    const double start = Now();
    const std::string& scan = options.scan;
    Outcome outcome =
        scan == "host"       ? HostScan(target.files)
        : scan == "baseline" ? HostScan(target.files, LoadFactory(options.baselineLibrary))
        : scan == "faithful" ? StreamScan(target.files, false)
        : scan == "extended" ? StreamScan(target.files, true)
                             : Command(options.command, target.path, 1, target.warned);
    outcome.seconds = Now() - start;
    Line(scan.c_str(), outcome, SizeOf(target.files), 1, scan != "command");
}

// The host scan of the baseline build beside this one's: how many times faster this one is, and
// whether both found the same rows.
bool MeasureBaseline(const Options& options, const Target& target, const Outcome& host,
                     std::uint64_t bytes, double floor) {
    const Outcome baseline = Fastest(options.repeat, [&] {
        return InChild(
            [&] { return HostScan(target.files, LoadFactory(options.baselineLibrary)); });
    });
    const std::string what = "host interface at " + options.baselineName;
    Line(what.c_str(), baseline, bytes, floor, true);
    const bool agree = baseline.ok && baseline.checksum == host.checksum;
    std::printf("  host interface %.2fx faster than at %s; rows %s\n",
                baseline.seconds / std::max(host.seconds, 1e-6), options.baselineName.c_str(),
                agree ? "agree" : "DIFFER");
    return agree;
}

// The library's scans: the host interface (and the baseline's), the faithful and the extended
// stream. False when one failed.
bool MeasureScans(const Options& options, const Target& target, std::uint64_t bytes, double floor) {
    bool ok = true;
    const std::vector<std::pair<const char*, std::function<Outcome()>>> scans = {
        {"host interface", [&] { return HostScan(target.files); }},
        {"stream, faithful", [&] { return StreamScan(target.files, false); }},
        {"stream, extended", [&] { return StreamScan(target.files, true); }},
    };
    for (const auto& [what, work] : scans) {
        const Outcome outcome = Fastest(options.repeat, [&] { return InChild(work); });
        ok = ok && outcome.ok;
        Line(what, outcome, bytes, floor, true);
        if (!options.baselineLibrary.empty() && std::string(what) == "host interface") {
            ok = MeasureBaseline(options, target, outcome, bytes, floor) && ok;
        }
    }
    return ok;
}

// The command at 1, 2, 4, 8 jobs and every core, and the shell's `.recover` of the same files
// with the command's time as a share of it, at one job and at every core.
bool MeasureCommand(const Options& options, const Target& target, std::uint64_t bytes,
                    double floor) {
    bool ok = true;
    std::vector<int> jobCounts = {1, 2, 4, 8};
    if (EveryCore() > 8) jobCounts.push_back(EveryCore());
    std::vector<Outcome> outcomes;
    for (const int jobs : jobCounts) {
        outcomes.push_back(Fastest(options.repeat, [&] {
            return Command(options.command, target.path, jobs, target.warned);
        }));
        ok = ok && outcomes.back().ok;
        const std::string what = "recover jsonl, jobs " + std::to_string(jobs);
        Line(what.c_str(), outcomes.back(), bytes, floor, false);
    }
    if (options.shell.empty() || target.warned) return ok;
    const Outcome shell =
        Fastest(options.repeat, [&] { return ShellRecover(options.shell, target.files); });
    Line("sqlite3 .recover", shell, bytes, floor, false);
    const double base = std::max(shell.seconds, 1e-6);
    std::printf("  recover jsonl / .recover: %.2f at jobs 1, %.2f at jobs %d (every core)\n",
                outcomes.front().seconds / base, outcomes.back().seconds / base, jobCounts.back());
    return ok && shell.ok;
}

bool MeasureTarget(const Options& options, const Target& target) {
    const std::uint64_t bytes = SizeOf(target.files);
    std::printf("%s: %zu file%s, %.1f MB\n", target.name.c_str(), target.files.size(),
                target.files.size() == 1 ? "" : "s",
                static_cast<double>(bytes) / (1024.0 * 1024.0));
    const Outcome read =
        Fastest(options.repeat, [&] { return InChild([&] { return PlainRead(target.files); }); });
    const double floor = std::max(read.seconds, 1e-6);
    Line("plain read", read, bytes, floor, false);
    const bool scans = MeasureScans(options, target, bytes, floor);
    return MeasureCommand(options, target, bytes, floor) && scans;
}

// The command on big.db of each scale: time, its rate and peak memory at one job and at every
// core, so that linear time and flat memory show.
bool MeasureScaling(const Options& options) {
    bool ok = true;
    const int cores = EveryCore();
    std::printf("scaling of `recover --format jsonl` on big.db (jobs 1 | jobs %d)\n", cores);
    std::printf("  %6s %9s | %8s %9s %9s | %8s %9s %9s\n", "scale", "MB", "s", "MB/s", "peak MB",
                "s", "MB/s", "peak MB");
    for (const auto& [scale, data] : options.scaling) {
        const std::string target = data + "/big.db";
        const double mb = static_cast<double>(SizeOf({target})) / (1024.0 * 1024.0);
        std::printf("  %6s %9.1f", scale.c_str(), mb);
        for (const int jobs : {1, cores}) {
            const Outcome outcome =
                Fastest(options.repeat, [&] { return Command(options.command, target, jobs); });
            ok = ok && outcome.ok;
            std::printf(" | %8.3f %9.1f %9.1f", outcome.seconds,
                        mb / std::max(outcome.seconds, 1e-6),
                        static_cast<double>(outcome.peakKb) / 1024.0);
        }
        std::printf("%s\n", ok ? "" : "  FAILED");
        std::fflush(stdout);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::FILE* silence = std::freopen("/dev/null", "w", stderr);  // the host's log lines
    static_cast<void>(silence);
    if (!options.scaling.empty()) return MeasureScaling(options) ? 0 : 1;

    bool failed = false;
    for (const Target& target : Targets(options.data)) {
        const auto& only = options.only;
        if (!only.empty() && std::find(only.begin(), only.end(), target.name) == only.end()) {
            continue;
        }
        if (!options.scan.empty()) {
            MeasureAlone(options, target);
            continue;
        }
        failed = !MeasureTarget(options, target) || failed;
    }
    return failed ? 1 : 0;
}
