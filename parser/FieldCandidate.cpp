#include "parser/FieldCandidate.h"

#include <cstddef>

namespace {

constexpr const char* kValueTypeNames[] = {"", "NULL", "INT", "INT0", "INT1", "TEXT", "BLOB"};
constexpr std::size_t kValueTypeLengths[] = {0, 4, 3, 4, 4, 4, 4};

}  // namespace

const char* ValueTypeName(ValueType type) {
    return kValueTypeNames[static_cast<std::size_t>(type)];
}

// Called for every column of every candidate record: the length first, then at most four
// characters, without measuring the name.
bool TypeNameEquals(ValueType type, const std::string& declared) {
    const auto index = static_cast<std::size_t>(type);
    const std::size_t length = kValueTypeLengths[index];
    if (declared.size() != length) return false;
    const char* name = kValueTypeNames[index];
    for (std::size_t i = 0; i < length; ++i) {
        if (declared[i] != name[i]) return false;
    }
    return true;
}
