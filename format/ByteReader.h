// Bounds-checked reads of big-endian integers from a byte buffer (a page, the database header,
// a log or journal header). Every read of file bytes goes through here: a read that would leave
// the buffer yields nothing and moves nothing.
//
// Two shapes of the same reads:
//   ByteReader::U16(offset) and friends answer an optional, for a single read whose failure the
//   caller handles at once;
//   ByteReader::Cursor reads a run of fields from a position: a read that would leave the buffer
//   answers 0, moves nothing and leaves a sticky error, after which every read answers 0; the
//   caller checks once, at the end (`if (!cursor) ...`), as with LLVM's DataExtractor::Cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "format/Varint.h"

class ByteReader {
public:
    ByteReader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    const unsigned char* data() const { return data_; }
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
        return BigEndian16(data_ + offset);
    }
    std::optional<std::uint32_t> U32(std::size_t offset) const {
        if (!Contains(offset, 4)) return std::nullopt;
        return BigEndian32(data_ + offset);
    }

    class Cursor;
    // A cursor at `offset` of this buffer.
    Cursor At(std::size_t offset) const;

private:
    static std::uint16_t BigEndian16(const unsigned char* p) {
        return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
    }
    static std::uint32_t BigEndian32(const unsigned char* p) {
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
               std::uint32_t{p[3]};
    }
    static std::uint32_t LittleEndian32(const unsigned char* p) {
        return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 |
               std::uint32_t{p[0]};
    }

    const unsigned char* data_;
    std::size_t size_;
};

// A read position in a ByteReader's buffer with a sticky error. Each read takes its bytes from
// the position and moves past them; one that would leave the buffer answers 0, moves nothing
// and fails the cursor, and a failed cursor answers 0 to every later read. The caller tests
// the cursor once, after a run of reads.
class ByteReader::Cursor {
public:
    Cursor(ByteReader reader, std::size_t offset) : reader_(reader), offset_(offset) {}

    // False once a read has failed.
    explicit operator bool() const { return !failed_; }
    bool ok() const { return !failed_; }
    std::size_t offset() const { return offset_; }

    std::uint8_t U8() {
        const unsigned char* p = Take(1);
        return p != nullptr ? *p : 0;
    }
    std::uint16_t U16() {
        const unsigned char* p = Take(2);
        return p != nullptr ? BigEndian16(p) : 0;
    }
    std::uint32_t U32() {
        const unsigned char* p = Take(4);
        return p != nullptr ? BigEndian32(p) : 0;
    }
    // A 32-bit word stored least significant byte first (the log's checksums over a log whose
    // magic asks for little-endian words).
    std::uint32_t U32Little() {
        const unsigned char* p = Take(4);
        return p != nullptr ? LittleEndian32(p) : 0;
    }
    // A SQLite varint; fails when it would run past the buffer.
    std::uint64_t VarintValue() {
        if (failed_) return 0;
        const Varint v = offset_ <= reader_.size()
                             ? GetVarint(reader_.data() + offset_, reader_.data() + reader_.size())
                             : Varint{};
        if (v.width == 0) {
            failed_ = true;
            return 0;
        }
        offset_ += static_cast<std::size_t>(v.width);
        return v.value;
    }
    // The `count` bytes at the position, moved past; null (and the cursor failed) when they do
    // not lie inside the buffer.
    const unsigned char* Bytes(std::size_t count) { return Take(count); }
    // Moves past `count` bytes, which must lie inside the buffer.
    void Skip(std::size_t count) { static_cast<void>(Take(count)); }

private:
    const unsigned char* Take(std::size_t count) {
        if (failed_ || !reader_.Contains(offset_, count)) {
            failed_ = true;
            return nullptr;
        }
        const unsigned char* p = reader_.data() + offset_;
        offset_ += count;
        return p;
    }

    ByteReader reader_;  // two words: a cursor outlives the reader it was made from
    std::size_t offset_;
    bool failed_ = false;
};

inline ByteReader::Cursor ByteReader::At(std::size_t offset) const { return Cursor(*this, offset); }
