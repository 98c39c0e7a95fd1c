// Tables the recovery tests fill with the engine: a generic inbox and the tables of phone
// applications as those apps lay them out. Shared by the host-interface and streaming tests, so
// both scan the same databases.
#pragma once

#include <string>

#include "tests/support/DbBuilder.h"

// An inbox in the style of a phone's message store; `id` is the rowid alias (column 0), which
// the record stores as NULL.
extern const char kInboxSchema[];
constexpr int kInboxRowidAlias = 0;
// Inserts rows `first` to `last` in one transaction; bodies vary in length.
void InsertInboxRows(DbBuilder& db, int first, int last);

// The message table of a phone's message store (17 columns, the key an AUTOINCREMENT alias).
extern const char kMessageSchema[];
void InsertMessages(DbBuilder& db, int first, int last);

// The call history table; `count` calls.
void CreateCallHistory(DbBuilder& db, int count);
// A chat store's message table; `count` messages.
void CreateChatMessages(DbBuilder& db, int count);
// A browser's bookmarks table; `count` bookmarks with long URLs.
void CreateBookmarks(DbBuilder& db, int count);

std::string Quoted(const std::string& text);
// A 36-character identifier like the ones message stores keep.
std::string Guid(int i);
std::string Hex(const std::string& bytes);
