// Bounds-checked reads of big-endian integers from a byte buffer (a page, the database header).
// Every read of file bytes goes through here: a read that would leave the buffer yields nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

class ByteReader {
public:
    ByteReader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t size() const { return size_; }

    // True when the `count` bytes from `offset` lie inside the buffer.
    bool Contains(std::size_t offset, std::size_t count) const {
        return data_ != nullptr && offset <= size_ && count <= size_ - offset;
    }

    std::optional<std::uint8_t> U8(std::size_t offset) const {
        if (!Contains(offset, 1)) return std::nullopt;
        return data_[offset];
    }
    std::optional<std::uint16_t> U16(std::size_t offset) const {
        if (!Contains(offset, 2)) return std::nullopt;
        return static_cast<std::uint16_t>(data_[offset] << 8 | data_[offset + 1]);
    }
    std::optional<std::uint32_t> U32(std::size_t offset) const {
        if (!Contains(offset, 4)) return std::nullopt;
        return std::uint32_t{data_[offset]} << 24 | std::uint32_t{data_[offset + 1]} << 16 |
               std::uint32_t{data_[offset + 2]} << 8 | std::uint32_t{data_[offset + 3]};
    }

private:
    const unsigned char* data_;
    std::size_t size_;
};
