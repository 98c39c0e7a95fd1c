// The situations in which deleted rows stand in a database's write-ahead log or rollback journal:
// databases made by the real SQLite engine in WAL mode with frames never checkpointed, or left
// in the middle of a transaction with a hot journal, each with the truth of every row version
// it wrote. The truth ends as the engine shows the evidence: a private copy of the database and
// its log or journal opened as any client would open it, so that rows of an uncommitted
// transaction or of a damaged part of the log, which no reader of the evidence sees, count as
// deleted rows.
#pragma once

#include <string>
#include <vector>

#include "tests/support/Situations.h"

// Each builds its database files in `directory` (which exists and holds none of them), with
// the log or journal beside each database, and answers their truth.
//  1 rows deleted after the last checkpoint, singly and in bulk, and rows both written and
//    deleted since
SituationTruth BuildWalDeletes(const std::string& directory);
//  2 rows updated after the last checkpoint: shorter, longer and in place
SituationTruth BuildWalUpdates(const std::string& directory);
//  3 a table created, filled and thinned after the last checkpoint, and one created and dropped
SituationTruth BuildWalNewTable(const std::string& directory);
//  4 a log restarted after a checkpoint: the frames past the new ones are stale
SituationTruth BuildWalRestarted(const std::string& directory);
//  5 a transaction still open when the files were copied: its frames were never committed
SituationTruth BuildWalUncommitted(const std::string& directory);
//  6 the same log cut in the middle of a frame, and with one byte of a frame's page changed
SituationTruth BuildWalDamaged(const std::string& directory);
//  7 a transaction still open when the files were copied, in rollback mode: a hot journal
//    holds the pages as they stood before it
SituationTruth BuildHotJournal(const std::string& directory);

// Every log and journal situation, in the order above.
const std::vector<Situation>& LogSituations();

// Puts the database in WAL mode with a log the engine never checkpoints on its own, nor when
// the connection closes: the frames stay in the -wal file, as on a phone seized with the app
// open.
void UseWal(DbBuilder& db);
// Copies every frame of the log into the database and empties the log: what is written next
// stands only in the log.
void Checkpoint(DbBuilder& db);

// The log and the journal beside a database ("" for none).
std::string WalBeside(const std::string& database);
std::string JournalBeside(const std::string& database);
