// The found records checked against the live rows of their tables (recovery/extended/LiveRows.h):
// one equal to a live row is a copy of it (a cell a page rebuild left behind), one with the
// rowid of a live row but other values an older version of it; a record that fits no table but
// copies a live row of one is that table's. The live rows of a table are read once, through the
// engine, while they are needed.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "recovery/extended/Collection.h"
#include "recovery/extended/LiveRows.h"
#include "recovery/extended/RunShapes.h"

class RecordSpill;

class LiveCheck {
public:
    // `evidence`: the engine's connection to the live view at `livePath`, whose text encoding
    // is `encoding`.
    LiveCheck(const RunShapes& shapes, sqlite3* evidence, std::string livePath, int encoding)
        : shapes_(shapes),
          evidence_(evidence),
          livePath_(std::move(livePath)),
          encoding_(encoding) {}

    // The live rows of table `target`, read through the run's connection the first time they
    // are asked for. Not for several threads at once, unless Load read them before.
    const LiveRows& Of(int target) const;
    // Reads the live rows of each of `tables` not read yet, with `threads` threads, each
    // through a connection of its own.
    void Load(std::size_t threads, const std::vector<std::size_t>& tables);
    // Marks each record of `found` that copies a live row or is an older version of one, and
    // gives a record that fits no table to the first table one of whose live rows it copies.
    void Check(Collection& found, const RecordSpill& spill, std::size_t threads);
    // Whether the engine read the live rows of table `target` (its rows were compared).
    bool Read(int target) const;

private:
    // Makes room for a row of every table the run knows now.
    void Fit() const;
    // Checks the records of `tables` (held by table in `byTarget`) and the records in
    // `candidates` that fit no table against the live rows of `tables`, loaded now.
    void CheckGroup(Collection& found, const RecordSpill& spill, std::size_t threads,
                    const std::vector<std::size_t>& tables,
                    const std::vector<std::vector<std::size_t>>& byTarget,
                    const std::vector<std::size_t>& candidates);

    const RunShapes& shapes_;
    sqlite3* evidence_;
    std::string livePath_;
    int encoding_;
    mutable std::vector<std::optional<LiveRows>> rows_;
    // The tables whose live rows the engine could not read: their rows were compared with none.
    mutable std::vector<char> unread_;
};
