#include "parser/FieldCandidate.h"

#include <cstddef>

namespace {

constexpr const char* kValueTypeNames[] = {"", "NULL", "INT", "INT0", "INT1", "TEXT", "BLOB"};

}  // namespace

const char* ValueTypeName(ValueType type) {
    return kValueTypeNames[static_cast<std::size_t>(type)];
}

bool TypeNameEquals(ValueType type, const std::string& declared) {
    return declared == ValueTypeName(type);
}
