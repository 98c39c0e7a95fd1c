// The page images an extended run searches, and the files it reads them from: every page of the
// database file in page order, then the write-ahead log's frames and the rollback journal's
// records, each an image of one database page as it stood in that file.
#pragma once

#include <cstdint>
#include <vector>

#include "dbsalvage_stream.h"
#include "recovery/PageSource.h"

struct ExtendedRun;

// A page image: a page of the database file, a log frame or a journal record.
struct ImageRef {
    int image = DBSALVAGE_IMAGE_MAIN;
    int state = DBSALVAGE_STATE_NONE;
    std::int64_t number = 0;  // frame or record number from 1; 0 in the database
    std::int64_t page = 0;    // the database page it is an image of
    std::int64_t offset = 0;  // of the image's first byte in its file
    int transaction = 0;
};

class Images {
public:
    // Opens the database file, its live view, and the log and journal the run names; false
    // when the database or its live view cannot be opened.
    bool Open(const ExtendedRun& run);

    const PageSource& database() const { return database_; }
    // The live view: the database file itself when it has no log.
    const PageSource& live() const { return live_; }
    const std::vector<ImageRef>& all() const { return images_; }
    std::size_t size() const { return images_.size(); }
    const ImageRef& operator[](std::size_t index) const { return images_[index]; }

    // Reads the image's bytes (one page's worth) into `buffer`; false when its file cannot
    // give them.
    bool Read(const ImageRef& image, std::vector<unsigned char>& buffer) const;
    // Whether `bytes`, the image's bytes, are its page as the live view has it: a page of the
    // database file when the file is its own live view, else an image equal to the live page.
    bool IsLive(const ImageRef& image, const std::vector<unsigned char>& bytes) const;

private:
    PageSource database_;
    PageSource live_;
    PageSource wal_;
    PageSource journal_;
    std::vector<ImageRef> images_;  // the database's pages first, in page order
    bool fileIsLive_ = false;       // the database file is its own live view (no log, no journal)
};
