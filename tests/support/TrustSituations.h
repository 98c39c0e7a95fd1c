// The situations real app databases are in, where a recovery is most easily led to say what is
// not true: databases made by the real SQLite engine as apps make theirs (tables migrated with
// ALTER TABLE, long documents, keyed rows updated, settings rewritten in many log frames, freed
// pages of photos and of schema text, one table per contact, tables refreshed, rows partly
// overwritten, a table dropped and made again, a range delete that rebalances the tree), each
// with the truth of every row version written, live or not, and of the table it was written to.
// Every row carries a token of its own where its table has a text column for one, so that a
// recovered row matches one written row only; the contents come from generators with fixed
// seeds.
#pragma once

#include <string>
#include <vector>

#include "tests/support/Situations.h"

// Each builds its database files in `directory` (which exists and holds none of them), a log
// beside those that keep one, and answers their truth.
//  1 a table that gained a column with a DEFAULT and one without, rows deleted before and after
//    the ALTER TABLE and old rows updated since; the database alone
SituationTruth BuildMigratedTable(const std::string& directory);
//  2 the same in WAL mode: the rows before the ALTER TABLE checkpointed into the database file,
//    everything since only in the log
SituationTruth BuildMigratedTableWithLog(const std::string& directory);
//  3 long documents (overflow chains) deleted singly and in a range, live ones rewritten in
//    their page, and new ones written over some freed pages
SituationTruth BuildLongDocuments(const std::string& directory);
//  4 rows keyed by a UNIQUE message guid, a UNIQUE contact lookup key and a composite PRIMARY
//    KEY updated to longer values (the old cell freed, its rowid under a freeblock header),
//    contacts synced again with INSERT OR REPLACE (a new rowid for the same key), some deleted
SituationTruth BuildKeyedUpdates(const std::string& directory);
//  5 settings tables (a TEXT PRIMARY KEY, a UNIQUE name) whose page the app rewrote in 40
//    committed transactions of the log, never checkpointed
SituationTruth BuildSettingsInLogFrames(const std::string& directory);
//  6 photos and attachments deleted (freed overflow pages of random bytes) and tables and
//    indexes of long CREATE texts dropped (freed schema pages), beside an untyped table and a
//    table of two integers, rows of both deleted too
SituationTruth BuildFreedNoise(const std::string& directory);
//  7 eight per-contact tables of one shape, Chat_<hash>, filled in turns so that their pages
//    interleave, then emptied in bulk: by date, a conversation cleared, the same rowids in two
SituationTruth BuildTablesOfOneShape(const std::string& directory);
//  8 a table emptied and filled again with the same content under new rowids, twice, and one
//    where a few rows differ
SituationTruth BuildRefreshedTables(const std::string& directory);
//  9 rows deleted singly, then new shorter rows written into the space they left
SituationTruth BuildOverwrittenByShorterRows(const std::string& directory);
// 10 a table dropped and created again with the same schema, filled anew
SituationTruth BuildDroppedAndCreatedAgain(const std::string& directory);
// 11 a purge of old rows and a range delete in the middle that rebalance a table and its index
SituationTruth BuildRebalancingDelete(const std::string& directory);

// Every situation above, in that order.
const std::vector<Situation>& TrustSituations();

// Hexadecimal digits from the generator, `count` of them: names and keys as apps make them.
std::string HexDigits(FixedGenerator& generator, std::size_t count);
