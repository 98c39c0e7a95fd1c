/*
 * Reads single pages from one file, by page number or byte offset, against the page size and
 * bounds that Open fixes.
 */
#include "recovery/PageSource.h"

#include <algorithm>

#include "format/DatabaseHeader.h"

bool PageSource::Open(const std::string& path, std::uint32_t pageSize, std::int64_t pageLimit) {
    file_ = platform::File::OpenForReading(path);
    if (!file_.ok() || !IsPageSize(pageSize)) return false;
    size_ = file_.Size();
    if (size_ < 0) return false;
    pageSize_ = pageSize;
    // The division drops a partial last page: 10000 bytes at 4096 give 2.
    pageCount_ = std::min(size_ / pageSize, std::max<std::int64_t>(pageLimit, 0));
    return true;
}

bool PageSource::ReadAt(std::int64_t offset, std::vector<unsigned char>& buffer) const {
    buffer.assign(pageSize_, 0);
    // Subtracting from the size keeps a huge offset from overflowing the sum.
    if (!file_.ok() || offset < 0 || offset > size_ - std::int64_t{pageSize_}) return false;
    return file_.ReadAt(offset, buffer.data(), pageSize_);
}

bool PageSource::Read(std::int64_t pageNo, std::vector<unsigned char>& buffer) const {
    buffer.assign(pageSize_, 0);
    if (!file_.ok() || pageNo < 1 || pageNo > pageCount_) return false;
    return file_.ReadAt((pageNo - 1) * std::int64_t{pageSize_}, buffer.data(), pageSize_);
}
