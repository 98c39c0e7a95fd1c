// Pages of the database file for the extended recovery, read at their offsets from one file
// opened for reading as all evidence is (platform/File.h). Page N (from 1) occupies the file
// bytes from (N - 1) * pageSize; a page that does not lie wholly inside the file, or lies past
// the limit the file was opened with, is not read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/File.h"

class PageSource {
public:
    PageSource() = default;
    PageSource(const PageSource&) = delete;
    PageSource& operator=(const PageSource&) = delete;

    // Opens the file read-only; false when it cannot be opened or `pageSize` is no page size.
    // At most `pageLimit` pages are read: the private copy of a live view can be longer than
    // what the evidence holds (a journal's claim of the database's size rolled back into it,
    // say), and its pages past what the evidence can give hold nothing of it.
    bool Open(const std::string& path, std::uint32_t pageSize, std::int64_t pageLimit = INT64_MAX);

    std::uint32_t pageSize() const { return pageSize_; }
    std::int64_t pageCount() const { return pageCount_; }

    // Reads page `pageNo` into `buffer` (resized to the page size). False when the page does
    // not lie inside the file or the read fails.
    bool Read(std::int64_t pageNo, std::vector<unsigned char>& buffer) const;
    // Reads one page's worth of bytes at file offset `offset` (a page image in a log or a
    // journal). False when they do not lie wholly inside the file.
    bool ReadAt(std::int64_t offset, std::vector<unsigned char>& buffer) const;

private:
    platform::File file_;
    std::uint32_t pageSize_ = 0;
    std::int64_t pageCount_ = 0;
    std::int64_t size_ = 0;
};
