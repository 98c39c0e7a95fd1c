// A 64-bit hash of a row's values, the same for a record cut from page bytes and for the row the
// engine reads, so that the two can be compared without keeping either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// FNV-1a over a column's storage class and bytes. Values are taken in one form on both sides:
// integers as 8 big-endian bytes, reals as their 8 bytes (and in a REAL column an integer as the
// real it reads as), text in the database's encoding, the rowid alias as NULL.
class RowHash {
public:
    void Add(int tag, const void* bytes, std::size_t size) {
        Byte(static_cast<unsigned char>(tag));
        const auto* p = static_cast<const unsigned char*>(bytes);
        for (std::size_t i = 0; i < size; ++i) Byte(p[i]);
        Byte(0xFF);
    }
    void AddInteger(std::int64_t value) {
        unsigned char bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] =
                static_cast<unsigned char>(static_cast<std::uint64_t>(value) >> (56 - 8 * i));
        Add(1, bytes, sizeof bytes);
    }
    void AddReal(double value) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        unsigned char bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
        Add(2, bytes, sizeof bytes);
    }
    std::uint64_t value() const { return hash_; }

private:
    void Byte(unsigned char b) {
        hash_ ^= b;
        hash_ *= 0x100000001B3ull;
    }
    std::uint64_t hash_ = 0xCBF29CE484222325ull;
};
