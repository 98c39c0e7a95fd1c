// Comparing recovered records with the rows the engine stored.
#pragma once

#include <string>
#include <vector>

#include "DeletedRecord.h"
#include "tests/support/DbBuilder.h"

// Whether `field` holds `value` as a record stores it: integers big-endian in any of the
// widths of their serial types (0 and 1 may be the constants, which a decoder may leave
// empty), floats as 8 big-endian bytes, text and blobs byte for byte; NULL and empty values as
// an empty field.
bool FieldHolds(const RecordField* field, const SqlValue& value);

// Whether `record` holds every value of `row`. The column `rowidAlias` (an INTEGER PRIMARY KEY,
// -1 for none) is stored in the record as NULL, so its field must be empty.
bool RecordHolds(const DeletedRecord& record, const SqlRow& row, int rowidAlias);

// The rows of `expected` that no record of `list` holds.
std::vector<SqlRow> MissingRows(const DeletedRecordList& list, const std::vector<SqlRow>& expected,
                                int rowidAlias);

// Records of `list` holding `row`.
std::vector<const DeletedRecord*> RecordsHolding(const DeletedRecordList& list, const SqlRow& row,
                                                 int rowidAlias);

// Readable forms for failure messages.
std::string Describe(const DeletedRecord& record);
std::string Describe(const std::vector<SqlRow>& rows);
