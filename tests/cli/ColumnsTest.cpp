// The names of a table's columns in csv, sqlite, jsonl's "row" and the Python frames: the
// provenance's fixed, a value's its column's unless another column, the provenance or a
// reading has it, a time column followed by its reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/Columns.h"

namespace {

struct Case {
    const char* what;
    std::vector<std::string> fields;
    std::vector<std::string> types;
    std::vector<std::string> columns;  // the value columns, in order
};

const Case kCases[] = {
    {"an app's own status and offset keep their names",
     {"id", "status", "offset"},
     {"INTEGER", "INTEGER", "INTEGER"},
     {"id", "status", "offset"}},
    {"a column named as the provenance gives way",
     {"_dbs_status", "_DBS_PAGE", "_dbs_frame"},
     {"TEXT", "TEXT", "TEXT"},
     {"_dbs_status_2", "_DBS_PAGE_2", "_dbs_frame_2"}},
    {"names alike in any case, and none",
     {"a", "A", ""},
     {"TEXT", "TEXT", "TEXT"},
     {"a", "A_2", "column_3"}},
    {"a time column and its reading",
     {"body", "date"},
     {"TEXT", "INTEGER"},
     {"body", "date", "_dbs_utc_date", "_dbs_epoch_date"}},
    {"a column named as a reading gives way to it",
     {"_dbs_utc_date", "date"},
     {"TEXT", "INTEGER"},
     {"_dbs_utc_date_2", "date", "_dbs_utc_date", "_dbs_epoch_date"}},
};

TEST(Columns, EveryNameIsUniqueAndTheProvenanceKeepsItsOwn) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        cli::TableData table;
        table.name = "t";
        table.parser = "generic";
        table.fields = c.fields;
        table.types = c.types;
        cli::NameColumns(table);
        std::vector<std::string> names;
        for (const cli::ValueColumn& column : table.columns) names.push_back(column.name);
        EXPECT_EQ(names, c.columns);
        EXPECT_EQ(table.names.size(), c.fields.size());
        std::vector<std::string> folded;
        for (const std::string& name : cli::kProvenanceColumns)
            folded.push_back(cli::FoldedName(name));
        for (const std::string& name : names) folded.push_back(cli::FoldedName(name));
        std::sort(folded.begin(), folded.end());
        EXPECT_EQ(std::adjacent_find(folded.begin(), folded.end()), folded.end());
    }
}

// _dbs_candidates gives the table names as the streaming interface does, so that a name holding
// the separator or a quote reads back whole.
TEST(Columns, CandidatesReadBackAsTheTablesTheyName) {
    const std::vector<std::vector<std::string>> lists = {
        {}, {"sms"}, {"sms", "mms"}, {"a,b", "say \"hi\"", ""}, {"\"", ","}};
    for (const std::vector<std::string>& names : lists) {
        const std::string text = cli::CandidatesText(names);
        EXPECT_EQ(cli::CandidateList(text), names) << text;
    }
    EXPECT_EQ(cli::CandidatesText({"sms", "a,b", "say \"hi\""}), "sms,\"a,b\",\"say \"\"hi\"\"\"");
}

}  // namespace
