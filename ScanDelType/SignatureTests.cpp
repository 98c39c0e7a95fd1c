/*
 * Matches headers whose telling bytes lie behind varints of varying width: SkipVarints finds the
 * offset, then each test compares the two bytes there.
 */
#include "ScanDelType/SignatureTests.h"

namespace signature {

int SkipVarints(const PageWindow& w, int count, int maxOffset) {
    int n = 0;
    for (int i = 0; i < count; ++i) {
        for (;;) {
            if (n > maxOffset || !w.Has(n)) return -1;
            const bool more = (w.data[n] & 0x80) != 0;
            ++n;
            if (!more) break;
        }
    }
    // The result may be the page end itself, which b() answers with -1.
    return n > maxOffset ? -1 : n;
}

bool QQTroop(const PageWindow& w) {
    if (w.b(0) != 0x04) return false;
    // The 0x04 is itself the first varint: 04 01 01 01 08 09 gives n = 4 and matches.
    const int n = SkipVarints(w, 4, 4096);
    if (n < 0) return false;
    const int next = w.b(n + 1);
    return w.b(n) == 0x08 && (next == 0x01 || next == 0x08 || next == 0x09);
}

bool QQMipad(const PageWindow& w) {
    if (w.b(0) != 0x04) return false;
    const int n = SkipVarints(w, 2, w.remaining);
    if (n < 0) return false;
    const int first = w.b(n);
    const int second = w.b(n + 1);
    return (first == 0x01 || first == 0x08 || first == 0x09) && In(second, 0x08, 0x09);
}

}  // namespace signature
