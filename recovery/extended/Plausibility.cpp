#include "recovery/extended/Plausibility.h"

#include <cmath>
#include <cstring>

#include "recovery/Certainty.h"
#include "recovery/extended/Parallel.h"

namespace {

// Whether integer `v` is far from what a column whose live integers lie in [lo, hi] holds: more
// than 256 times the largest of them, negative (other than -1) where none is, or, for a column
// of large numbers in one band (dates, identifiers that count up), outside a quarter of its
// lowest and four times its highest. 0, 1 and -1, every column's defaults and markers, never.
bool FarInteger(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    if (v >= -1 && v <= 1) return false;
    const double value = static_cast<double>(v);
    const double low = static_cast<double>(lo);
    const double high = static_cast<double>(hi);
    const double largest = std::max({std::fabs(low), std::fabs(high), 1.0});
    if (std::fabs(value) > 256 * largest + 256) return true;
    if (lo >= 0 && v < 0) return true;
    const bool band = low >= 65536 && high <= 2 * low;
    return band && (value < low / 4 || value > high * 4);
}

// Whether a real is one no column holds: not finite, or of an absurd magnitude.
bool AbsurdReal(double v) {
    if (!std::isfinite(v)) return true;
    const double magnitude = std::fabs(v);
    return magnitude != 0 && (magnitude > 1e100 || magnitude < 1e-100);
}

// Whether real `v` is far from a column whose live reals' magnitudes lie in [smallest, largest]
// (smallest: of those that are not 0): 2^40 times larger than the largest or smaller than the
// smallest.
bool FarReal(double v, double smallest, double largest) {
    constexpr double kFar = 1099511627776.0;  // 2^40
    const double magnitude = std::fabs(v);
    if (magnitude == 0) return false;
    return magnitude > largest * kFar || (smallest > 0 && magnitude < smallest / kFar);
}

// Whether a schema row's first value is one of the kinds of object the schema holds.
bool SchemaKind(const CarvedValue& value, int encoding) {
    if (ClassOf(value.serialType) != StorageClass::Text || !value.hasBytes) return false;
    std::string ascii;
    const std::size_t unit = encoding == 2 || encoding == 3 ? 2 : 1;
    for (std::size_t i = 0; i + unit <= value.bytes.size(); i += unit) {
        const char high = unit == 2 ? value.bytes[encoding == 2 ? i + 1 : i] : '\0';
        if (high != '\0') return false;
        ascii.push_back(value.bytes[unit == 2 && encoding == 3 ? i + 1 : i]);
    }
    return ascii == "table" || ascii == "index" || ascii == "view" || ascii == "trigger";
}

}  // namespace

std::size_t NonAliasColumns(const TableShape& shape) {
    return shape.columns.size() - (shape.rowidAlias >= 0 ? 1 : 0);
}

bool LooselyTyped(const TableShape& shape) {
    std::size_t columns = 0;
    std::size_t untyped = 0;
    std::size_t numbers = 0;
    for (std::size_t i = 0; i < shape.columns.size(); ++i) {
        if (static_cast<int>(i) == shape.rowidAlias) continue;
        ++columns;
        const Affinity affinity = shape.columns[i].affinity;
        if (affinity == Affinity::Blob) ++untyped;
        if (affinity == Affinity::Integer || affinity == Affinity::Numeric) ++numbers;
    }
    return untyped * 2 >= columns || (columns <= 2 && untyped + numbers == columns);
}

std::size_t TellingValues(const CarvedRecord& record, int encoding, bool wholeOnly) {
    const std::size_t unit = encoding == 2 || encoding == 3 ? 2 : 1;
    std::size_t telling = 0;
    for (const CarvedValue& value : record.values) {
        if (wholeOnly && (value.flags & DBSALVAGE_VALUE_PARTIAL) != 0) continue;
        switch (ClassOf(value.serialType)) {
            case StorageClass::Integer:
                if (value.serialType < 8 && value.hasBytes) {
                    const std::int64_t v = IntegerOf(value);
                    if (v != 0 && v != 1) ++telling;
                }
                break;
            case StorageClass::Real:
                ++telling;
                break;
            case StorageClass::Text:
                if (value.bytes.size() >= 2 * unit) ++telling;
                break;
            case StorageClass::Blob:
                if (value.bytes.size() >= 2) ++telling;
                break;
            default:
                break;
        }
    }
    return telling;
}

std::uint32_t Plausibility::ValueDoubts(const CarvedValue& value, const ColumnLiveValues* column,
                                        bool schemaTable) const {
    const StorageClass kind = ClassOf(value.serialType);
    if (kind == StorageClass::Null || !value.hasBytes) {
        // NULL, the constants 0 and 1, or a value whose bytes were lost: only its class speaks.
        if (kind == StorageClass::Integer && column != nullptr &&
            column->Values() >= kModelMinValues && column->Count(StorageClass::Integer) == 0 &&
            column->Count(StorageClass::Real) == 0) {
            return kDoubtImplausibleValue;
        }
        return 0;
    }
    const bool cut = (value.flags & DBSALVAGE_VALUE_PARTIAL) != 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.bytes.data());
    std::uint32_t doubts = 0;
    if (kind == StorageClass::Real && !cut && value.bytes.size() == 8 &&
        AbsurdReal(RealOf(value))) {
        doubts |= kDoubtImplausibleValue;
    }
    if (kind == StorageClass::Text && !schemaTable &&
        models_.IsSchemaText(bytes, value.bytes.size()) &&
        (column == nullptr || column->schemaTexts == 0)) {
        doubts |= kDoubtSchemaText;
    }
    if (column == nullptr || column->Values() < kModelMinValues) return doubts;
    // A class its column's live values never take (a REAL column keeps whole numbers as
    // integers, so an integer where reals stand is one of its values).
    const bool seen = column->Count(kind) > 0 ||
                      (kind == StorageClass::Integer && column->Count(StorageClass::Real) > 0);
    if (!seen) return doubts | kDoubtImplausibleValue;
    const std::uint64_t ofKind = column->Count(kind);
    switch (kind) {
        case StorageClass::Integer:
            if (column->Count(StorageClass::Integer) >= kModelMinValues &&
                FarInteger(IntegerOf(value), column->integerMin, column->integerMax)) {
                doubts |= kDoubtImplausibleValue;
            }
            break;
        case StorageClass::Real:
            if (ofKind >= kModelMinValues && !cut && value.bytes.size() == 8 &&
                FarReal(RealOf(value), column->realSmallest, column->realLargest)) {
                doubts |= kDoubtImplausibleValue;
            }
            break;
        default:
            break;
    }
    return doubts;
}

std::uint32_t Plausibility::DoubtsOf(const CarvedRecord& record, int target,
                                     std::uint32_t& valueFacts) const {
    const TableShape* shape = target >= 0 ? &shapes_[target] : nullptr;
    const TableValues* model = models_.Of(target);
    const bool schemaTable = target == kSchema;
    std::uint32_t doubts = 0;
    valueFacts = 0;
    for (std::size_t i = 0; i < record.values.size(); ++i) {
        const CarvedValue& value = record.values[i];
        const ColumnLiveValues* column =
            model != nullptr && i < model->columns.size() ? &model->columns[i] : nullptr;
        std::uint32_t facts = FactsOfValue(
            static_cast<std::int64_t>(value.serialType),
            value.hasBytes ? reinterpret_cast<const unsigned char*>(value.bytes.data()) : nullptr,
            value.bytes.size(), value.flags, encoding_);
        // Control characters, or text that is not well-formed, where the column's live texts
        // have them too are its own.
        if (column != nullptr && column->controlTexts > 0) facts &= ~kValueControlCharacters;
        if (column != nullptr && column->malformedTexts > 0) facts &= ~kValueMalformedText;
        valueFacts |= facts;
        doubts |= ValueDoubts(value, column, schemaTable);
    }
    // A schema row names what it is: a table, an index, a view or a trigger.
    if (schemaTable && !record.values.empty() && !SchemaKind(record.values.front(), encoding_)) {
        doubts |= kDoubtImplausibleValue;
    }
    // Nothing that tells the record from stray bytes; in a loosely typed table, whose header fits
    // most bytes, fewer than two such values.
    const std::size_t telling = TellingValues(record, encoding_);
    const bool loose = shape != nullptr && !schemaTable && LooselyTyped(*shape);
    if (telling == 0 ||
        (loose && TellingValues(record, encoding_, true) < 2 && NonAliasColumns(*shape) >= 2)) {
        doubts |= kDoubtWeakValues;
    }
    // A first value's length that a rebuilt header gave must end the record where its freed
    // space ends, or where another cell (whole, or freed with its own freeblock header) begins;
    // where the table has live rows, the readings of the cell were already judged by them (a
    // size their usual serial types give, a reading they make plausible throughout).
    if (model == nullptr && record.rebuiltField >= 0 &&
        static_cast<std::size_t>(record.rebuiltField) < record.serialTypes.size()) {
        const std::uint64_t rebuilt =
            record.serialTypes[static_cast<std::size_t>(record.rebuiltField)];
        if (SerialTypeSize(rebuilt) > 0 && !record.endsAtCell && !record.endsNearCell) {
            doubts |= kDoubtRebuiltLength;
        }
    }
    if (record.chainOverruns) doubts |= kDoubtOverflowReused;
    if (record.crossesFreedCell) doubts |= kDoubtOverlapped;
    return doubts;
}

void Plausibility::Check(Collection& found, const RecordSpill& spill, std::size_t threads) const {
    InParallel(threads, found.rows.size(), [&](std::size_t i) {
        KeptRecord& row = found.rows[i];
        if (row.merged) return;
        CarvedRecord scratch;
        const CarvedRecord* values = ValuesOf(row, spill, scratch);
        if (values == nullptr) return;
        std::uint32_t facts = 0;
        row.doubts |= DoubtsOf(*values, row.target, facts);
        // A loosely typed table takes a header rebuilt from any bytes: a record read so outside
        // its b-tree, given the table by its fit alone, has nothing else to hold it.
        if (row.target > kSchema && row.attribution == DBSALVAGE_TABLE_BY_FIT &&
            values->header != HeaderStatus::Intact && LooselyTyped(shapes_[row.target])) {
            row.doubts |= kDoubtWeakValues;
        }
        row.valueFacts = facts;
        // A schema row stands in the schema's SQL as a matter of course.
        if (row.target == kSchema) row.doubts &= ~std::uint32_t{kDoubtNoisePage};
    });
}
