// The message-table profile. A message record's serial types begin with NULL (the
// AUTOINCREMENT key, kept in the rowid) and a 36-byte text (the message's identifier): the
// bytes 00 55. Both classes look for that signature and decode with the strict decoder, which
// accepts a row only when every declared column matches. On a freelist page that yields no
// record, the freelist class falls back to the text of a serialised string object left there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "parser/FreeBlockPagesParser.h"
#include "parser/FreePagesParser.h"

// Serial type 0 then serial type 85 (text of 36 bytes), read big-endian.
constexpr std::uint16_t kMessageSignature = 0x0055;

// "NSString" followed by the bytes of its archived class header; a varint text length and the
// text follow it.
constexpr unsigned char kNSStringMarker[13] = {0x4E, 0x53, 0x53, 0x74, 0x72, 0x69, 0x6E,
                                               0x67, 0x01, 0x95, 0x84, 0x01, 0x2B};

class CSMSFreeBlockPagesParser : public CFreeBlockPagesParser {
public:
    using CFreeBlockPagesParser::CFreeBlockPagesParser;

    // Walks a freeblock for the signature, then the rest of the page's chain.
    int ParserFreeBlockPayload(std::FILE* file, std::uint16_t freeblockOffset,
                               const unsigned char* page) override;
    int CheckRecordHeader(const unsigned char* data, int position, int remaining) override;
    // Searches the gap for the signature.
    int ParserUnallocatedSpace(const unsigned char* page, int offset, int length) override;
};

class CSMSFreePagesParser : public CFreePagesParser {
public:
    using CFreePagesParser::CFreePagesParser;

    int CheckRecordHeader(const unsigned char* data, int position, int remaining) override;
    // Searches a page for the signature; a whole page without any record gets the text
    // fallback.
    int ParserUnallocatedSpace(const unsigned char* page, int offset, int length) override;

    // Makes one record from the first serialised string on the page: its text goes to the
    // third column, every other column stays empty.
    void ParserNSStringText(const unsigned char* page, int length);
};
