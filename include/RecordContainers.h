// The two containers inside the result objects, laid out like a 32-bit host's standard-library
// vector of pointers and narrow string, so that a host reads the lists in place. On a 32-bit
// target every field is 4 bytes wide; a 64-bit build uses the same structures at natural widths.
//
// A host only reads them: the library fills and releases them (parser/RecordList.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Array of pointers (16 bytes on a 32-bit target):
//   0  4  pointer to the first element, null while no array was allocated
//   4  4  pointer one past the last element
//   8  4  pointer to the end of the allocated array
//  12  4  allocator word, always zero
template <class T>
struct PointerArray {
    T** first = nullptr;
    T** last = nullptr;
    T** limit = nullptr;
    std::uintptr_t allocatorWord = 0;

    std::size_t size() const { return static_cast<std::size_t>(last - first); }
    bool empty() const { return first == last; }
    T* operator[](std::size_t index) const { return first[index]; }
    T* const* begin() const { return first; }
    T* const* end() const { return last; }
};

// Narrow string (28 bytes on a 32-bit target):
//   0 16  up to 15 characters and a zero byte while the capacity is 15; otherwise the first
//         4 bytes hold a pointer to a heap block with the characters and a zero byte
//  16  4  length in characters
//  20  4  capacity in characters, 15 while the characters are stored inline
//  24  4  allocator word, always zero
struct NarrowString {
    static constexpr std::size_t kInlineCapacity = 15;

    union Storage {
        char inlineChars[kInlineCapacity + 1];
        char* heapChars;
    } storage{};
    std::size_t length = 0;
    std::size_t capacity = kInlineCapacity;
    std::uintptr_t allocatorWord = 0;

    const char* c_str() const {
        return capacity > kInlineCapacity ? storage.heapChars : storage.inlineChars;
    }
    std::size_t size() const { return length; }
    std::string str() const { return std::string(c_str(), length); }
};
