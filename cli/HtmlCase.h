// The parts of the html report that are plain HTML (cli/HtmlWriter.cpp writes the rest): the
// case header (the tool, the examiner and the case, the options, when the run began and how long
// it took, each evidence file with its size, modification time and SHA-256, the messages of the
// run, the contents), each database's summary (the counts of its rows by region and by how sure
// they are, its header's facts), the page map's data, and the explanation of the report's terms.
// Everything from the evidence reaches the page through cli/Html.h.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/Case.h"
#include "cli/RowData.h"
#include "cli/RunRecord.h"

namespace cli {

// The provenance and certainty fields counted, with the values each can take in the order they
// are shown.
struct CountedField {
    const char* name;
    std::vector<const char*> values;
};
constexpr std::size_t kCountedFields = 8;
const std::array<CountedField, kCountedFields>& CountedFields();

// Of the fields above: the region, "held in" (which counts a row once for each file, database,
// log or journal, any of its places stood in), status, header, attribution, completeness,
// rowid status and certainty of a table's rows.
struct Tally {
    std::uint64_t rows = 0;
    std::array<std::map<std::string, std::uint64_t>, kCountedFields> counts;

    // `values`: the row's value of each field but "held in", which its places give.
    void Add(const std::array<std::string, kCountedFields>& values, const RowData& row);
    void Add(const Tally& other);
    std::uint64_t Count(std::size_t field, const char* value) const;
};

struct TableEntry {
    std::string name;  // visible text (VisibleText)
    std::string id;    // the element id of its section
    std::uint32_t flags = 0;
    Tally tally;
};

struct DatabaseEntry {
    std::string path;  // visible text
    std::string id;
    std::vector<TableEntry> tables;
    std::vector<EvidenceFile> files;
    // Whether its evidence was read without moving the access times; nothing when the database
    // was never scanned.
    std::optional<bool> accessTimesKept;
};

// Bytes from the evidence that are not a value (a name, a path) as visible text, and as a JSON
// string of it.
std::string Name(const std::string& bytes);
std::string JsonName(const std::string& bytes);

std::string CaseHeader(const RunRecord& run, const std::vector<DatabaseEntry>& databases,
                       std::uint64_t rows);
std::string DatabaseSummary(const DatabaseEntry& database, const DatabaseFacts& facts);
// {"path", "pageSize", "filePages", "kinds", "owners", "trees", "images", "problem"} of a
// database's page map (see cli/HtmlWriter.cpp).
std::string MapJson(const std::string& path, const DatabaseFacts& facts);
// What the report's words mean, for a reader who has not used the tool.
std::string Glossary();

}  // namespace cli
