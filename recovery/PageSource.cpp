#include "recovery/PageSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "recovery/PageSizeFromPages.h"

PageSource::~PageSource() {
    if (fd_ >= 0) ::close(fd_);
}

bool PageSource::Open(const std::string& path, std::uint32_t pageSize, std::int64_t pageLimit) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0 || !IsPageSize(pageSize)) return false;
    struct stat status {};
    if (::fstat(fd_, &status) != 0) return false;
    pageSize_ = pageSize;
    size_ = static_cast<std::int64_t>(status.st_size);
    pageCount_ = std::min(size_ / pageSize, std::max<std::int64_t>(pageLimit, 0));
    return true;
}

bool PageSource::ReadAt(std::int64_t offset, std::vector<unsigned char>& buffer) const {
    buffer.assign(pageSize_, 0);
    if (fd_ < 0 || offset < 0 || offset > size_ - std::int64_t{pageSize_}) return false;
    std::size_t done = 0;
    while (done < pageSize_) {
        const ssize_t got = ::pread(fd_, buffer.data() + done, pageSize_ - done,
                                    static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool PageSource::Read(std::int64_t pageNo, std::vector<unsigned char>& buffer) const {
    buffer.assign(pageSize_, 0);
    if (fd_ < 0 || pageNo < 1 || pageNo > pageCount_) return false;
    const auto offset = static_cast<off_t>((pageNo - 1) * std::int64_t{pageSize_});
    std::size_t done = 0;
    while (done < pageSize_) {
        const ssize_t got =
            ::pread(fd_, buffer.data() + done, pageSize_ - done, offset + static_cast<off_t>(done));
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}
