// Frequency words, slides with block carry, the half-sine and level scaling.
#include <gtest/gtest.h>

#include "A2replay/opl/arithmetic.h"

namespace a2 {
namespace {

// Packs the F-number into bits 0-9 and the block into the bits from 10 up. The parts are added,
// not masked, so an F-number above 1023 would spill into the block.
constexpr uint16_t Word(int block, int fnum) { return static_cast<uint16_t>(block * 1024 + fnum); }

// Twelve notes make a block: index 59 is 4 * 12 + 11, hence block 4 with the last F-number, 647.
// From index 96 on the result stays at 7854, which is Word(7, 686), the same ceiling at which
// upward slides stop.
TEST(Arithmetic, NoteFrequency) {
    const struct {
        uint8_t index;
        uint16_t word;
    } cases[] = {
        {0, Word(0, 342)},   {1, Word(0, 363)},   {11, Word(0, 647)}, {12, Word(1, 342)},
        {59, Word(4, 647)},  {95, Word(7, 647)},  {96, 7854},         {97, 7854},
        {255, 7854},  // note 0 minus 1: a channel without a note sits at the top
    };
    // The int cast makes the uint8_t print as a number, not as a character.
    for (const auto& c : cases) EXPECT_EQ(NoteFrequency(c.index), c.word) << "index " << int(c.index);
}

// F-numbers run from 342 to 686 within a block, and crossing an edge shifts them by the span of
// 344. Up: 680 + 10 = 690, minus 344 gives 346 one block higher. Down: 350 - 10 = 340, plus 344
// gives 684 one block lower. In the last row 4446 - 400 = 4046, or 0x0FCE, which reads as block 3
// with F-number 974 and is left uncorrected.
TEST(Arithmetic, FrequencySlidesCarryOneBlock) {
    const struct {
        const char* name;
        bool up;
        uint16_t word, step, result;
    } cases[] = {
        {"up within the block", true, Word(4, 400), 8, Word(4, 408)},
        {"up stops at the top of block 7", true, Word(7, 680), 10, Word(7, 686)},
        {"up carries into the next block", true, Word(3, 680), 10, Word(4, 346)},
        {"up keeps key-on and bits 14-15", true, 0xE000 | Word(3, 680), 10, 0xE000 | Word(4, 346)},
        {"down stops at the bottom of block 0", false, Word(0, 350), 10, Word(0, 342)},
        {"down borrows from the block below", false, Word(4, 350), 10, Word(3, 684)},
        {"down keeps key-on", false, 0x2000 | Word(4, 350), 10, 0x2000 | Word(3, 684)},
        // A step past the F-number wraps the subtraction into the block bits.
        {"down past the F-number takes no borrow", false, Word(4, 350), 400, 0x0FCE},
    };
    for (const auto& c : cases) {
        const uint16_t got = c.up ? FrequencyUp(c.word, c.step) : FrequencyDown(c.word, c.step);
        EXPECT_EQ(got, c.result) << c.name;
    }
}

// Only the low six bits of the position count: 80 acts as 16 and 176 as 48. Depth 0 still yields 1
// at position 32, so zero depth does not mean zero offset everywhere.
TEST(Arithmetic, SineOffset) {
    const struct {
        uint8_t depth, position;
        uint16_t result;
    } cases[] = {
        {255, 16, 1016}, {255, 48, 1017}, {15, 8, 42},  {0, 0, 0},     {1, 0, 0},    {255, 0, 0},
        {0, 32, 1},      {1, 32, 1},      {255, 32, 1}, {255, 80, 1016},  // bits 6-7 ignored
        {255, 176, 1017},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SineOffset(c.depth, c.position), c.result) << int(c.depth) << ", " << int(c.position);
    }
}

// Expected values fit 63 - (63 - a) * (63 - b) / 63, rounded to nearest: for 32 and 32, 31 * 31 /
// 63 is about 15.25, giving 48.
TEST(Arithmetic, ScaleLevel) {
    const struct {
        uint8_t a, b, result;
    } cases[] = {
        {32, 32, 48}, {10, 20, 27}, {20, 10, 27}, {0, 63, 63}, {30, 30, 46}, {20, 31, 41}, {30, 31, 46},
        // Levels above 63 round to the nearest integer below zero as well.
        {64, 0, 64}, {255, 0, 255},
    };
    for (const auto& c : cases) EXPECT_EQ(ScaleLevel(c.a, c.b), c.result) << int(c.a) << ", " << int(c.b);

    // Over the range 0-63, level 0 leaves the other operand unchanged and 63 forces the result to
    // 63.
    for (int a = 0; a <= 63; ++a) {
        EXPECT_EQ(ScaleLevel(a, 0), a);
        EXPECT_EQ(ScaleLevel(a, 63), 63);
        EXPECT_EQ(ScaleLevel(0, a), a);
        for (int b = 0; b <= 63; ++b) {
            // ASSERT ends the test at the first bad pair, which avoids flooding the log from 4096
            // combinations.
            ASSERT_EQ(ScaleLevel(a, b), ScaleLevel(b, a)) << a << ", " << b;
            ASSERT_LE(ScaleLevel(a, b), 63);
            ASSERT_GE(ScaleLevel(a, b), std::max(a, b));  // scaling never makes louder
        }
    }
}

// MakeWord takes the low byte first. The only non-zero byte sits at index 13, so a length of 13
// must stop just short of it.
TEST(Arithmetic, SmallHelpers) {
    EXPECT_EQ(MinWord(5, 300), 5);
    EXPECT_EQ(MinWord(0xFFFF, 64), 64);
    EXPECT_EQ(MakeWord(0x34, 0x12), 0x1234);
    const uint8_t bytes[14] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_TRUE(IsAllZero(bytes, 13));
    EXPECT_FALSE(IsAllZero(bytes, 14));  // a reserved byte alone makes an instrument non-empty
}

}  // namespace
}  // namespace a2
