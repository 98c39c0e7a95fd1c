// The found records checked against the live rows of their tables (recovery/extended/LiveRows.h):
// one equal to a live row is a copy of it (a cell a page rebuild left behind), one with the
// rowid or the PRIMARY KEY or UNIQUE values of a live row but other values an older version of
// it, a deleted one whose values a live row holds under another rowid is said to be the same as
// that row; a record that fits no table but equals a live row of one is that table's. The live
// rows of a table are read once, through the engine, while they are needed, and the one a hash
// points to is fetched again to compare it value by value.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "recovery/Connection.h"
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
    // Marks each record of `found` that copies a live row, is an older version of one or is a
    // deleted row a live row equals, and gives a record that fits no table to the first table
    // (by column count, then in the run's order) of at least its value count one of whose live
    // rows equals it.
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

    // A fetcher of live rows with the connection it reads through: the run's own, or one of
    // its own.
    struct Fetcher {
        explicit Fetcher(std::unique_ptr<Connection> own, sqlite3* db)
            : connection(std::move(own)), fetch(db) {}
        std::unique_ptr<Connection> connection;  // null: the run's
        LiveFetch fetch;
    };
    // The fetcher of one thread for as long as it holds the lease: with one thread the one on
    // the run's connection, else one of a pool, each opened as a thread first needs it.
    class Lease {
    public:
        Lease(const LiveCheck& check, std::size_t threads);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        LiveFetch& fetch() const { return fetcher_->fetch; }

    private:
        const LiveCheck& check_;
        Fetcher* fetcher_ = nullptr;
        bool pooled_ = false;
    };

    const RunShapes& shapes_;
    sqlite3* evidence_;
    std::string livePath_;
    int encoding_;
    mutable std::vector<std::optional<LiveRows>> rows_;
    // The tables whose live rows the engine could not read: their rows were compared with none.
    mutable std::vector<char> unread_;
    mutable std::unique_ptr<Fetcher> own_;  // on the run's connection, made when first asked
    mutable std::mutex poolLock_;
    mutable std::vector<std::unique_ptr<Fetcher>> pool_;
    mutable std::vector<Fetcher*> idle_;  // of the pool's fetchers, those no thread holds
};
