#include "cli/RowData.h"

namespace cli {

TableData CopyTable(const dbsalvage_table& table) {
    TableData copy;
    copy.name = table.name;
    copy.parser = table.parser;
    for (std::uint32_t i = 0; i < table.field_count; ++i)
        copy.fields.emplace_back(table.field_names[i]);
    return copy;
}

RowData CopyRow(const dbsalvage_row& row) {
    RowData copy;
    copy.parser = row.parser != nullptr ? row.parser : "";
    copy.rowid = row.rowid;
    copy.rowidStatus = row.rowid_status;
    copy.region = row.region;
    copy.header = row.header;
    copy.attribution = row.attribution;
    copy.page = row.page;
    copy.offset = row.offset;
    copy.values.resize(row.value_count);
    for (std::uint32_t i = 0; i < row.value_count; ++i) {
        const dbsalvage_value& from = row.values[i];
        ValueData& to = copy.values[i];
        to.serialType = from.serial_type;
        to.flags = from.flags;
        to.hasBytes = from.data != nullptr;
        if (to.hasBytes) to.bytes.assign(reinterpret_cast<const char*>(from.data), from.length);
    }
    return copy;
}

std::size_t RowBytes(const RowData& row) {
    std::size_t bytes = sizeof row + row.parser.size();
    for (const ValueData& value : row.values) bytes += sizeof value + value.bytes.size();
    return bytes;
}

}  // namespace cli
