// Values as a record stores them and as a run reports them, and how the two compare: the
// common ground of the truth's counts (GroundTruth.h) and of the trust figures (TrustScore.h).
// A written row version and a reported row are each prepared once, so that many comparisons
// do not decode or encode a value twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/GroundTruth.h"

namespace truth {

enum class Kind { Null, Integer, Real, Text, Blob, Raw };

// A written value: what the record holds for it.
struct Stored {
    Kind kind = Kind::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes;  // text (in the database's encoding) or blob content
    std::uint64_t serialType = 0;
    std::string body;  // the value's bytes in the record
};

// How a reported value takes part in a comparison.
enum class Use {
    Absent,   // NULL, or neither bytes nor a serial type
    Held,     // a value the row holds
    Rebuilt,  // its serial type was rebuilt, not read
    Lost      // the header names bytes that could not be recovered
};

// A reported value, decoded.
struct Form {
    Use use = Use::Absent;
    Kind kind = Kind::Null;
    bool partial = false;
    bool decodable = true;
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes;
};

// A written version with its values as the record stores them.
struct PreparedRow {
    const TableTruth* table;
    const RowTruth* row;
    std::vector<Stored> values;    // every value as the engine reads it back, in column order
    std::size_t stored = 0;        // how many of them the record holds (fewer when it was written
                                   // before its table gained columns)
    std::vector<Stored> trailing;  // the DEFAULT of each column past `values`, as the engine
                                   // reads a record without it
};

// A reported row with its values decoded.
struct PreparedReport {
    const ReportedRow* row;
    std::vector<Form> values;
};

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b);

// The row's values as the record stores them, in column order (the rowid alias as NULL).
std::vector<Stored> StoreRow(const TableTruth& table, const RowTruth& row, int encoding,
                             int schemaFormat);

// Whether the reported value equals the written one (a partial text, blob or raw value: a
// prefix of it).
bool SameValue(const Form& form, const Stored& stored);

// Reported as "unattributed": fits no table of the schema.
bool IsUnattributed(const ReportedRow& reported);

PreparedReport PrepareReport(const ReportedRow& row);
PreparedRow PrepareRow(const TableTruth& table, const RowTruth& row, int encoding);

// As Matches, Holds and Equals of GroundTruth.h, on prepared rows, the table aside.
bool MatchPrepared(const PreparedRow& written, const PreparedReport& reported);
bool HoldsPrepared(const PreparedRow& written, const PreparedReport& reported);
bool EqualsPrepared(const PreparedRow& written, const PreparedReport& reported);

}  // namespace truth
