#include "recovery/extended/Delivery.h"

#include <algorithm>
#include <string>

#include "platform/AsciiCase.h"
#include "recovery/Codes.h"
#include "recovery/extended/Attribution.h"

namespace {

// The description of the schema table's own deleted rows.
std::unique_ptr<TableDescription> DescribeSchemaTable(const TableShape& shape) {
    std::vector<ColumnDescription> columns;
    for (const ColumnShape& column : shape.columns) {
        columns.push_back({column.name, column.declaredType, 0});
    }
    return DescribeTable("sqlite_master", "", 0, 0, columns, nullptr);
}

// The description of the records that fit no table: as many columns as the widest of them,
// named by position.
std::unique_ptr<TableDescription> DescribeUnattributed(const std::vector<const KeptRecord*>& rows) {
    std::size_t widest = 0;
    for (const KeptRecord* found : rows) widest = std::max<std::size_t>(widest, found->valueCount);
    std::vector<ColumnDescription> columns;
    for (std::size_t i = 0; i < widest; ++i) {
        columns.push_back({"column" + std::to_string(i + 1), "", 0});
    }
    return DescribeTable("unattributed", "", 0, DBSALVAGE_TABLE_UNATTRIBUTED, columns, nullptr);
}

// The values as the row callback receives them, pointing into `values`.
void ShowValues(const std::vector<CarvedValue>& values, std::vector<dbsalvage_value>& shown) {
    for (const CarvedValue& value : values) {
        dbsalvage_value one{};
        if (value.hasBytes) {
            one.data = reinterpret_cast<const unsigned char*>(value.bytes.data());
            one.length = static_cast<std::uint32_t>(value.bytes.size());
        }
        one.flags = value.flags;
        one.serial_type = static_cast<std::int64_t>(value.serialType);
        shown.push_back(one);
    }
}

}  // namespace

void Delivery::ShowRowid(std::int64_t rowid, dbsalvage_value& shown) {
    // As a record would store the integer: big-endian in the fewest of 1, 2, 3, 4, 6 or 8 bytes
    // (serial types 1 to 6) that hold it. Its serial type is not the record's: marked rebuilt.
    static constexpr struct {
        int bytes;
        std::int64_t serialType;
    } kWidths[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {6, 5}, {8, 6}};
    for (const auto& width : kWidths) {
        const int bits = 8 * width.bytes - 1;
        if (width.bytes < 8 &&
            (rowid < -(std::int64_t{1} << bits) || rowid >= (std::int64_t{1} << bits))) {
            continue;
        }
        rowidBytes_.clear();
        for (int b = width.bytes - 1; b >= 0; --b) {
            rowidBytes_.push_back(
                static_cast<char>(static_cast<std::uint64_t>(rowid) >> (8 * b) & 0xFF));
        }
        shown.data = reinterpret_cast<const unsigned char*>(rowidBytes_.data());
        shown.length = static_cast<std::uint32_t>(rowidBytes_.size());
        shown.serial_type = width.serialType;
        shown.flags |= DBSALVAGE_VALUE_REBUILT;
        return;
    }
}

void Delivery::Sort(const Collection& found) {
    byTarget_.assign(shapes_.size() + 1, {});
    heldBack_.assign(shapes_.size() + 1, 0);
    for (const KeptRecord& row : found.rows) {
        if (row.merged) continue;
        if ((row.flags & DBSALVAGE_ROW_LIVE_COPY) != 0 && !run_.liveCopies) continue;
        const std::size_t t =
            row.target >= 0 ? static_cast<std::size_t>(row.target) : shapes_.size();
        if (RateRow(EvidenceOf(FactsOf(row))).certainty > run_.certainty) {
            ++heldBack_[t];
            continue;
        }
        byTarget_[t].push_back(&row);
    }
}

std::uint64_t Delivery::Order(std::vector<TableRows>& order) {
    const bool everything = run_.selected.empty();
    Rows& schemaRows = byTarget_[kSchema];
    Rows& unattributed = byTarget_.back();
    // The rows held back of the tables the caller asked for.
    std::uint64_t heldBack = everything ? heldBack_[kSchema] + heldBack_.back() : 0;
    for (std::size_t t = 1; t < shapes_.size(); ++t) {
        const TableDescription* d = shapes_.description(t);
        if (shapes_[t].dropped && !everything) continue;
        const std::string& indexOf = shapes_[t].indexOf;
        if (!indexOf.empty()) {
            // An index is delivered for the deleted entries found, when its table is.
            const bool tableSelected = std::any_of(
                run_.selected.begin(), run_.selected.end(), [&](const TableDescription* s) {
                    return platform::stricmp(s->name.c_str(), indexOf.c_str()) == 0;
                });
            if (byTarget_[t].empty() || !(everything || tableSelected)) continue;
        } else if (!everything && std::find(run_.selected.begin(), run_.selected.end(), d) ==
                                      run_.selected.end()) {
            continue;
        }
        order.push_back({&d->extended, &byTarget_[t]});
        heldBack += heldBack_[t];
    }
    if (everything && !schemaRows.empty()) {
        run_.discovered->push_back(DescribeSchemaTable(shapes_[kSchema]));
        order.push_back({&run_.discovered->back()->extended, &schemaRows});
    }
    if (everything && !unattributed.empty()) {
        run_.discovered->push_back(DescribeUnattributed(unattributed));
        order.push_back({&run_.discovered->back()->extended, &unattributed});
    }
    return heldBack;
}

void Delivery::Deliver(const Collection& found) {
    Sort(found);
    std::vector<TableRows> order;
    const std::uint64_t heldBack = Order(order);
    control_.progress().table_count = static_cast<std::uint32_t>(order.size());
    control_.progress().rows_held_back = heldBack;
    control_.Report();
    for (std::size_t i = 0; i < order.size() && !control_.refused(); ++i) DeliverTable(order[i]);
}

void Delivery::DeliverTable(const TableRows& table) {
    const dbsalvage_callbacks& callbacks = control_.callbacks();
    std::sort(table.rows->begin(), table.rows->end(), [](const KeptRecord* a, const KeptRecord* b) {
        return a->places.front().offset < b->places.front().offset;
    });
    if (callbacks.table_begin != nullptr) {
        control_.Answer(callbacks.table_begin(control_.context(), table.table));
    }
    std::uint64_t count = 0;
    CarvedRecord scratch;
    for (const KeptRecord* found : *table.rows) {
        if (control_.refused()) break;
        const CarvedRecord* values = ValuesOf(*found, spill_, scratch);
        if (values == nullptr) continue;  // the spill file failed: nothing to show of it
        const dbsalvage_row& row = RowOf(*found, *values, *table.table);
        ++count;
        control_.Delivered();
        if (callbacks.row != nullptr) control_.Answer(callbacks.row(control_.context(), &row));
    }
    if (callbacks.table_end != nullptr) {
        control_.Answer(callbacks.table_end(control_.context(), table.table, count));
    }
}

const dbsalvage_row& Delivery::RowOf(const KeptRecord& found, const CarvedRecord& record,
                                     const dbsalvage_table& table) {
    out_.Clear();
    // The INTEGER PRIMARY KEY column: the record stores NULL there, and SQLite shows the rowid,
    // where the cell's rowid was read; in every reading of the record.
    const int alias = found.target >= 0 ? shapes_[found.target].rowidAlias : -1;
    const bool rowidRead = found.record.rowidStatus == RowidStatus::Decoded;
    auto showAlias = [&](const std::vector<CarvedValue>& values,
                         std::vector<dbsalvage_value>& shown) {
        if (!rowidRead || alias < 0 || static_cast<std::size_t>(alias) >= values.size()) return;
        const CarvedValue& value = values[static_cast<std::size_t>(alias)];
        if (value.serialType == 0 && !value.hasBytes) {
            ShowRowid(found.record.rowid, shown[static_cast<std::size_t>(alias)]);
        }
    };
    ShowValues(record.values, out_.values());
    showAlias(record.values, out_.values());
    for (const std::vector<CarvedValue>& reading : record.readings) {
        out_.readings().emplace_back();
        ShowValues(reading, out_.readings().back());
        showAlias(reading, out_.readings().back());
    }
    for (const CarvedPlace& place : found.places) {
        dbsalvage_place shown{};
        shown.region = RegionCode(place.region);
        shown.image = place.image;
        shown.page = place.page;
        shown.offset = place.offset;
        shown.frame = place.frame;
        shown.state = place.state;
        shown.transaction = place.transaction;
        out_.places().push_back(shown);
    }
    RowFacts facts = FactsOf(found, &table);
    candidates_ = CandidateNames(shapes_, found.candidates);
    facts.candidates = candidates_.c_str();
    // Compared with the live rows only when they could be read: its table's, or for a record
    // that fits no table, those of every table of a schema read whole.
    const bool checked =
        run_.liveRowsTrusted && (found.target >= 0 ? live_.Read(found.target) : run_.schemaWhole);
    if (checked) facts.flags |= DBSALVAGE_ROW_CHECKED;
    if ((table.flags & DBSALVAGE_TABLE_DROPPED) != 0) facts.flags |= DBSALVAGE_ROW_DROPPED;
    return out_.Finish(facts);
}
