#include "recovery/Certainty.h"

#include <algorithm>
#include <array>

#include "recovery/TextCheck.h"

namespace {

constexpr int kProbable = DBSALVAGE_CERTAINTY_PROBABLE;
constexpr int kPossible = DBSALVAGE_CERTAINTY_POSSIBLE;

// One word per CertaintyReason bit, in bit order.
constexpr std::array<const char*, 12> kReasonWords = {
    "header-rebuilt",        "header-types-only",  "header-none",    "attribution-fit",
    "attribution-root-page", "unattributed",       "unverified",     "partial",
    "lost-values",           "control-characters", "malformed-text", "ambiguous-reading"};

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
// and adds its reason. The order of the lines does not matter.
//
//   evidence                                               at most    reason
//   header rebuilt (first serial type or key rebuilt)      probable   header-rebuilt
//   header matched from its serial types alone             probable   header-types-only
//   no header (a text cut from other bytes)                probable   header-none
//   given to its table by fit (a shared or freed page)     probable   attribution-fit
//   on a freed page of the old tree a schema row names     probable   attribution-root-page
//   fits no table, read as a whole cell (through a cell
//     pointer, or found with its payload length, rowid
//     and header agreeing)                                 probable   unattributed
//   fits no table, otherwise                               possible   unattributed
//   lengths not checked against each other (the host's
//     scan)                                                probable   unverified
//   a value cut short                                      probable   partial
//   a value's bytes not recovered                          probable   lost-values
//   a text with a control character or NUL, or not
//     well-formed in the database's encoding:
//       header intact, in its own table's b-tree           probable   control-characters /
//       otherwise (header rebuilt, table inferred)         possible   malformed-text
//   its bytes read other ways its table's live values
//     make as plausible, or the reading shown unlike
//     them                                                 possible   ambiguous-reading
//
// So a record whose header is intact and whose place in its table's b-tree is known stays at
// least "probable" whatever its text holds; what its values hold weighs on the rows whose
// header or table had to be worked out.
Rating RateRow(const RowEvidence& evidence) {
    const bool headerIntact = evidence.header == DBSALVAGE_HEADER_INTACT;
    const bool placeKnown = headerIntact && evidence.attribution == DBSALVAGE_TABLE_BY_BTREE;
    const int content = placeKnown ? kProbable : kPossible;
    const std::uint32_t values = evidence.values;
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
        {evidence.attribution == DBSALVAGE_TABLE_NONE,
         evidence.wholeCell && headerIntact ? kProbable : kPossible, kReasonUnattributed},
        {!evidence.verified, kProbable, kReasonUnverified},
        {(values & kValueCut) != 0, kProbable, kReasonPartial},
        {(values & kValueLost) != 0, kProbable, kReasonLostValues},
        {(values & kValueControlCharacters) != 0, content, kReasonControlCharacters},
        {(values & kValueMalformedText) != 0, content, kReasonMalformedText},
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
