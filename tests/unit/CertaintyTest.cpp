// The certainty rules and the text checks they rest on: bytes and evidence in, a rating out.
#include <gtest/gtest.h>

#include <string>

#include "recovery/Certainty.h"
#include "recovery/TextCheck.h"

namespace {

// One row of the table below. Name is printed when a check fails, since the loop runs on past a
// failure and the values alone would not tell which row it was.
struct TextCase {
    const char* name;
    // Bytes that hold a zero are built with an explicit length: from the literal alone, "a\0b"
    // would end up as "a" and the nul would never be tested. A literal is split after "\x1b" where
    // "ab" follows, because a and b are hex digits and would be taken into the escape.
    std::string bytes;
    // 1 is UTF-8, 2 UTF-16 little-endian and 3 UTF-16 big-endian, the numbers SQLite gives its
    // text encodings.
    int encoding;
    // True when the text is known to stop early. An unfinished sequence at the end is then no
    // flaw: "ab\xe6\x97" is malformed when whole and gives 0 when cut. Control characters count
    // either way.
    bool cut;
    // The whole set of bits expected, compared for equality, so a flaw reported beyond these fails
    // the case as much as a missing one.
    std::uint32_t flaws;
};

TEST(TextFlaws, ControlCharactersAndMalformedSequencesInEachEncoding) {
    // The malformed UTF-8 rows each break a different rule: c0 af spells U+002F in two bytes where
    // one is enough, ed a0 80 would be the surrogate U+D800, and f4 90 80 80 would be U+110000,
    // one past the last code point. In UTF-16le, 3d d8 00 de is the pair D83D DE00, which is
    // U+1F600, so neither half counts as lone.
    const TextCase cases[] = {
        {"plain text with tab and line ends", "a\tb\r\nc", 1, false, 0},
        {"two-, three- and four-byte forms", "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80", 1, false, 0},
        {"escape", "bold \x1b[1m", 1, false, kTextControl},
        {"nul", std::string("a\0b", 3), 1, false, kTextControl},
        {"a stray continuation byte", "a\x80z", 1, false, kTextMalformed},
        {"an overlong form", "\xc0\xaf", 1, false, kTextMalformed},
        {"a surrogate in UTF-8", "\xed\xa0\x80", 1, false, kTextMalformed},
        {"past U+10FFFF", "\xf4\x90\x80\x80", 1, false, kTextMalformed},
        {"both", "\x07\xff", 1, false, kTextControl | kTextMalformed},
        {"a sequence the end stops short", "ab\xe6\x97", 1, false, kTextMalformed},
        {"the same where the text was cut", "ab\xe6\x97", 1, true, 0},
        {"a cut text still shows its controls",
         "\x1b"
         "ab\xe6",
         1, true, kTextControl},
        {"UTF-16le text", std::string("h\0i\0", 4), 2, false, 0},
        {"UTF-16le escape", std::string("\x1b\0[\0", 4), 2, false, kTextControl},
        {"UTF-16be nul", std::string("\0a\0\0", 4), 3, false, kTextControl},
        {"UTF-16le pair", std::string("\x3d\xd8\x00\xde", 4), 2, false, 0},
        {"UTF-16le lone low surrogate", std::string("\x00\xdc", 2), 2, false, kTextMalformed},
        {"UTF-16le high surrogate at the end", std::string("a\0\x3d\xd8", 4), 2, false,
         kTextMalformed},
        {"the same where the text was cut", std::string("a\0\x3d\xd8", 4), 2, true, 0},
        {"UTF-16 of an odd length", std::string("a\0b", 3), 2, false, kTextMalformed},
        {"the same where the text was cut", std::string("a\0b", 3), 2, true, 0},
        // A NUL in UTF-16 is a whole unit of zeros; a zero byte of a character is none.
        {"UTF-16le U+0100", std::string("\x00\x01", 2), 2, false, 0},
    };
    for (const TextCase& c : cases) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
        // The size goes along with the pointer, so bytes after an embedded zero are checked too.
        EXPECT_EQ(TextFlaws(bytes, c.bytes.size(), c.encoding, c.cut), c.flaws) << c.name;
    }
}

struct RatingCase {
    const char* name;
    RowEvidence evidence;
    int certainty;
    // The reason words joined by commas, in the order ReasonWords gives them; empty for a row that
    // nothing lowers.
    const char* reasons;
};

// The defaults describe a verified row with no value flaws, so a case spells out only what should
// lower it. wholeCell matters in the rows without a table: there a whole cell stays probable where
// a freed one falls to possible.
RowEvidence Evidence(int header, int attribution, std::uint32_t values = 0, bool wholeCell = false,
                     bool verified = true) {
    RowEvidence evidence;
    evidence.header = header;
    evidence.attribution = attribution;
    evidence.values = values;
    evidence.wholeCell = wholeCell;
    evidence.verified = verified;
    return evidence;
}

// Works on its own copy and replaces the doubts instead of adding to them, so two doubts must be
// passed together in one call, as kDoubtSchemaText | kDoubtWeakValues is.
RowEvidence Doubted(RowEvidence evidence, std::uint32_t doubts) {
    evidence.doubts = doubts;
    return evidence;
}

constexpr int kIntact = DBSALVAGE_HEADER_INTACT;
constexpr int kRebuilt = DBSALVAGE_HEADER_REBUILT;
constexpr int kBtree = DBSALVAGE_TABLE_BY_BTREE;
constexpr int kFit = DBSALVAGE_TABLE_BY_FIT;
constexpr int kNone = DBSALVAGE_TABLE_NONE;
constexpr int kCertain = DBSALVAGE_CERTAINTY_CERTAIN;
constexpr int kProbable = DBSALVAGE_CERTAINTY_PROBABLE;
constexpr int kPossible = DBSALVAGE_CERTAINTY_POSSIBLE;

TEST(RateRow, WhatLowersARowAndHowFar) {
    // A cut does not count as a second flaw: malformed text that is also cut stays probable in a
    // known place, while control characters with an implausible value fall to possible. The
    // expected words also fix an order: header or attribution first, then what the values show,
    // then the doubts.
    const RatingCase cases[] = {
        {"intact in its own b-tree", Evidence(kIntact, kBtree), kCertain, ""},
        {"header rebuilt", Evidence(kRebuilt, kBtree), kProbable, "header-rebuilt"},
        {"given by fit", Evidence(kIntact, kFit), kProbable, "attribution-fit"},
        {"a dropped table's old tree", Evidence(kIntact, DBSALVAGE_TABLE_BY_ROOT_PAGE), kProbable,
         "attribution-root-page"},
        {"cut and lost values", Evidence(kIntact, kBtree, kValueCut | kValueLost), kProbable,
         "partial,lost-values"},
        {"the host's scan", Evidence(kIntact, kBtree, 0, false, false), kProbable, "unverified"},
        // What a record holds never takes down a row whose header and place are known...
        {"control characters, place known", Evidence(kIntact, kBtree, kValueControlCharacters),
         kProbable, "control-characters"},
        {"malformed text, place known, cut",
         Evidence(kIntact, kBtree, kValueMalformedText | kValueCut), kProbable,
         "partial,malformed-text"},
        // ...but weighs on one whose header or table was worked out.
        {"control characters, header rebuilt", Evidence(kRebuilt, kBtree, kValueControlCharacters),
         kPossible, "header-rebuilt,control-characters"},
        {"malformed text, given by fit", Evidence(kIntact, kFit, kValueMalformedText), kPossible,
         "attribution-fit,malformed-text"},
        {"no table, a whole cell", Evidence(kIntact, kNone, 0, true), kProbable, "unattributed"},
        {"no table, a freed cell", Evidence(kIntact, kNone), kPossible, "unattributed"},
        {"no table, a whole cell, control characters",
         Evidence(kIntact, kNone, kValueControlCharacters, true), kPossible,
         "unattributed,control-characters"},
        {"text cut from other bytes", Evidence(DBSALVAGE_HEADER_NONE, kBtree), kProbable,
         "header-none"},
        // What the checks against the column's live values doubt: once, where the place is
        // known, lowers to probable; twice, or with the place worked out, to possible.
        {"a value unlike its column's, place known",
         Doubted(Evidence(kIntact, kBtree), kDoubtImplausibleValue), kProbable,
         "implausible-value"},
        {"a value unlike its column's, given by fit",
         Doubted(Evidence(kIntact, kFit), kDoubtImplausibleValue), kPossible,
         "attribution-fit,implausible-value"},
        {"two doubts, place known",
         Doubted(Evidence(kIntact, kBtree, kValueControlCharacters), kDoubtImplausibleValue),
         kPossible, "control-characters,implausible-value"},
        {"schema text and weak values, place known",
         Doubted(Evidence(kIntact, kBtree), kDoubtSchemaText | kDoubtWeakValues), kPossible,
         "schema-text,weak-values"},
        {"weak values by a freed page's evidence",
         Doubted(Evidence(kIntact, DBSALVAGE_TABLE_BY_PAGE), kDoubtWeakValues), kPossible,
         "attribution-page,weak-values"},
        // Bytes that are not a table's, or not this record's, whatever else holds.
        {"on a page of random bytes", Doubted(Evidence(kIntact, kBtree), kDoubtNoisePage),
         kPossible, "noise-page"},
        {"a rebuilt length its space does not bear out",
         Doubted(Evidence(kRebuilt, kBtree), kDoubtRebuiltLength), kPossible,
         "header-rebuilt,rebuilt-length"},
        {"an overflow chain past its payload",
         Doubted(Evidence(kIntact, kBtree), kDoubtOverflowReused), kPossible, "overflow-reused"},
        {"a later freed cell inside it", Doubted(Evidence(kRebuilt, kBtree), kDoubtOverlapped),
         kPossible, "header-rebuilt,overlapped"},
    };
    for (const RatingCase& c : cases) {
        // One rating feeds all three checks. The last takes its expected answer from the case's
        // certainty and the reasons just compared, so a row that is only probable must give false
        // even when control characters are among its reasons.
        const Rating rating = RateRow(c.evidence);
        EXPECT_EQ(rating.certainty, c.certainty) << c.name;
        EXPECT_EQ(ReasonWords(rating.reasons), c.reasons) << c.name;
        // The search reads on inside a record only when its content alone left it in doubt.
        EXPECT_EQ(DoubtedForContent(rating),
                  c.certainty == kPossible && (rating.reasons & kContentReasons) != 0)
            << c.name;
    }
}

}  // namespace
