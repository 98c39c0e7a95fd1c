// The byte tests of the application profiles. Each recognises the start of one application
// table's record header at a candidate position of a page. A test sees the candidate byte b0
// and its neighbours only inside the page: a test that would look before the page's first
// byte or past its last does not match.
#pragma once

#include <cstdint>

// A candidate position inside one page buffer.
struct PageWindow {
    const unsigned char* data;  // the candidate byte b0
    int position;               // its offset in the page
    int pageSize;
    int remaining;  // the remaining count the calling scan hands over

    // Whether b[i] (i may be negative) lies inside the page.
    bool Has(int i) const {
        const std::int64_t at = std::int64_t{position} + i;
        return at >= 0 && at < pageSize;
    }
    // b[i] when it lies inside the page; -1 (matching no byte value) otherwise.
    int b(int i) const { return Has(i) ? data[i] : -1; }
};

using SignatureTest = bool (*)(const PageWindow& w);

namespace signature {

inline bool In(int byte, int a, int b) { return byte == a || byte == b; }

// Message handles: a text serial type 0x11 then 0x13 or 0x1D.
inline bool HandleBlock(const PageWindow& w) { return w.b(0) == 0x11 && In(w.b(1), 0x13, 0x1D); }
// The same two bytes behind 0x06 0x00 and one byte of any value.
inline bool HandleList(const PageWindow& w) {
    return w.b(0) == 0x06 && w.b(1) == 0x00 && w.b(3) == 0x11 && In(w.b(4), 0x13, 0x1D);
}
inline bool ChatBlock(const PageWindow& w) {
    return w.b(0) == 0x01 && w.b(1) == 0x01 && w.b(2) == 0x55;
}
inline bool CallHistory(const PageWindow& w) { return w.b(0) == 0x04 && w.b(2) == 0x01; }
inline bool CallRecord(const PageWindow& w) { return w.b(0) == 0x01 && In(w.b(2), 0x08, 0x09); }
inline bool OneThenOneOrNine(const PageWindow& w) {
    return w.b(0) == 0x01 && In(w.b(1), 0x01, 0x09);
}
inline bool OneOneEightEight(const PageWindow& w) {
    return w.b(0) == 0x01 && w.b(1) == 0x01 && w.b(2) == 0x08 && w.b(3) == 0x08;
}
inline bool OneOneOne(const PageWindow& w) {
    return w.b(0) == 0x01 && w.b(1) == 0x01 && w.b(2) == 0x01;
}
inline bool OneOne(const PageWindow& w) { return w.b(0) == 0x01 && w.b(1) == 0x01; }
inline bool SixFour(const PageWindow& w) { return w.b(0) == 0x06 && w.b(1) == 0x04; }
inline bool ZeroThenOneOrEight(const PageWindow& w) {
    return w.b(0) == 0x00 && In(w.b(1), 0x01, 0x08);
}
inline bool OneOrTwoThenSeven(const PageWindow& w) {
    return In(w.b(0), 0x01, 0x02) && w.b(1) == 0x07;
}
// Three zero bytes, with 0x1A..0x1E five bytes back and a zero four bytes back.
inline bool FullTextBlock(const PageWindow& w) {
    return w.b(0) == 0x00 && w.b(1) == 0x00 && w.b(2) == 0x00 && w.b(-5) >= 0x1A &&
           w.b(-5) <= 0x1E && w.b(-4) == 0x00;
}
// The same bytes, at a position above 5 only.
inline bool FullTextList(const PageWindow& w) { return w.position > 5 && FullTextBlock(w); }
inline bool FourFourZero81(const PageWindow& w) {
    return w.b(0) == 0x04 && w.b(1) == 0x04 && w.b(2) == 0x00 && w.b(3) == 0x81;
}
inline bool OneThenEightOrNine(const PageWindow& w) {
    return w.b(0) == 0x01 && In(w.b(1), 0x08, 0x09);
}
inline bool ZChatBlock(const PageWindow& w) {
    return w.b(0) == 0x09 && In(w.b(1), 0x01, 0x09) && w.b(2) == 0x09;
}
inline bool QQChat(const PageWindow& w) {
    return w.b(0) == 0x04 && In(w.b(2), 0x08, 0x09) && In(w.b(3), 0x08, 0x09);
}

// Offset from b0 just after `count` varints that begin at b0, each ending at its first byte
// without the top bit (no nine-byte limit here). -1 when the walk would leave the page or
// pass `maxOffset`.
int SkipVarints(const PageWindow& w, int count, int maxOffset);

// Group messages: b0 = 0x04, then after four varints 0x08 and 0x01, 0x08 or 0x09, within 4096
// bytes of b0.
bool QQTroop(const PageWindow& w);
// Chat messages of the tablet variant: b0 = 0x04, then after two varints one of six pairs of
// constants and small integers, no further than the remaining count.
bool QQMipad(const PageWindow& w);

}  // namespace signature
