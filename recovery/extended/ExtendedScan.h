// The extended recovery: every deleted row a careful reading of the file finds, each said where
// it stood and how sure it is. It maps every page, reads the deleted rows of the schema table
// for the tables dropped since, and then searches, at every byte offset, the freeblocks and gaps
// of the live table pages, the freed pages (through their cell pointers first, where a table
// leaf header still stands) and the pages nothing points to, following overflow chains. Records
// are given to the b-tree they stood in, to a dropped table whose recovered root page names
// their old tree, or to the table whose columns they fit, by SQLite's affinity rules; a record
// that fits no table is still reported, as "unattributed". For a table with an application
// profile the profile's search runs too, and its rows are merged. Each record is reported once,
// with every place that held it; one equal to a live row is left out (or flagged), one with the
// rowid of a live row but other values is an older version of it. Every row is rated
// (recovery/Certainty.h); none is left out for what it holds, but the caller may ask for the
// surer ones only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbsalvage_stream.h"
#include "recovery/TableCatalogue.h"

struct LogImage;

struct ExtendedRun {
    std::string path;      // bytes as the file system names the file
    std::string livePath;  // the live view: a private copy, or `path` when there is no log
    std::int64_t livePageLimit = INT64_MAX;  // its pages read at most (LivePageLimit)
    std::string walPath;                     // empty when none is read
    std::string journalPath;
    const std::vector<LogImage>* images = nullptr;  // the log's frames and journal's records
    std::wstring widePath;
    const dbsalvage_info* info = nullptr;
    const TableDescriptions* tables = nullptr;      // the live schema
    std::vector<const TableDescription*> selected;  // empty: everything
    TableDescriptions* discovered = nullptr;        // dropped tables and the like go here
    bool freelist = true;
    bool liveCopies = false;
    // Whether the engine read the live schema whole: only then is a record that fits no table
    // compared with the live rows of every table there is.
    bool schemaWhole = true;
    // Whether the engine reads the pages as the recovery does (the page size of the header is
    // the file's): otherwise no row is compared with the live rows it gives.
    bool liveRowsTrusted = true;
    int threads = 1;                               // that search the page images
    int certainty = DBSALVAGE_CERTAINTY_POSSIBLE;  // the rows delivered: at this or surer
    const dbsalvage_callbacks* callbacks = nullptr;
    void* context = nullptr;
    std::atomic<bool>* stop = nullptr;
};

// Runs the extended recovery; answers a DBSALVAGE_* code.
int RunExtended(const ExtendedRun& run);
