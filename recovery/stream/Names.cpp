// The names of the streaming interface's enumeration values.
#include <cstddef>

#include "dbsalvage_stream.h"

namespace {

// The name of enumeration value `value` in a table indexed by the values; "" past its end.
template <std::size_t N>
const char* NameOf(const char* const (&names)[N], int value) {
    // The sign is tested first, so a negative value never reaches the cast, which would turn it
    // into a huge index. N comes from the array itself: in a table of three names 2 gives the last
    // one, while 3 and -1 give "". The answer is never null.
    return value >= 0 && static_cast<std::size_t>(value) < N ? names[value] : "";
}

}  // namespace

extern "C" {

// Both the table and its strings have static storage, so the pointer returned stays valid for the
// whole run and the caller must not free it. The same holds for the functions below.
const char* dbsalvage_region_name(int region) {
    static constexpr const char* kNames[] = {"",         "freeblock", "gap", "interior",
                                             "freelist", "orphan",    "cell"};
    // Region 0 has an empty name of its own, so a caller cannot tell it from a value out of range.
    return NameOf(kNames, region);
}

const char* dbsalvage_rowid_status_name(int status) {
    // Here 0 is a real value with a name, so "" comes back for values out of range alone.
    static constexpr const char* kNames[] = {"none", "decoded", "estimated"};
    return NameOf(kNames, status);
}

const char* dbsalvage_header_name(int header) {
    // "none" is value 4 and differs from 0, which has no name.
    static constexpr const char* kNames[] = {"", "intact", "rebuilt", "types-only", "none"};
    return NameOf(kNames, header);
}

const char* dbsalvage_image_name(int image) {
    static constexpr const char* kNames[] = {"main", "wal", "journal"};
    return NameOf(kNames, image);
}

const char* dbsalvage_state_name(int state) {
    static constexpr const char* kNames[] = {"",      "committed", "uncommitted",
                                             "stale", "invalid",   "journaled"};
    return NameOf(kNames, state);
}

const char* dbsalvage_page_kind_name(int kind) {
    // The four b-tree kinds stand together at 1 to 4; MapPages tests for them as one range.
    static constexpr const char* kNames[] = {
        "orphan",   "table-interior", "table-leaf",    "index-interior", "index-leaf",
        "overflow", "freelist-trunk", "freelist-leaf", "pointer-map",    "lock-byte"};
    return NameOf(kNames, kind);
}

const char* dbsalvage_attribution_name(int attribution) {
    static constexpr const char* kNames[] = {"", "btree", "fit", "root-page", "none", "page"};
    return NameOf(kNames, attribution);
}

const char* dbsalvage_certainty_name(int certainty) {
    // A larger number is a less sure row: 1 is certain, 3 only possible.
    static constexpr const char* kNames[] = {"", "certain", "probable", "possible"};
    return NameOf(kNames, certainty);
}

const char* dbsalvage_digest_name(int digest) {
    static constexpr const char* kNames[] = {"", "none", "sha1", "sha256", "sha512"};
    return NameOf(kNames, digest);
}

const char* dbsalvage_part_name(int kind) {
    // The position is the value, so a name put in the middle would shift every later one. The
    // last, "database header", is 23, and 24 already gives "".
    static constexpr const char* kNames[] = {"",
                                             "page type",
                                             "first freeblock",
                                             "cell count",
                                             "content start",
                                             "fragmented bytes",
                                             "right child",
                                             "cell pointer",
                                             "freeblock next",
                                             "freeblock size",
                                             "freeblock bytes",
                                             "gap",
                                             "left child",
                                             "payload length",
                                             "rowid",
                                             "header length",
                                             "serial type",
                                             "value",
                                             "overflow page",
                                             "next trunk",
                                             "leaf count",
                                             "leaf page",
                                             "next overflow page",
                                             "database header"};
    return NameOf(kNames, kind);
}

}  // extern "C"
