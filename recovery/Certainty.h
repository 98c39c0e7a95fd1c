// How sure a recovery is that a row it reports is a row of its table as the file once held it:
// "certain", "probable" or "possible" (DBSALVAGE_CERTAINTY_*), with the reasons it is not
// certain. A row is never left out for what it holds: what the checks find unusual lowers its
// certainty, and the reader (the command's --certainty) decides what is shown. The rules are
// RateRow's, in Certainty.cpp, and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dbsalvage_stream.h"

// What a row's values show, as bits.
enum ValueFacts : std::uint32_t {
    kValueCut = 1,                // a value is cut short (DBSALVAGE_VALUE_PARTIAL)
    kValueLost = 2,               // a value's bytes were not recovered (DBSALVAGE_VALUE_LOST)
    kValueControlCharacters = 4,  // a text holds a C0 control character (tab, line ends aside)
    kValueMalformedText = 8,      // a text is not well-formed in the database's encoding
};

// The ValueFacts of one value: its serial type, its bytes (null when it has none), their
// length, its DBSALVAGE_VALUE_* flags, in a database of text encoding `encoding`.
std::uint32_t FactsOfValue(std::int64_t serialType, const unsigned char* data, std::size_t length,
                           std::uint32_t flags, int encoding);

// What the checks of the extended recovery doubt about a row as a row of its table, as bits
// (recovery/extended/Plausibility.h says how each is found).
enum RowDoubt : std::uint32_t {
    kDoubtImplausibleValue = 1,  // a value unlike every live value of its column: a storage
                                 // class it never holds, an integer or real far out of its
                                 // range, a text or blob far longer than any
    kDoubtSchemaText = 2,        // a text that is a piece of the schema's own SQL
    kDoubtNoisePage = 4,         // found on a freed page whose bytes look random (compressed or
                                 // encrypted data, a photo) or hold the schema's SQL
    kDoubtWeakValues = 8,        // nothing but NULL, 0, 1 and one-character values, or values
                                 // a loosely typed table's columns take from any bytes
    kDoubtRebuiltLength = 16,    // a value whose length a rebuilt header gave does not end
                                 // where its freed space does
    kDoubtOverflowReused = 32,   // its overflow chain goes on past its payload: a page of it
                                 // was written over since, and holds another record's bytes
    kDoubtOverlapped = 64,       // a later cell, freed in turn, lies inside its reading: the
                                 // bytes past that cell's start are that cell's
};

// What a row's certainty is judged from.
struct RowEvidence {
    int header = DBSALVAGE_HEADER_INTACT;        // DBSALVAGE_HEADER_*
    int attribution = DBSALVAGE_TABLE_BY_BTREE;  // DBSALVAGE_TABLE_BY_*
    bool wholeCell = false;    // read as a whole cell: its payload length, rowid and record
                               // header agree (as a cell pointer's cell is read)
    bool verified = true;      // its header length, serial types and payload length were found
                               // to agree, as far as the freeblock header left them
    std::uint32_t values = 0;  // ValueFacts of its values, or-ed
    std::uint32_t doubts = 0;  // RowDoubt bits
    // Its bytes allow other readings that its table's live values make as plausible, or the one
    // shown is unlike them.
    bool ambiguousReading = false;
};

// Why a row is not certain, as bits; each has one word (ReasonWords).
enum CertaintyReason : std::uint32_t {
    kReasonHeaderRebuilt = 1 << 0,      // "header-rebuilt"
    kReasonHeaderTypesOnly = 1 << 1,    // "header-types-only"
    kReasonHeaderNone = 1 << 2,         // "header-none"
    kReasonAttributionFit = 1 << 3,     // "attribution-fit"
    kReasonAttributionRoot = 1 << 4,    // "attribution-root-page"
    kReasonUnattributed = 1 << 5,       // "unattributed"
    kReasonUnverified = 1 << 6,         // "unverified"
    kReasonPartial = 1 << 7,            // "partial"
    kReasonLostValues = 1 << 8,         // "lost-values"
    kReasonControlCharacters = 1 << 9,  // "control-characters"
    kReasonMalformedText = 1 << 10,     // "malformed-text"
    kReasonAttributionPage = 1 << 11,   // "attribution-page"
    kReasonImplausibleValue = 1 << 12,  // "implausible-value"
    kReasonSchemaText = 1 << 13,        // "schema-text"
    kReasonNoisePage = 1 << 14,         // "noise-page"
    kReasonWeakValues = 1 << 15,        // "weak-values"
    kReasonRebuiltLength = 1 << 16,     // "rebuilt-length"
    kReasonOverflowReused = 1 << 17,    // "overflow-reused"
    kReasonOverlapped = 1 << 18,        // "overlapped"
    kReasonAmbiguousReading = 1 << 19,  // "ambiguous-reading"
};
// The reasons that are about what the values hold rather than how the record was read.
constexpr std::uint32_t kContentReasons = kReasonControlCharacters | kReasonMalformedText;

struct Rating {
    int certainty = DBSALVAGE_CERTAINTY_CERTAIN;  // DBSALVAGE_CERTAINTY_*
    std::uint32_t reasons = 0;                    // CertaintyReason bits; none when certain
};

// The certainty of a row with that evidence.
Rating RateRow(const RowEvidence& evidence);

// Whether what its values hold takes the row down to "possible". The extended recovery's search
// reads on inside the bytes of such a record, as it does after bytes it keeps nothing of.
inline bool DoubtedForContent(const Rating& rating) {
    return rating.certainty == DBSALVAGE_CERTAINTY_POSSIBLE &&
           (rating.reasons & kContentReasons) != 0;
}

// The words of `reasons`, in the order of CertaintyReason, separated by ','; "" for none.
std::string ReasonWords(std::uint32_t reasons);
