/*
 * Turns the chosen format and output path into a ready writer, or into a null writer with the
 * reason in `error`. MakeOutput sends sqlite to a database path, csv with an output that is not a
 * *.csv file to a directory, and the rest to one stream: standard output or a created file. Paths
 * are checked by OutputFiles before they are opened here, so the evidence has to be registered
 * there before MakeOutput is called. DefaultFormat stands apart and picks a format from the
 * output's name or the kind of standard output.
 */
#include "cli/Output.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "cli/OutputFiles.h"
#include "cli/RunFile.h"
#include "platform/File.h"
#include "platform/System.h"

namespace cli {

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
    // The size test comes first because the subtraction would wrap for a text shorter than `end`,
    // and compare would then throw. For "a.csv" and ".csv" the comparison starts at index 1.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool IsDirectory(const std::string& path) {
    const std::optional<platform::FileStatus> status = platform::StatusOf(path);
    // A path without a status counts as no directory.
    return status && status->kind == platform::FileKind::Directory;
}

WriterOptions OptionsOf(const RecoverOptions& options) {
    WriterOptions writer;
    writer.raw = options.raw;
    writer.csvAsIs = options.csvAsIs;
    writer.bigIntegersAsStrings = options.bigIntegersAsStrings;
    writer.wide = options.wide;
    writer.showEmpty = options.showEmpty;
    // Output to a file gets width 0, so its content does not depend on the terminal the command
    // was run in.
    writer.width = options.output.empty() ? OutputWidth() : 0;
    return writer;
}

std::unique_ptr<Writer> SqliteOutput(const RecoverOptions& options, OutputFiles& files,
                                     const RunRecord& record, std::string* error) {
    if (options.output.empty()) {
        *error = "the sqlite format writes a new database: name it with --output";
        return nullptr;
    }
    // This has to come before the writer is made: it refuses evidence and existing files, and with
    // --force clears the old database away.
    if (!files.PrepareDatabase(options.output, error)) return nullptr;
    std::unique_ptr<Writer> writer = MakeSqliteWriter(options.output, OptionsOf(options), record);
    // A database that could not be set up is reported through the writer's own error, not by a
    // null pointer, so it is asked for before the writer is handed out.
    if (!writer->error().empty()) {
        *error = writer->error();
        return nullptr;
    }
    return writer;
}

// The record of the run beside csv tables: `path`, created as every output file is.
std::unique_ptr<RunFile> MakeRunFile(const std::string& path, OutputFiles& files,
                                     const RunRecord& record, std::string* error) {
    std::FILE* file = files.Create(path, error);
    if (file == nullptr) return nullptr;
    return std::make_unique<RunFile>(file, path, record);
}

// csv into a directory, a file per database and table, the record of the run beside them.
std::unique_ptr<Writer> CsvDirectoryOutput(const RecoverOptions& options, OutputFiles& files,
                                           const RunRecord& record, std::string* error) {
    const std::optional<platform::FileStatus> status = platform::StatusOf(options.output);
    // A missing directory is made; an existing one is accepted even without --force.
    if (!status) {
        if (!platform::MakeDirectory(options.output)) {
            *error = options.output + ": " + std::strerror(errno);
            return nullptr;
        }
    } else if (status->kind != platform::FileKind::Directory) {
        *error = options.output + ": csv output goes to a directory, a file per table";
        return nullptr;
    }
    // Trailing slashes are cut so that "out//" gives "out/_dbs_run.json". The size test keeps "/"
    // itself, which is replaced by nothing below to give "/_dbs_run.json".
    std::string directory = options.output;
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    std::unique_ptr<RunFile> runFile =
        MakeRunFile((directory == "/" ? "" : directory) + "/_dbs_run.json", files, record, error);
    if (runFile == nullptr) return nullptr;
    return MakeCsvDirectoryWriter(options.output, files, OptionsOf(options), std::move(runFile),
                                  record);
}

std::string OneTable(std::size_t tableCount, const char* holder) {
    return fmt::format(
        "{} tables would be recovered, and {} holds one: name the table with --table, or give "
        "--output DIR for a file per table",
        tableCount, holder);
}

// A writer of a stream: standard output, or the file named.
std::unique_ptr<Writer> StreamOutput(const RecoverOptions& options, const std::string& format,
                                     OutputFiles& files, std::FILE** stream,
                                     const RunRecord& record, std::string* error) {
    // Only a terminal is refused; html piped or redirected from standard output goes through.
    if (format == "html" && options.output.empty() && platform::IsTerminal(stdout)) {
        *error = "the html report is a file: name it with --output";
        return nullptr;
    }
    std::unique_ptr<RunFile> runFile;
    if (options.output.empty()) {
        // The shell opens a redirection before the program starts, so no check of a path would
        // notice that it leads into evidence.
        if (std::optional<std::string> refusal = files.StandardOutputRefusal()) {
            *error = *refusal;
            return nullptr;
        }
        *stream = stdout;
    } else {
        if (format == "csv") {
            // MakeOutput lets csv with a named output reach this point only when the name ends in
            // ".csv", so cutting 4 characters stays in range: "out/people.csv" gives
            // "out/people.run.json".
            const std::string base = options.output.substr(0, options.output.size() - 4);
            // The record is created before the csv, so when it is refused an existing csv has not
            // yet been emptied under --force.
            runFile = MakeRunFile(base + ".run.json", files, record, error);
            if (runFile == nullptr) return nullptr;
        }
        *stream = files.Create(options.output, error);
        if (*stream == nullptr) return nullptr;
    }
    const WriterOptions writerOptions = OptionsOf(options);
    std::unique_ptr<Writer> writer;
    if (format == "csv") {
        writer = MakeCsvWriter(*stream, writerOptions, std::move(runFile), record);
    } else if (format == "table") {
        writer = MakeTableWriter(*stream, writerOptions);
    } else if (format == "line") {
        writer = MakeLineWriter(*stream, writerOptions);
    } else if (format == "html") {
        writer = MakeHtmlWriter(*stream, writerOptions, record);
    } else {
        // A format matched by none of the names above ends up here as JSON lines.
        writer = MakeJsonlWriter(*stream, writerOptions, record);
    }
    if (!options.output.empty()) writer->SetOutputName(options.output);
    return writer;
}

}  // namespace

std::string DefaultFormat(const std::string& output) {
    if (output.empty()) return platform::IsTerminal(stdout) ? "table" : "jsonl";
    // The first match decides and case counts: "OUT.DB" matches no suffix and, unless it is a
    // directory, gives jsonl.
    for (const char* end : {".db", ".sqlite", ".sqlite3"}) {
        if (EndsWith(output, end)) return "sqlite";
    }
    if (EndsWith(output, ".txt")) return "table";
    if (EndsWith(output, ".html") || EndsWith(output, ".htm")) return "html";
    // A trailing slash asks for a directory that need not exist yet; plain "out" gives csv only if
    // it is already a directory.
    if (EndsWith(output, ".csv") || EndsWith(output, "/") || IsDirectory(output)) return "csv";
    return "jsonl";
}

std::size_t OutputWidth() { return static_cast<std::size_t>(platform::TerminalColumns(stdout)); }

// `stream` is set only on the way through StreamOutput. For sqlite and a csv directory it is left
// untouched, so the caller has to initialise it.
std::unique_ptr<Writer> MakeOutput(const RecoverOptions& options, const std::string& format,
                                   std::size_t tableCount, OutputFiles& files, std::FILE** stream,
                                   const RunRecord& record, std::string* error) {
    if (format == "sqlite") return SqliteOutput(options, files, record, error);
    // csv to a file named *.csv holds one table; any other csv output is a directory.
    const bool csvFile =
        format == "csv" && EndsWith(options.output, ".csv") && !IsDirectory(options.output);
    // Checked before anything is created, so a refused run leaves no files behind. A count of 0 or
    // 1 passes.
    if (format == "csv" && tableCount > 1 && (csvFile || options.output.empty())) {
        *error = OneTable(tableCount, csvFile ? "a csv file" : "csv");
        return nullptr;
    }
    if (format == "csv" && !options.output.empty() && !csvFile) {
        return CsvDirectoryOutput(options, files, record, error);
    }
    return StreamOutput(options, format, files, stream, record, error);
}

}  // namespace cli
