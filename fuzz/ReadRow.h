// The row callback of the fuzz targets that run the streaming interface, and the run that uses
// it. The callback reads every byte of every value and every place of a row, so that one
// pointing outside what the library holds shows under the sanitizers. `context` is an unsigned
// sum, kept so that nothing is optimised away.
#pragma once

#include <cstdint>

#include "dbsalvage_stream.h"

inline int ReadRow(void* context, const dbsalvage_row* row) {
    auto& sum = *static_cast<unsigned*>(context);
    for (std::uint32_t i = 0; i < row->value_count; ++i) {
        for (std::uint32_t k = 0; k < row->values[i].length; ++k) sum += row->values[i].data[k];
    }
    for (std::uint32_t i = 0; i < row->place_count; ++i) {
        sum += static_cast<unsigned>(row->places[i].offset + row->places[i].frame +
                                     row->places[i].state);
    }
    sum += static_cast<unsigned>(row->offset + row->page + row->table->field_count);
    return 0;
}

// Runs the scan of `db` with ReadRow as its row callback, adding to `sum`.
inline void RunReadingRows(dbsalvage* db, unsigned& sum) {
    dbsalvage_callbacks callbacks{};
    callbacks.row = ReadRow;
    dbsalvage_set_callbacks(db, &callbacks, &sum);
    dbsalvage_run(db);
}
