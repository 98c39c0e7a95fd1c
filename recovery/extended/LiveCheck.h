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
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "recovery/Connection.h"
#include "recovery/extended/Collection.h"
#include "recovery/extended/LiveRows.h"
#include "recovery/extended/RunShapes.h"
#include "recovery/extended/SortedStore.h"

class RecordSpill;

class LiveCheck {
public:
    // `evidence`: the engine's connection to the live view at `livePath`, whose text encoding
    // is `encoding`. `withModels`: the value models' read of the live rows (ValueModels::Build
    // given this check) is to come, and reads the live rows of the tables not read by then.
    LiveCheck(const RunShapes& shapes, sqlite3* evidence, std::string livePath, int encoding,
              bool withModels = false)
        : shapes_(shapes),
          evidence_(evidence),
          livePath_(std::move(livePath)),
          encoding_(encoding),
          awaitModels_(withModels) {}

    // The live rows of table `target`, read the first time they are asked for, once, whichever
    // thread asks: through the run's connection, or, once Load was asked for several threads,
    // through a connection of its own.
    const LiveRows& Of(int target) const;
    // Reads the live rows of each of `tables` not read yet, with `threads` threads, each
    // through a connection of its own; before the models' read that is to come, nothing (Of
    // reads each table then as it is asked for).
    void Load(std::size_t threads, const std::vector<std::size_t>& tables);
    // Whether the live rows of table `t` are still to be read (by ReadWith).
    bool Unread(std::size_t t) const;
    // Reads the live rows of table `t` through `db`, handing each row to `watch` too; for the
    // models' read, which reads the tables from several threads, each table once.
    void ReadWith(std::size_t t, sqlite3* db, LiveRowWatch& watch);
    // The models' read is done: Load reads what is left.
    void ModelsRead() { awaitModels_ = false; }

    // Marks each record of `found` that copies a live row, is an older version of one or is a
    // deleted row a live row equals, and gives a record that fits no table to the first table
    // (by column count, then in the run's order) of at least its value count one of whose live
    // rows equals it.
    void Check(Collection& found, const RecordSpill& spill, std::size_t threads);
    // Whether the engine read the live rows of table `target` (its rows were compared).
    bool Read(int target) const;
    // Makes room for a row of every table the run knows now; never while a thread asks.
    void Fit() const;

private:
    // Reads the live rows of table `t` into its slot, through `db` (null: a connection of its
    // own); under the slot's lock.
    void ReadInto(std::size_t t, sqlite3* db, LiveRowWatch* watch) const;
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

    // The live rows of one table, read once.
    struct Slot {
        std::mutex lock;
        std::optional<LiveRows> rows;
        // The engine could not read them: the table's records were compared with none.
        bool unread = false;
    };

    const RunShapes& shapes_;
    sqlite3* evidence_;
    std::string livePath_;
    int encoding_;
    bool awaitModels_;
    bool parallel_ = false;  // Load was asked for several threads: Of reads on its own connection
    // The hashes of the live rows, in memory to a budget and in a private file past it; before
    // the slots, which hold stores of it.
    mutable StoreSpace space_;
    mutable std::deque<Slot> slots_;        // of each table; a deque: growing it moves none
    mutable std::unique_ptr<Fetcher> own_;  // on the run's connection, made when first asked
    mutable std::mutex poolLock_;
    mutable std::vector<std::unique_ptr<Fetcher>> pool_;
    mutable std::vector<Fetcher*> idle_;  // of the pool's fetchers, those no thread holds
};
