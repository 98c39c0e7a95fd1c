// What the bytes of a freed page are, beside old cells: random bytes (a photo's or an
// attachment's overflow page, compressed or encrypted data), whose entropy is near 8 bits a byte
// where records, text and numbers stay far below; or the schema's SQL (a freed page of the schema
// table, an overflow page of a long CREATE statement). Records found in such bytes are what the
// search reads into noise: a header that fits is not enough to show them by default
// (kDoubtNoisePage).
#pragma once

#include <cstddef>

// Bits per byte above which bytes are taken for random: uniform bytes measure 7.6 or more over
// 512 of them (the smallest page) and 7.95 over 4096; a page of records, text or numbers stays
// under 6.5.
constexpr double kRandomEntropy = 7.0;

// The entropy of `n` bytes at `p`, in bits per byte (0 for none).
double ByteEntropy(const unsigned char* p, std::size_t n);

// Whether the `n` bytes at `p` hold the schema's SQL: a "CREATE " of a table, index, view or
// trigger, as the schema table keeps it, in the database's text encoding (1 UTF-8, 2 UTF-16le,
// 3 UTF-16be).
bool HoldsSchemaSql(const unsigned char* p, std::size_t n, int encoding);

// Whether records found in the `n` bytes at `p`, the old content of a freed page, stand in noise.
bool LooksLikeNoise(const unsigned char* p, std::size_t n, int encoding);
