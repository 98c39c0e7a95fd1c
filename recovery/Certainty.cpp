#include "recovery/Certainty.h"

#include <algorithm>
#include <array>

#include "recovery/TextCheck.h"

namespace {

constexpr int kProbable = DBSALVAGE_CERTAINTY_PROBABLE;
constexpr int kPossible = DBSALVAGE_CERTAINTY_POSSIBLE;

// One word per CertaintyReason bit, in bit order.
constexpr std::array<const char*, 20> kReasonWords = {
    "header-rebuilt",        "header-types-only",  "header-none",    "attribution-fit",
    "attribution-root-page", "unattributed",       "unverified",     "partial",
    "lost-values",           "control-characters", "malformed-text", "attribution-page",
    "implausible-value",     "schema-text",        "noise-page",     "weak-values",
    "rebuilt-length",        "overflow-reused",    "overlapped",     "ambiguous-reading"};

bool IsText(std::int64_t serialType) { return serialType >= 13 && serialType % 2 == 1; }

}  // namespace

std::uint32_t FactsOfValue(std::int64_t serialType, const unsigned char* data, std::size_t length,
                           std::uint32_t flags, int encoding) {
    std::uint32_t facts = 0;
    const bool cut = (flags & DBSALVAGE_VALUE_PARTIAL) != 0;
    if (cut) facts |= kValueCut;
    if ((flags & DBSALVAGE_VALUE_LOST) != 0) facts |= kValueLost;
    if (data != nullptr && IsText(serialType)) {
        const std::uint32_t flaws = TextFlaws(data, length, encoding, cut);
        if ((flaws & kTextControl) != 0) facts |= kValueControlCharacters;
        if ((flaws & kTextMalformed) != 0) facts |= kValueMalformedText;
    }
    return facts;
}

// The rules. A row starts "certain"; each line that applies takes it down to at most its level
// and adds its reason. The order of the lines does not matter. "Place known" is a header intact
// in its table's own b-tree.
//
//   evidence                                               at most    reason
//   header rebuilt (first serial type or key rebuilt)      probable   header-rebuilt
//   header matched from its serial types alone             probable   header-types-only
//   no header (a text cut from other bytes)                probable   header-none
//   given to its table by fit (a shared or freed page)     probable   attribution-fit
//   on a freed page of the old tree a schema row names     probable   attribution-root-page
//   given to its table by its page's evidence (the rowids
//     of the page's cells are holes among that table's
//     live rowids alone, a page of its old tree names it)  probable   attribution-page
//   fits no table, read as a whole cell (through a cell
//     pointer, or found with its payload length, rowid
//     and header agreeing)                                 probable   unattributed
//   fits no table, otherwise                               possible   unattributed
//   lengths not checked against each other (the host's
//     scan)                                                probable   unverified
//   a value cut short                                      probable   partial
//   a value's bytes not recovered                          probable   lost-values
//   a text with a control character or NUL where its
//     column's live texts have none, or not well-formed
//     in the database's encoding:
//       place known                                        probable   control-characters /
//       otherwise (header rebuilt, table inferred)         possible   malformed-text
//   a value unlike every live value of its column, or a
//     text cut from the schema's SQL:
//       place known                                        probable   implausible-value /
//       otherwise                                          possible   schema-text
//   nothing but NULL, 0, 1 and one-character values, or
//     a loosely typed table's row outside its own b-tree:
//       place known                                        probable   weak-values
//       otherwise                                          possible
//   found on a freed page of random bytes or schema SQL   possible   noise-page
//   a value whose length a rebuilt header gave ends
//     short of its freed space                             possible   rebuilt-length
//   its overflow chain goes on past its payload (a page
//     of it holds another record's bytes now)              possible   overflow-reused
//   a later freed cell lies inside its reading (its
//     freeblock ends where the record's own does)          possible   overlapped
//   doubted on two counts or more among control
//     characters, malformed text, an implausible value,
//     schema text, weak values and values lost, even
//     where its place is known                             possible   (those reasons)
//   fits no table and a value is cut or lost               possible   unattributed
//   its bytes read other ways its table's live values
//     make as plausible, or the reading shown unlike
//     them                                                 possible   ambiguous-reading
//
// So a record whose header is intact and whose place in its table's b-tree is known stays at
// least "probable" whatever its values hold; what its values hold weighs on the rows whose
// header or table had to be worked out, and a record from bytes that are not a table's (a
// photo's, the schema's text) needs more than a header that fits to be shown by default.
Rating RateRow(const RowEvidence& evidence) {
    const bool headerIntact = evidence.header == DBSALVAGE_HEADER_INTACT;
    const std::uint32_t values = evidence.values;
    const std::uint32_t doubts = evidence.doubts;
    // What the values hold weighs on a row whose header or table was worked out, and on any
    // row the checks doubt on two counts.
    const int counts = ((values & kValueControlCharacters) != 0) +
                       ((values & kValueMalformedText) != 0) + ((values & kValueLost) != 0) +
                       ((doubts & kDoubtImplausibleValue) != 0) +
                       ((doubts & kDoubtSchemaText) != 0) + ((doubts & kDoubtWeakValues) != 0);
    const bool placeKnown = headerIntact && evidence.attribution == DBSALVAGE_TABLE_BY_BTREE;
    const int content = placeKnown && counts < 2 ? kProbable : kPossible;
    const bool unattributedWhole =
        evidence.wholeCell && headerIntact && (values & (kValueCut | kValueLost)) == 0;
    // The lines of the table above, in its order: whether it applies, its level, its reason.
    const struct {
        bool applies;
        int level;
        std::uint32_t reason;
    } rules[] = {
        {evidence.header == DBSALVAGE_HEADER_REBUILT, kProbable, kReasonHeaderRebuilt},
        {evidence.header == DBSALVAGE_HEADER_TYPES_ONLY, kProbable, kReasonHeaderTypesOnly},
        {evidence.header == DBSALVAGE_HEADER_NONE, kProbable, kReasonHeaderNone},
        {evidence.attribution == DBSALVAGE_TABLE_BY_FIT, kProbable, kReasonAttributionFit},
        {evidence.attribution == DBSALVAGE_TABLE_BY_ROOT_PAGE, kProbable, kReasonAttributionRoot},
        {evidence.attribution == DBSALVAGE_TABLE_BY_PAGE, kProbable, kReasonAttributionPage},
        {evidence.attribution == DBSALVAGE_TABLE_NONE, unattributedWhole ? kProbable : kPossible,
         kReasonUnattributed},
        {!evidence.verified, kProbable, kReasonUnverified},
        {(values & kValueCut) != 0, kProbable, kReasonPartial},
        {(values & kValueLost) != 0, counts < 2 ? kProbable : kPossible, kReasonLostValues},
        {(values & kValueControlCharacters) != 0, content, kReasonControlCharacters},
        {(values & kValueMalformedText) != 0, content, kReasonMalformedText},
        {(doubts & kDoubtImplausibleValue) != 0, content, kReasonImplausibleValue},
        {(doubts & kDoubtSchemaText) != 0, content, kReasonSchemaText},
        {(doubts & kDoubtWeakValues) != 0, content, kReasonWeakValues},
        {(doubts & kDoubtNoisePage) != 0, kPossible, kReasonNoisePage},
        {(doubts & kDoubtRebuiltLength) != 0, kPossible, kReasonRebuiltLength},
        {(doubts & kDoubtOverflowReused) != 0, kPossible, kReasonOverflowReused},
        {(doubts & kDoubtOverlapped) != 0, kPossible, kReasonOverlapped},
        {evidence.ambiguousReading, kPossible, kReasonAmbiguousReading},
    };
    Rating rating;
    for (const auto& rule : rules) {
        if (!rule.applies) continue;
        rating.certainty = std::max(rating.certainty, rule.level);
        rating.reasons |= rule.reason;
    }
    return rating;
}

std::string ReasonWords(std::uint32_t reasons) {
    std::string words;
    for (std::size_t bit = 0; bit < kReasonWords.size(); ++bit) {
        if ((reasons & (std::uint32_t{1} << bit)) == 0) continue;
        if (!words.empty()) words += ',';
        words += kReasonWords[bit];
    }
    return words;
}
