// One matched column while a record is decoded: the value's type and its content size. A decode
// collects one candidate per matched column and turns them into RecordFields once the record
// header has been read.
#pragma once

#include <cstdint>
#include <string>

// Value types while decoding. Serial types 8 and 9 (the constants 0 and 1) keep their own
// types so that the lenient and strict decoders can turn them into one-byte values.
enum class ValueType : std::uint8_t { None, Null, Int, Int0, Int1, Text, Blob };

// "NULL", "INT", "INT0", "INT1", "TEXT", "BLOB"; the empty text for None.
const char* ValueTypeName(ValueType type);

// Whether a value of `type` has exactly the declared column type `declared` (case-sensitive).
bool TypeNameEquals(ValueType type, const std::string& declared);

struct FieldCandidate {
    std::int32_t size = 0;  // content size in bytes: low 32 bits of the computed size
    ValueType type = ValueType::None;
    std::uint64_t serialType = 0;  // the serial type the candidate was read as
};
