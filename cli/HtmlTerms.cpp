// The report's explanation of its terms, for a reader who has not used the tool.
#include <string>

#include "cli/HtmlCase.h"

namespace cli {

namespace {

// One entry of the glossary. Both members point to string literals, which live as long as the
// program, so the table can be constexpr and nothing has to be freed. Glossary copies both into
// the page without escaping them, so neither may hold a bare ampersand or less-than sign; a text
// that needs one has to spell it as a character reference.
struct Term {
    // The heading as the reader meets it in the report. One entry may cover several words
    // explained together, such as "page, offset".
    const char* word;
    // The pieces of a long text are adjacent literals, which the language joins with nothing
    // between them. Each piece but the last therefore ends in a space; without it "a row " and
    // "rewritten" would run together as "rowrewritten". It all lands in a single description
    // element, so it cannot be split into paragraphs here.
    const char* meaning;
};

// Plain text; each meaning is one paragraph.
constexpr Term kTerms[] = {
    {"recovered row",
     "A record of a table that SQLite no longer returns (deleted, or an older version of a row "
     "rewritten since) but whose bytes still stand in the file, its log or its journal. The "
     "values are read from those bytes as they stood."},
    {"_dbs_ columns",
     "Where a row was found and how it was read. They begin with _dbs_ so that none is ever "
     "mistaken for a column of the app's own (an SMS table has a status column of its own)."},
    {"region",
     "The part of a page the record stood in: freeblock (space a deleted cell left in a page in "
     "use), gap (the unallocated space between a page's cell pointers and its cells), interior "
     "(a page of a table b-tree's upper levels), freelist (a page the database no longer uses), "
     "orphan (a page nothing points to), cell (a cell of an older image of a page, from the log "
     "or journal)."},
    {"page, offset",
     "The page of the database the record stood in (from 1), and the byte of its file where "
     "its decoded bytes begin: open the file in a hex viewer at that offset to see them."},
    {"image",
     "The file the page stood in: main, the database file; wal:FRAME:STATE, a frame of the "
     "write-ahead log (committed in transaction N, uncommitted, stale from before the log was "
     "restarted, or invalid past a broken checksum); journal:RECORD, a record of the rollback "
     "journal, the page as it stood before a transaction."},
    {"status",
     "What the row is to its table: deleted (no live row has it), older-version (a live row "
     "has its rowid, with other values), live-copy (it equals a live row; shown only when "
     "asked), dropped (its table was dropped; known from a deleted schema row), unchecked (the "
     "faithful scan does not compare rows with the live ones)."},
    {"older_version_of, same_as_live",
     "The rowid of the live row a row is an older version of (it has that row's rowid, or its "
     "PRIMARY KEY or UNIQUE values, with other values), and of a live row that holds a deleted "
     "row's values under another rowid (a table emptied and filled again); empty where none."},
    {"header",
     "How much of the record's header was read: intact, rebuilt (a freeblock's header "
     "overwrote the cell's first bytes, and what they held was worked out), types-only (matched "
     "by its column types alone), none (text cut out of a serialised string)."},
    {"attribution",
     "Why the row is given to its table: btree (it stood in the table's own b-tree), root-page "
     "(on a freed page of the old b-tree of a table whose deleted schema row names it), page (on "
     "a freed page its own evidence gives to the table: the rowids of its cells, a page of the "
     "table's old tree naming it), fit (on a shared page, and it fits the table's columns), none "
     "(it fits no table: unattributed; when it fits several tables of one shape, candidates "
     "names them)."},
    {"certainty",
     "How sure the recovery is that the row is a row of its table as the file held it: certain "
     "(its header intact, in its table's own b-tree, every value whole, its text well-formed), "
     "probable (something was worked out, or its text is unusual where its place is known), "
     "possible (the checks doubt it). The reasons say why a row is not certain."},
    {"completeness",
     "partial when a value was cut (its overflow chain broke) or lost (its bytes were "
     "overwritten); such values are flagged cut or lost."},
    {"rowid status",
     "decoded (read from the cell), estimated (worked out from a neighbouring live cell, shown "
     "with ~) or none (not known)."},
    {"readings",
     "Where a freed cell's bytes read several ways (its first serial type lost with the bytes a "
     "freeblock's header overwrote), the row shows the reading its table's live rows make most "
     "plausible; the others, most plausible first, each a list of values."},
    {"also",
     "The other places that held the same record: a deleted row often stands in the database "
     "file and in a frame of the log."},
    {"index of",
     "The deleted entries of an index, shown after its table: each the indexed values then the "
     "rowid (or the key) of its row. _dbs_row_found says whether that row was recovered too; a "
     "recovered row some of whose entries were found is marked ix beside its rowid. An entry "
     "alone is what remains of a row whose own cell was written over."},
    {"_dbs_show",
     "The command that shows the bytes of the row as they stand in the file, each part marked: "
     "copy it to a shell where the evidence is at the path the run named."},
    {"times",
     "A value of a column named as a time (date, time, timestamp, created, ...) that falls on "
     "a plausible date (1995 to 2040) is shown with its UTC date, the epoch it was read in "
     "beside it: unix-seconds, -milliseconds or -microseconds since 1970, apple-seconds or "
     "-nanoseconds since 2001, webkit-microseconds since 1601, windows-filetime (100 ns since "
     "1601). The stored value is always shown as it is."},
};

}  // namespace

// Takes nothing from the run, so the result is the same in every report. HtmlWriter places it
// right after the case header, once all rows are written.
std::string Glossary() {
    // The id "terms" is the target of the link that closes the contents in the case header;
    // changing it in only one of the two places would leave that link leading nowhere.
    std::string html =
        "<section id=\"terms\" class=\"terms\">\n<h2>What the report's words mean</h2>\n<dl>\n";
    // The entries appear in the order of the table, with no sorting. The loop takes its length
    // from the array, so a new term needs only a new entry there.
    for (const Term& term : kTerms) {
        // The first operand is made a std::string because a literal and a char pointer cannot be
        // added with +; from there on each piece is appended to a string. The word and its meaning
        // form one pair of term and description, and the line break only keeps the source of the
        // page readable.
        html += std::string("<dt>") + term.word + "</dt><dd>" + term.meaning + "</dd>\n";
    }
    // Closes the list before the section, the reverse of the order in which they were opened
    // above.
    return html + "</dl>\n</section>\n";
}

}  // namespace cli
