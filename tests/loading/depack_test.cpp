/*
 * Tests the block depacker on hand-written bytes, streams built token by token, broken streams and
 * pseudo-random ones. Expand is the common path: it runs DepackBlock into a destination with guard
 * bytes behind it and hands back the result, the bytes written and the state of the guard. Stream
 * wraps tokens between a first literal and the end marker, and BonusProbe builds on it to expose
 * the length bonus. A result of 0 stands for failure; otherwise it is the number of bytes
 * expanded.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "A2replay/loading/depack.h"
#include "tools/modbuilder/pack.h"

namespace {

using Bytes = std::vector<uint8_t>;
using modbuilder::TokenWriter;

constexpr uint8_t kGuard = 0xEE;
constexpr std::size_t kGuardBytes = 16;

struct Expanded {
    uint32_t result;
    Bytes bytes;       // the destination's first `result` bytes
    bool guard_intact; // nothing written past the destination's size
};

// Expands `stream` (held in a buffer of exactly its size) into a destination of
// `size` bytes followed by guard bytes.
Expanded Expand(const Bytes& stream, uint32_t size)
{
    // The copy ends exactly where the stream does, so a read past the end leaves the buffer's
    // range and a memory checker can report it. For an empty stream the two source pointers are
    // equal.
    std::vector<uint8_t> source(stream);
    Bytes out(size + kGuardBytes, kGuard);
    uint32_t result = a2::DepackBlock(source.data(), source.data() + source.size(), out.data(), size);
    bool guard_intact = std::all_of(out.begin() + size, out.end(), [](uint8_t b) { return b == kGuard; });
    // Capping at size keeps guard bytes out of the comparison; the uncapped result is still
    // returned for the test to judge.
    out.resize(std::min<uint32_t>(result, size));
    return {result, out, guard_intact};
}

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// A stream of the first literal, `tokens` and the end marker.
Bytes Stream(uint8_t first, const std::function<void(TokenWriter&)>& tokens)
{
    TokenWriter w(first);
    tokens(w);
    w.End();
    return w.Take();
}

TEST(DepackBlock, HandWrittenStreams)
{
    struct Case {
        const char* what;
        Bytes stream;
        Bytes expected;
    };
    // In the first stream 0x61 is copied untagged. The bits of 0x29 then give two literals, the
    // codepair prefix 10, and the gamma bits 10, which read as 3: high part 3 - 3 = 0, so byte
    // 0x03 makes offset 3. The length gamma 0, 1, 0, 0 reads as 4 and an offset below 128 adds 2,
    // so 6 bytes are repeated before the last literal, 0x58.
    const Case cases[] = {
        {"literals, codepair with the bonus of a short offset",
         {0x61, 0x29, 0x62, 0x63, 0x03, 0x18, 0x58, 0x00},
         {0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x58}},
        {"codepair right after a short match reuses its offset",
         {0x61, 0x68, 0x62, 0x04, 0x30, 0x00},
         {0x61, 0x62, 0x61, 0x62, 0x61, 0x62}},
        {"only the first byte, end marker 00", {0x61, 0xC0, 0x00}, {0x61}},
        {"end marker 01", {0x61, 0xDF, 0x01}, {0x61}},
        {"4-bit token 0 writes a zero byte", {0x61, 0xE1, 0x80, 0x00}, {0x61, 0x00}},
    };
    for (const Case& c : cases) {
        Expanded e = Expand(c.stream, 64);
        EXPECT_EQ(e.result, c.expected.size()) << c.what;
        EXPECT_EQ(e.bytes, c.expected) << c.what;
    }
}

TEST(DepackBlock, LastOffsetIsKeptAcrossTokens)
{
    struct Case {
        const char* what;
        Bytes stream;
        std::string expected;
    };
    // In the 4-bit copy case the text is ababb when the reuse runs. The kept offset 2 appends bb;
    // had the copy stored its own 3, an a would come next.
    const Case cases[] = {
        {"offset 1 repeats the last byte",
         Stream('z', [](TokenWriter& w) { w.CodePair(1, 7); }), "zzzzzzzz"},
        {"reuse after a literal",
         Stream('a', [](TokenWriter& w) { w.ShortMatch(1, 2); w.Literal('b'); w.ReuseOffset(2); }), "aaabbb"},
        {"reuse after a codepair",
         Stream('a', [](TokenWriter& w) { w.Literal('b'); w.Literal('c'); w.CodePair(3, 4); w.ReuseOffset(2); }),
         "abcabcabc"},
        {"reuse after a short match",
         Stream('a', [](TokenWriter& w) { w.Literal('b'); w.ShortMatch(2, 3); w.ReuseOffset(2); }), "abababa"},
        {"a 4-bit copy leaves the last offset",
         Stream('a', [](TokenWriter& w) { w.Literal('b'); w.ShortMatch(2, 2); w.Nibble(3); w.ReuseOffset(2); }),
         "ababbbb"},
        {"a 4-bit zero leaves the last offset",
         Stream('a', [](TokenWriter& w) { w.Literal('b'); w.ShortMatch(2, 2); w.Nibble(0); w.ReuseOffset(2); }),
         std::string("abab\0b\0", 7)},
    };
    for (const Case& c : cases) {
        Expanded e = Expand(c.stream, 64);
        EXPECT_EQ(e.result, c.expected.size()) << c.what;
        EXPECT_EQ(e.bytes, Text(c.expected)) << c.what;
    }
}

// A stream that fills `fill` + 4 zero bytes, then has a codepair with a new
// offset and gamma length 2: the bytes it writes show the length bonus.
Bytes BonusProbe(uint32_t offset, uint32_t fill)
{
    // The codepair is spelled out in raw bits because CodePair takes the final length, bonus
    // included, whereas here the gamma length has to stay at 2. A first gamma of 2 means reusing
    // the last offset, so new offsets start at 3: 70000 goes out as 273 + 3 = 276 and low byte
    // 112.
    return Stream(0, [&](TokenWriter& w) {
        w.ShortMatch(1, 3);
        w.ReuseOffset(fill);
        w.Bit(true);
        w.Bit(false);
        w.Gamma(uint64_t{offset >> 8} + 3);
        w.Byte(static_cast<uint8_t>(offset));
        w.Gamma(2);
    });
}

TEST(DepackBlock, CodepairLengthBonusByOffset)
{
    struct Case {
        uint32_t offset;
        uint32_t bonus;
    };
    // 70000 needs an offset high part of 273, a gamma value above 258.
    const Case cases[] = {{1, 2},     {127, 2},   {128, 0},   {1279, 0}, {1280, 1},
                          {31999, 1}, {32000, 2}, {65535, 2}, {70000, 2}};
    // The last case reaches back 70000 bytes, so at least that many must be written first. For
    // offset 1 the result is 70000 + 4 + 2 + 2 = 70008, well inside the 80000 given.
    constexpr uint32_t kFill = 70000;
    for (const Case& c : cases) {
        Expanded e = Expand(BonusProbe(c.offset, kFill), 80000);
        EXPECT_EQ(e.result, kFill + 4 + 2 + c.bonus) << "offset " << c.offset;
    }
}

TEST(DepackBlock, MalformedStreamsGiveZeroAndStayInside)
{
    const Bytes example = {0x61, 0x29, 0x62, 0x63, 0x03, 0x18, 0x58, 0x00};  // expands to 10 bytes
    struct Case {
        const char* what;
        Bytes stream;
        uint32_t size;
    };
    const Case cases[] = {
        {"no stream at all", {}, 64},
        {"end marker missing", Bytes(example.begin(), example.end() - 1), 64},
        {"cut inside a gamma value", Bytes(example.begin(), example.begin() + 5), 64},
        {"cut before a literal's byte", {0x61, 0x00}, 64},
        {"destination one byte short", example, 9},
        {"destination of 0 bytes", {0x61, 0xC0, 0x00}, 0},
        {"literal past the destination", Stream('a', [](TokenWriter& w) { w.Literal('b'); }), 1},
        {"reuse before any offset was set", Stream('a', [](TokenWriter& w) { w.Literal('b'); w.ReuseOffset(2); }), 64},
        {"codepair from before the start", Stream('a', [](TokenWriter& w) { w.Literal('b'); w.CodePair(3, 4); }), 64},
        {"short match from before the start", Stream('a', [](TokenWriter& w) { w.ShortMatch(2, 2); }), 64},
        {"4-bit copy from before the start", Stream('a', [](TokenWriter& w) { w.Nibble(2); }), 64},
        // Two literals, then a codepair of offset 0 (gamma 3, byte 0) that
        // would copy bytes not yet written; found by fuzzing.
        {"codepair from offset 0", {0xCE, 0x2A, 0xA2, 0x00, 0x00, 0x60, 0x20, 0x00, 0x02, 0xE9, 0x50, 0x03}, 64},
        {"copy longer than the room left",
         Stream('a', [](TokenWriter& w) { w.ShortMatch(1, 2); w.ReuseOffset(1u << 23); }), 1000},
        {"offset high part far beyond the output",
         Stream('a', [](TokenWriter& w) { w.Bit(true); w.Bit(false); w.Gamma(1u << 20); w.Byte(0); w.Gamma(2); }),
         64},
        {"gamma value without end",
         Stream('a', [](TokenWriter& w) {
             // Gamma values come as pairs of a data bit and a go-on bit, so 400 ones are 200 pairs
             // that each ask for another, far more than 32 bits can hold.
             w.Bit(true);
             w.Bit(false);
             for (int i = 0; i < 400; ++i)
                 w.Bit(true);
         }),
         64},
    };
    for (const Case& c : cases) {
        Expanded e = Expand(c.stream, c.size);
        // A failure anywhere turns the whole result into 0, even after good output: the 10-byte
        // example in 9 bytes gives 0, not 9.
        EXPECT_EQ(e.result, 0u) << c.what;
        EXPECT_TRUE(e.guard_intact) << c.what;
    }
}

TEST(DepackBlock, RandomStreamsStayInside)
{
    // The fixed seed and the generator's standard-defined sequence let a failing stream be found
    // again by its number. Random bytes may happen to form a valid stream, so only the bounds are
    // checked.
    std::mt19937 rng(2024);
    for (int i = 0; i < 5000; ++i) {
        Bytes stream(1 + rng() % 64);
        for (uint8_t& b : stream)
            b = static_cast<uint8_t>(rng());
        const uint32_t size = 1 + rng() % 300;
        Expanded e = Expand(stream, size);
        EXPECT_LE(e.result, size);
        EXPECT_TRUE(e.guard_intact) << "stream " << i;
    }
}

}  // namespace
