// Reading pages of the database file: page N (from 1) occupies the file bytes from
// (N - 1) * pageSize up to N * pageSize. Offsets are 64-bit, so files of 2 GiB and more read
// like any other and no page number wraps onto another page.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Byte offset of page `pageNo`; negative for page numbers below 1.
inline std::int64_t PageOffset(std::int32_t pageNo, std::int32_t pageSize) {
    return (std::int64_t{pageNo} - 1) * pageSize;
}

// Size of an open file in bytes (seek to the end, ask the position), leaving it at offset 0.
std::int64_t FileSizeOf(std::FILE* file);

// Seeks to `offset`; false for a negative offset or a failed seek.
bool SeekTo(std::FILE* file, std::int64_t offset);

// A zero-filled buffer of one page, released with free.
struct PageBuffer {
    explicit PageBuffer(std::int32_t pageSize)
        : data(static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(pageSize), 1))) {}
    ~PageBuffer() { std::free(data); }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    unsigned char* data;
};

// Reads up to `pageSize` bytes at the current position into `buffer`; a short read leaves the
// zeros behind.
void ReadPageBytes(std::FILE* file, unsigned char* buffer, std::int32_t pageSize);
