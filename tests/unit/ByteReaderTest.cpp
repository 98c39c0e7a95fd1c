// The byte reader's two shapes: single reads that answer nothing outside the buffer, and the
// cursor whose failed read answers 0, moves nothing and fails every read after it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "format/ByteReader.h"
#include "tests/support/PageBytes.h"

namespace {

// One read of a cursor and what it answers.
enum class Read { U8, U16, U32, U32Little, Varint, Skip2 };

struct Step {
    Read read;
    std::uint64_t value;  // what the read answers (0 for a skip)
};

struct CursorCase {
    const char* what;
    const char* bytes;  // the whole buffer, in a heap block of exactly its size
    std::size_t from;
    std::vector<Step> steps;
    bool ok;             // after the last step
    std::size_t offset;  // after the last step
};

const CursorCase kCursorCases[] = {
    {"a run of big-endian fields",
     "0D 01 02 00 03 0A 0B 0C 0D 81 00",
     0,
     {{Read::U8, 0x0D},
      {Read::U16, 0x0102},
      {Read::U16, 3},
      {Read::U32, 0x0A0B0C0D},
      {Read::Varint, 128}},
     true,
     11},
    {"a word stored least significant byte first",
     "01 02 03 04",
     0,
     {{Read::U32Little, 0x04030201}},
     true,
     4},
    {"a read that ends exactly at the buffer's end",
     "00 00 12 34",
     2,
     {{Read::U16, 0x1234}},
     true,
     4},
    {"a read past the end answers 0 and moves nothing",
     "11 22 33",
     1,
     {{Read::U8, 0x22}, {Read::U32, 0}},
     false,
     2},
    // BB CC would fit at offset 1, where the failed read left the cursor.
    {"the error is sticky: a read that would fit answers 0 too",
     "AA BB CC DD",
     1,
     {{Read::U32, 0}, {Read::U16, 0}, {Read::U8, 0}},
     false,
     1},
    {"a cursor that starts past the end reads nothing", "01 02", 5, {{Read::U8, 0}}, false, 5},
    {"a varint that would run past the end fails", "00 81 82", 1, {{Read::Varint, 0}}, false, 1},
    {"a skip inside the buffer moves, one past it fails",
     "01 02 03",
     0,
     {{Read::Skip2, 0}, {Read::U8, 3}, {Read::Skip2, 0}},
     false,
     3},
};

TEST(ByteCursor, ReadsFieldsInTurnAndStopsForGoodAtTheFirstReadOutsideTheBuffer) {
    for (const CursorCase& c : kCursorCases) {
        SCOPED_TRACE(c.what);
        const Bytes bytes = HexBytes(c.bytes);
        // Each case's bytes live in a heap block of exactly their size, so that a read past it
        // is caught by the sanitizer build.
        const std::vector<unsigned char> block(bytes.begin(), bytes.end());
        ByteReader::Cursor at = ByteReader(block.data(), block.size()).At(c.from);
        for (const Step& step : c.steps) {
            std::uint64_t value = 0;
            switch (step.read) {
                case Read::U8:
                    value = at.U8();
                    break;
                case Read::U16:
                    value = at.U16();
                    break;
                case Read::U32:
                    value = at.U32();
                    break;
                case Read::U32Little:
                    value = at.U32Little();
                    break;
                case Read::Varint:
                    value = at.VarintValue();
                    break;
                case Read::Skip2:
                    at.Skip(2);
                    break;
            }
            EXPECT_EQ(value, step.value);
        }
        EXPECT_EQ(static_cast<bool>(at), c.ok);
        EXPECT_EQ(at.offset(), c.offset);
    }
}

TEST(ByteCursor, GivesTheBytesOfARunOnlyWhenTheyLieInTheBuffer) {
    const std::vector<unsigned char> block = {1, 2, 3, 4};
    const ByteReader reader(block.data(), block.size());
    ByteReader::Cursor at = reader.At(1);
    const unsigned char* three = at.Bytes(3);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three[0], 2);
    EXPECT_TRUE(at);
    EXPECT_EQ(at.Bytes(1), nullptr);
    EXPECT_FALSE(at);
}

TEST(ByteReader, AnswersNothingForAReadThatWouldLeaveTheBuffer) {
    const std::vector<unsigned char> block = {0x12, 0x34, 0x56, 0x78};
    const ByteReader reader(block.data(), block.size());
    EXPECT_EQ(reader.U32(0), 0x12345678u);
    EXPECT_EQ(reader.U16(2), 0x5678);
    EXPECT_EQ(reader.U8(3), 0x78);
    EXPECT_FALSE(reader.U16(3));
    EXPECT_FALSE(reader.U32(1));
    EXPECT_FALSE(reader.U8(4));
    // Offsets near the top of the range do not wrap onto the buffer.
    const std::size_t top = std::numeric_limits<std::size_t>::max();
    EXPECT_FALSE(reader.U32(top - 1));
    EXPECT_FALSE(reader.Contains(2, top));
    ByteReader::Cursor far = reader.At(top);
    EXPECT_EQ(far.U8(), 0);
    EXPECT_FALSE(far);
    EXPECT_FALSE(ByteReader(nullptr, 4).U8(0));
}

}  // namespace
