// The extended run's rows handed to the host: the tables in the order of the schema, then the
// dropped ones, the schema table's own deleted rows ("sqlite_master") and the records that fit
// no table ("unattributed"), each table's rows in file order, each row with every place that
// held it. A record equal to a live row is left out unless the caller asked for such copies,
// and a row less sure than the caller asked for is counted (rows_held_back), not delivered. The
// INTEGER PRIMARY KEY column of a row whose rowid was read shows that rowid, as SQLite shows it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recovery/RowBuilder.h"
#include "recovery/extended/Collection.h"
#include "recovery/extended/ExtendedScan.h"
#include "recovery/extended/LiveCheck.h"
#include "recovery/extended/RecordSpill.h"
#include "recovery/extended/RunControl.h"
#include "recovery/extended/RunShapes.h"

class Delivery {
public:
    Delivery(const ExtendedRun& run, const RunShapes& shapes, const RecordSpill& spill,
             const LiveCheck& live, RunControl& control)
        : run_(run), shapes_(shapes), spill_(spill), live_(live), control_(control) {}

    // Delivers the rows of `found` that no other copy stands for.
    void Deliver(const Collection& found);

private:
    using Rows = std::vector<const KeptRecord*>;
    struct TableRows {
        const dbsalvage_table* table;
        Rows* rows;
    };
    // Sorts the rows to deliver by table (the last: the records that fit no table) and counts
    // those held back.
    void Sort(const Collection& found);
    // The tables delivered, in order, with their rows; answers the rows held back of them.
    std::uint64_t Order(std::vector<TableRows>& order);
    void DeliverTable(const TableRows& table);
    // The row the host receives for `found`, whose values are `record`'s, in `table`.
    const dbsalvage_row& RowOf(const KeptRecord& found, const CarvedRecord& record,
                               const dbsalvage_table& table);
    // Shows `rowid` as the value of the row's INTEGER PRIMARY KEY column, in `shown`.
    void ShowRowid(std::int64_t rowid, dbsalvage_value& shown);

    const ExtendedRun& run_;
    const RunShapes& shapes_;
    const RecordSpill& spill_;
    const LiveCheck& live_;
    RunControl& control_;
    std::vector<Rows> byTarget_;           // of each table; the last: the records of none
    std::vector<std::uint64_t> heldBack_;  // of each table, as byTarget_
    RowBuilder out_;
    std::string candidates_;  // of the row being built
    std::string rowidBytes_;  // of the row being built: its INTEGER PRIMARY KEY value
};
