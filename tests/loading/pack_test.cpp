/*
 * Checks that PackBlock and a2::DepackBlock agree: data packed by the first must come back
 * unchanged from the second, with the full size as its result. The generators make inputs with
 * different kinds of repetition, so that different tokens get chosen. TokenWriter, which writes
 * single tokens, is checked byte by byte against hand-made streams and for the tokens it must
 * refuse.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "A2replay/loading/depack.h"
#include "tools/modbuilder/pack.h"

namespace {

using Bytes = std::vector<uint8_t>;
using modbuilder::PackBlock;
using modbuilder::PackStats;
using modbuilder::TokenWriter;

// Values run from 0 to alphabet - 1. With 256 hardly anything repeats, while a small alphabet such
// as 4 gives many short matches.
Bytes Random(std::size_t n, uint32_t seed, int alphabet = 256)
{
    std::mt19937 rng(seed);
    Bytes out(n);
    for (uint8_t& b : out)
        b = static_cast<uint8_t>(rng() % alphabet);
    return out;
}

Bytes TextLike(std::size_t n)
{
    static const char* kWords[] = {"the ", "song ", "plays ", "on ", "twenty ", "channels ", "of ", "an ",
                                   "OPL3 ", "chip, ", "tick ", "by ", "tick.\n"};
    std::mt19937 rng(7);
    std::string text;
    // The loop may overshoot n by part of a word, and the return below cuts the text to exactly n
    // bytes.
    while (text.size() < n)
        text += kWords[rng() % std::size(kWords)];
    return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

// Mostly-empty pattern-like records: 6-byte cells with a note now and then.
Bytes Cells(std::size_t n)
{
    std::mt19937 rng(11);
    Bytes out(n, 0);
    // Moves on by 1 to 5 whole cells, so fields stay aligned to 6 bytes. The condition i + 6 <= n
    // keeps the last cell inside the buffer.
    for (std::size_t i = 0; i + 6 <= n; i += 6 * (1 + rng() % 5)) {
        out[i] = static_cast<uint8_t>(1 + rng() % 96);
        out[i + 1] = static_cast<uint8_t>(1 + rng() % 4);
        if (rng() % 3 == 0) {
            out[i + 2] = 0x0A;
            out[i + 3] = static_cast<uint8_t>(rng());
        }
    }
    return out;
}

// The buffer has exactly the expected size. The decoder's return value goes out through `result`,
// since the bytes alone would not reveal a stream that ended early on zeros.
Bytes Unpack(const Bytes& stream, std::size_t size, uint32_t* result)
{
    Bytes out(size);
    *result = a2::DepackBlock(stream.data(), stream.data() + stream.size(), out.data(), static_cast<uint32_t>(size));
    return out;
}

TEST(PackBlock, RoundTripsVariedData)
{
    Bytes runs;
    // Runs of 1 to 70 equal bytes. The value moves by 37 modulo 256 from run to run, so
    // neighbouring runs never merge.
    for (int i = 0; i < 300; ++i)
        runs.insert(runs.end(), static_cast<std::size_t>(1 + i % 70), static_cast<uint8_t>(i * 37));
    Bytes far_repeat = Random(40000, 3);
    far_repeat.insert(far_repeat.end(), far_repeat.begin(), far_repeat.begin() + 5000);  // offsets >= 32000
    struct Case {
        const char* what;
        Bytes data;
    };
    // The size 245760 is one pattern chunk: 8 patterns of 20 tracks, 256 rows and 6 bytes.
    const Case cases[] = {
        {"one byte", {0x42}},
        {"one zero byte", {0x00}},
        {"two equal bytes", {0x07, 0x07}},
        {"all zero, a pattern chunk", Bytes(245760, 0)},
        {"random", Random(50000, 1)},
        {"random, small alphabet", Random(50000, 2, 4)},
        {"runs", runs},
        {"text-like", TextLike(60000)},
        {"pattern cells", Cells(245760)},
        {"repeat from far back", far_repeat},
    };
    for (const Case& c : cases) {
        Bytes stream = PackBlock(c.data);
        uint32_t result = 0;
        Bytes out = Unpack(stream, c.data.size(), &result);
        EXPECT_EQ(result, c.data.size()) << c.what;
        EXPECT_EQ(out, c.data) << c.what;
    }
}

TEST(PackBlock, UsesEveryTokenKind)
{
    // Text repeats (codepairs), table-like records with one changing byte
    // (offset reuse), near short repeats, zero bytes and near single bytes
    // (4-bit tokens), and random bytes (literals).
    Bytes data = TextLike(3000);
    // Seven bytes match the record before it at offset 8, then one byte changes. The next match
    // has the same offset again, which is what an offset reuse needs.
    for (int i = 0; i < 200; ++i) {
        const uint8_t record[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, static_cast<uint8_t>(i)};
        data.insert(data.end(), std::begin(record), std::end(record));
    }
    for (int i = 0; i < 200; ++i) {
        const uint8_t bits[] = {static_cast<uint8_t>(i), 0x00, static_cast<uint8_t>(i), 0x5A, 0x5A};
        data.insert(data.end(), std::begin(bits), std::end(bits));
    }
    Bytes noise = Random(2000, 5);
    data.insert(data.end(), noise.begin(), noise.end());

    PackStats stats;
    Bytes stream = PackBlock(data, &stats);
    // The counters show that the packer chose each kind of token at least once. Without them the
    // round trip below could pass with some kinds never tried.
    EXPECT_GT(stats.literals, 0u);
    EXPECT_GT(stats.code_pairs, 0u);
    EXPECT_GT(stats.offset_reuses, 0u);
    EXPECT_GT(stats.short_matches, 0u);
    EXPECT_GT(stats.nibbles, 0u);
    uint32_t result = 0;
    EXPECT_EQ(Unpack(stream, data.size(), &result), data);
    EXPECT_EQ(result, data.size());
}

TEST(PackBlock, CompressesRepetitiveData)
{
    EXPECT_LT(PackBlock(Bytes(245760, 0)).size(), 64u);
    EXPECT_LT(PackBlock(Cells(245760)).size(), 245760u / 4);
}

TEST(PackBlock, RefusesAnEmptyBlock)
{
    EXPECT_THROW(PackBlock(Bytes{}), std::invalid_argument);
}

TEST(TokenWriter, WritesTokensAsTheDecoderReadsThem)
{
    // The first byte stands alone and tag bits fill a byte from the top. Two literals give 0 0,
    // the pair gives 10, then 10 for its offset and 0100 for its length, and the literal gives 0
    // and the end 110: 00101001 is 0x29 and 00011000, padded with zeros, is 0x18.
    TokenWriter a(0x61);
    a.Literal(0x62);
    a.Literal(0x63);
    a.CodePair(3, 6);
    a.Literal(0x58);
    a.End();
    EXPECT_EQ(a.Take(), (Bytes{0x61, 0x29, 0x62, 0x63, 0x03, 0x18, 0x58, 0x00}));

    // The tag bits are 0, 110, 10 00 00 and 110, which make 0x68 and 0x30. The short match's byte
    // is 2 * 2 + 0 = 4, and the reuse adds no offset byte.
    TokenWriter b(0x61);
    b.Literal(0x62);
    b.ShortMatch(2, 2);
    b.ReuseOffset(2);
    b.End();
    EXPECT_EQ(b.Take(), (Bytes{0x61, 0x68, 0x62, 0x04, 0x30, 0x00}));
}

TEST(TokenWriter, RefusesTokensTheStreamCannotExpress)
{
    // The values sit just outside what a token can carry. The shortest pair depends on the offset:
    // 127 refuses length 3 while 128 takes 2, and 1280 refuses 2 but takes 3.
    const std::function<void(TokenWriter&)> cases[] = {
        [](TokenWriter& w) { w.CodePair(0, 4); },       [](TokenWriter& w) { w.CodePair(127, 3); },
        [](TokenWriter& w) { w.CodePair(1280, 2); },    [](TokenWriter& w) { w.CodePair(32000, 3); },
        [](TokenWriter& w) { w.ReuseOffset(1); },       [](TokenWriter& w) { w.ShortMatch(128, 2); },
        [](TokenWriter& w) { w.ShortMatch(1, 4); },     [](TokenWriter& w) { w.Nibble(16); },
        [](TokenWriter& w) { w.End(2); },               [](TokenWriter& w) { w.Gamma(1); },
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // A new writer for each case, so a refused token can't influence the next one.
        TokenWriter w(0);
        EXPECT_THROW(cases[i](w), std::invalid_argument) << "case " << i;
    }
    TokenWriter w(0);
    EXPECT_NO_THROW(w.CodePair(128, 2));
    EXPECT_NO_THROW(w.CodePair(1280, 3));
}

}  // namespace
