#include "recovery/PageSource.h"

#include <algorithm>

#include "recovery/PageSizeFromPages.h"

PageSource::~PageSource() { platform::CloseFile(fd_); }

bool PageSource::Open(const std::string& path, std::uint32_t pageSize, std::int64_t pageLimit) {
    platform::CloseFile(fd_);
    fd_ = platform::OpenForReading(path);
    if (fd_ == platform::kNoFile || !IsPageSize(pageSize)) return false;
    size_ = platform::SizeOf(fd_);
    if (size_ < 0) return false;
    pageSize_ = pageSize;
    pageCount_ = std::min(size_ / pageSize, std::max<std::int64_t>(pageLimit, 0));
    return true;
}

bool PageSource::ReadAt(std::int64_t offset, std::vector<unsigned char>& buffer) const {
    buffer.assign(pageSize_, 0);
    if (fd_ == platform::kNoFile || offset < 0 || offset > size_ - std::int64_t{pageSize_}) {
        return false;
    }
    return platform::ReadFully(fd_, offset, buffer.data(), pageSize_);
}

bool PageSource::Read(std::int64_t pageNo, std::vector<unsigned char>& buffer) const {
    buffer.assign(pageSize_, 0);
    if (fd_ == platform::kNoFile || pageNo < 1 || pageNo > pageCount_) return false;
    return platform::ReadFully(fd_, (pageNo - 1) * std::int64_t{pageSize_}, buffer.data(),
                               pageSize_);
}
