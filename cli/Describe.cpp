// `dbsalvage tables`: the tables of the schema and how `recover` searches each of them by
// default: the extended recovery, which reads each column by the affinity of its declared type,
// and the application profile whose signature search runs beside it, named as rows name it; and
// how --faithful decodes them (the host's column model).
#include "cli/Describe.h"

#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "cli/Console.h"
#include "cli/DescribeJson.h"
#include "cli/KeyOptions.h"
#include "cli/Recover.h"
#include "cli/Text.h"
#include "dbsalvage_stream.h"

namespace cli {

namespace {

// How recover searches the table by default.
std::string Recovery(const dbsalvage_table& table) {
    // Virtual is tested first, as in TableKind, so a table with both flags is described as virtual
    // and the parenthesis here reads "(virtual)".
    if ((table.flags & DBSALVAGE_TABLE_VIRTUAL) != 0) {
        return "not searched unless named with --table (" + TableKind(table) + ")";
    }
    // SQLite keeps a WITHOUT ROWID table in an index b-tree with the key columns stored first, so
    // the record order differs from the declared one and the wording below would not hold.
    if ((table.flags & DBSALVAGE_TABLE_WITHOUT_ROWID) != 0) {
        return "the extended recovery: its index b-tree's free space, freed pages, the log and the "
               "journal, each record read as its key columns then the others (the faithful scan "
               "reads none)";
    }
    std::string text =
        "the extended recovery: the free space of its pages, the freed and orphaned pages, the "
        "log and the journal, each record read by the columns below";
    if (const std::optional<std::string> profile = Profile(table)) {
        text += "; and the " + *profile + " profile's search for its records' signature";
    }
    return text;
}

// A negative count means that no figure could be had and prints as words; 0 prints as 0. The whole
// entry is gathered in one string and written by a single fputs at the end.
void PrintTableText(const dbsalvage_table& table, std::int64_t pages, std::int64_t liveRows) {
    std::string text = ShownName(table.name) + "\n";
    if ((table.flags & DBSALVAGE_TABLE_LIVE_VIEW_ONLY) != 0) {
        text +=
            "  schema       only in the live view: the log or journal creates it, the database "
            "file does not name it\n";
    }
    text += fmt::format("  root page    {}\n", table.root_page);
    text += fmt::format("  pages        {}\n",
                        pages < 0 ? std::string("unreadable") : std::to_string(pages));
    text += fmt::format("  live rows    {}\n",
                        liveRows < 0 ? std::string("not counted") : std::to_string(liveRows));
    text += "  recovered by " + Recovery(table) + "\n";
    // The label leaves off its last space because the first column supplies it and later ones
    // supply ", ". A table with no columns prints the label alone.
    text += "  columns    ";
    for (std::uint32_t i = 0; i < table.column_count; ++i) {
        const dbsalvage_column& column = table.columns[i];
        const std::string type = column.declared_type;
        text += (i == 0 ? " " : ", ") + ShownName(column.name) +
                (type.empty() ? "" : " " + TerminalText(type));
        // A declared type that is not its own affinity's name is read by the affinity.
        const std::string affinity = Affinity(table, i);
        // Only ASCII letters are folded, and the comparison is then exact. With affinity "TEXT", a
        // column declared "text" gets no note, while "VARCHAR(20)" gets "(read as TEXT)". A column
        // without a declared type also gets the note if it has an affinity.
        std::string folded = type;
        for (char& c : folded) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        if (!affinity.empty() && folded != affinity) text += " (read as " + affinity + ")";
        if (column.primary_key != 0) text += " (primary key)";
    }
    text += "\n  --faithful  ";
    if (table.field_count == 0) text += " decodes nothing: no column declares a type";
    // field_names and field_types run in parallel and have their own count, so index i here must
    // not be used to look up table.columns[i].
    for (std::uint32_t i = 0; i < table.field_count; ++i) {
        text += (i == 0 ? " decodes " : ", ") + ShownName(table.field_names[i]) + " " +
                table.field_types[i];
    }
    text += "\n";
    std::fputs(text.c_str(), stdout);
}

}  // namespace

// On success the caller owns the handle and must close it. OpenDatabase can also return a handle
// that carries an error, so a non-null pointer alone does not mean the database opened.
dbsalvage* OpenToDescribe(const std::string& path, const std::optional<std::string>& wal,
                          const std::optional<std::string>& journal, Console& console,
                          const dbsalvage_cipher* cipher) {
    dbsalvage* db = OpenDatabase(path, wal, journal, cipher);
    if (db != nullptr && dbsalvage_errcode(db) == DBSALVAGE_OK) return db;
    // The error text belongs to the handle, so it is copied into the message before the handle is
    // closed.
    console.Message(path + ": " + (db != nullptr ? dbsalvage_errmsg(db) : "out of memory"));
    dbsalvage_close(db);
    return nullptr;
}

std::string TerminalText(const std::string& text) {
    std::size_t columns = 0;
    return ForTerminal(ToUtf8(text, TextEncoding::Utf8), 100000, &columns);
}

// Plain means ASCII letters, digits and underscores with no leading digit: user_id stays bare,
// while 2fa and the empty name are quoted. Explicit ranges keep the test independent of the
// locale.
std::string ShownName(const std::string& name) {
    bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
    for (const char c : name) {
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_');
    }
    if (plain) return name;
    std::string quoted = "\"";
    for (const char c : name) {
        // A quote inside the name is doubled, as SQL does: a"b becomes "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    // Escaping comes after quoting so that it covers the whole shown text. The early return above
    // can skip it because a plain name holds no control characters.
    return TerminalText(quoted + "\"");
}

int RunTables(const std::string& database, const std::optional<std::string>& wal,
              const std::optional<std::string>& journal, bool json,
              const dbsalvage_cipher* cipher) {
    Console console(false);
    dbsalvage* db = OpenToDescribe(database, wal, journal, console, cipher);
    if (db == nullptr) return kExitUnreadable;
    ReportCipher(database, db, cipher, false, console);
    // What could not be read of the schema is said before the tables that could.
    const bool complete = SayWarnings(database, db, 0, console) == 0;
    for (std::uint32_t i = 0; i < dbsalvage_table_count(db); ++i) {
        const dbsalvage_table* table = dbsalvage_table_at(db, i);
        const std::int64_t pages = dbsalvage_table_page_count(db, table);
        const std::int64_t liveRows = dbsalvage_table_live_rows(db, table);
        if (json) {
            std::fputs((TableJson(*table, pages, liveRows) + "\n").c_str(), stdout);
        } else {
            // The blank line goes between text entries, not before the first. JSON output has
            // none, so each line stays one object.
            if (i != 0) std::fputs("\n", stdout);
            PrintTableText(*table, pages, liveRows);
        }
    }
    dbsalvage_close(db);
    // Output may sit in the buffer until here, so a write failure such as a full disk may only
    // show after the flush. ferror must therefore be asked afterwards.
    std::fflush(stdout);
    // Schema warnings also give kExitUnreadable, although the tables that could be read have been
    // printed.
    return std::ferror(stdout) != 0 || !complete ? kExitUnreadable : kExitOk;
}

}  // namespace cli
