// The step routines shared by the effect passes and the macros: frequency
// slides, portamento, arpeggio, vibrato, tremolo, volume slides, loudness.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/effects/effect_song.h"
#include "tests/support/player_helpers.h"

namespace a2 {
namespace {

using a2test::TOplRecorder;
using a2test::TRegWrite;
using ::testing::ElementsAre;

using a2test::TEffectRun;
using a2test::TEffectSong;
using Song = TEffectSong;
using a2test::Word;
using modbuilder::Event;
using modbuilder::kSimpleInstrument;
using ::testing::ElementsAreArray;

constexpr uint8_t kC4 = 49;

// Bit 0 of register 0xC0 is the connection bit. When it is set the modulator is heard directly
// beside the carrier, so volume code has to treat both levels as audible.
TInstrument Additive(TInstrument i = kSimpleInstrument) {
    i.reg_c0 |= 1;
    return i;
}

TInstrument WithCarrierLevel(uint8_t level) {
    TInstrument i = kSimpleInstrument;
    i.car_reg40 = level;
    return i;
}

// Packs two levels as fm_volume holds them, modulator low and carrier high: 10 and 13 make 0x0D0A.
uint16_t MakeWordOf(uint8_t low, uint8_t high) { return static_cast<uint16_t>(high << 8 | low); }

// F-numbers run from 342 to 686 within a block, and a step past either end moves 344 into the
// neighbouring block: 680 + 10 = 690 becomes 346 one block up, 350 - 10 = 340 becomes 684 one
// block down. The limit is compared without the key-on bit; otherwise 0x2000 | Word(4, 400) would
// already be above 7854 and could not slide to 408.
TEST(StepRoutines, FrequencySlides) {
    enum Direction { kUp, kDown };
    const struct {
        const char* name;
        uint16_t freq;
        Direction direction;
        uint8_t amount;
        uint16_t limit;
        uint16_t sent;
    } cases[] = {
        {"up within the block", Word(4, 400), kUp, 8, 7854, Word(4, 408)},
        {"up stops at the top word", Word(7, 680), kUp, 10, 7854, 7854},
        {"up at the top word is sent again", 7854, kUp, 5, 7854, 7854},
        {"up carries into the next block", Word(3, 680), kUp, 10, 7854, Word(4, 346)},
        {"up stops at a lower limit", Word(4, 416), kUp, 8, Word(4, 420), Word(4, 420)},
        {"up keeps the key-on bit", 0x2000 | Word(4, 400), kUp, 8, 7854, 0x2000 | Word(4, 408)},
        {"down within the block", Word(4, 408), kDown, 8, 342, Word(4, 400)},
        {"down stops at the bottom word", Word(0, 350), kDown, 10, 342, 342},
        {"down borrows from the block below", Word(4, 350), kDown, 10, 342, Word(3, 684)},
        {"down stops at a higher limit", Word(4, 424), kDown, 8, Word(4, 420), Word(4, 420)},
        {"down keeps the key-on bit", 0x2000 | Word(4, 408), kDown, 8, 342, 0x2000 | Word(4, 400)},
        // A step past the F-number wraps into the block bits; the word is
        // above the limit and goes out with its low 13 bits.
        {"down by more than the F-number", 0, kDown, 10, 342, 0x1FF6},
    };
    for (const auto& c : cases) {
        TOplRecorder rec;
        auto player = a2test::NewPlayer(rec);
        // The frequency is put straight into the channel with no note struck, so the slide's two
        // writes are the only ones: low byte first, then the byte with the block and key-on bits.
        player->channels[1].freq_table = c.freq;
        if (c.direction == kUp) {
            player->SlideFrequencyUp(1, c.amount, c.limit);
        } else {
            player->SlideFrequencyDown(1, c.amount, c.limit);
        }
        // Channel 1 is chip channel 3 of the low bank.
        EXPECT_THAT(rec.writes(), ElementsAre(TRegWrite{0x0A3, uint16_t(c.sent & 0xFF)},
                                              TRegWrite{0x0B3, uint16_t(c.sent >> 8)}))
            << c.name;
        EXPECT_EQ(player->channels[1].freq_table, c.sent) << c.name;
        // The mask takes in block and F-number only, so the key-on bit of base_freq is left
        // unchecked.
        EXPECT_EQ(player->channels[1].macro_table.base_freq & 0x1FFF, c.sent & 0x1FFF)
            << c.name << ": the macros' base frequency follows the slide";
    }
}

struct TSlideCase {
    const char* name;
    TEffectSong song;
    std::vector<TRegWrite> writes;
};

// Appends a row with a fine volume slide down by 4, so a type set in row 1 has to last into the
// next row. At speed 1 each Run(1) plays one row: first the type, then the slide. The exact match
// rejects writes to an operator that should stay put, and fixes the order as carrier before
// modulator.
void CheckSlideOperators(const std::vector<TSlideCase>& cases) {
    for (const TSlideCase& c : cases) {
        TEffectSong song = c.song;
        song.rows.push_back({0, 0, 0x14, 0x04});
        song.speed = 1;
        TEffectRun run(song);
        run.Run(1);
        run.Run(1);
        // Channel 1's operators, and the snare's operator and missing carrier.
        EXPECT_THAT(run.recorder().Only({0x048, 0x04B, 0x054, 0x13F}), ElementsAreArray(c.writes)) << c.name;
    }
}

// The operators a volume slide moves: a row sets the volume-slide type, the
// next row slides down by 4 once (modulator level 16, carrier level 0).
TEST(StepRoutines, VolumeSlideOperators) {
    // For the snare the carrier register works out as 0x40 + 255 = 0x13F, so the expected carrier
    // write lands there; the operator it does have is at 0x054 and goes from 16 to 20.
    constexpr uint8_t kPercussion = 0x40;
    CheckSlideOperators({
        {"type 0, FM voice: the carrier", Song{.rows = {{0, 0, 0x23, 0xF8}}}, {{0x04B, 4}}},
        {"type 0, additive voice: carrier, then modulator",
         Song{.rows = {{0, 0, 0x23, 0xF8}}, .instrument = Additive()},
         {{0x04B, 4}, {0x048, 20}}},
        // The snare: one operator, in the modulator column; its carrier offset is 255.
        {"type 0, percussion channel with an FM instrument: both",
         Song{.rows = {{}}, .track = 17, .flags = kPercussion},
         {{0x13F, 4}, {0x054, 20}}},
        {"type 1 (0xF7), additive voice: the carrier only",
         Song{.rows = {{0, 0, 0x23, 0xF7}}, .instrument = Additive()},
         {{0x04B, 4}}},
        {"type 2 (0xF6): the modulator only", Song{.rows = {{0, 0, 0x23, 0xF6}}}, {{0x048, 20}}},
        {"type 2 from the second column", Song{.rows = {{0, 0, 0, 0, 0x23, 0xF6}}}, {{0x048, 20}}},
        {"0xF6 with 0xF7 in the other column: both",
         Song{.rows = {{0, 0, 0x23, 0xF6, 0x23, 0xF7}}},
         {{0x04B, 4}, {0x048, 20}}},
        {"0xF7 with 0xF6 in the other column: both",
         Song{.rows = {{0, 0, 0x23, 0xF7, 0x23, 0xF6}}},
         {{0x04B, 4}, {0x048, 20}}},
        {"type 2 from the track's lock flags",
         Song{.rows = {{}}, .lock_flags = modbuilder::LockFlags(modbuilder::kPanCentre, 2)},
         {{0x048, 20}}},
        {"0xF8 sets type 0 again over the lock flags",
         Song{.rows = {{0, 0, 0x23, 0xF8}}, .lock_flags = modbuilder::LockFlags(modbuilder::kPanCentre, 2)},
         {{0x04B, 4}}},
    });
}

// The volume change of a multi-retrigger before its strike, by y, from the
// carrier level an FM instrument starts with (the loudness is 63 minus it).
TEST(StepRoutines, MultiRetriggerVolumeChange) {
    // An empty list means no level write at all, as y of 0 and 8 leave the volume alone. Otherwise
    // the value is 63 minus the new loudness: for 0x5, level 50 is loudness 13, which runs out and
    // stops at 0, so 63; for 0xF, level 43 is loudness 20, doubled to 40, so 23. Halves round to
    // the even number, which is why 31.5 gives 32 but 30.5 gives 30.
    const struct {
        uint8_t y;
        uint8_t level;
        std::vector<uint16_t> carrier;
    } cases[] = {
        {0x0, 10, {}},
        {0x8, 10, {}},
        {0x3, 10, {14}},
        {0x5, 50, {63}},
        {0x6, 0, {21}},  // 63 - 42
        {0x7, 0, {31}},  // 63 - round(31.5) = 63 - 32
        {0x7, 2, {33}},  // loudness 61: 61 - round(30.5) = 61 - 30
        {0xB, 10, {6}},
        {0xD, 10, {0}},
        {0xE, 43, {33}},  // loudness 20: round(30) - 20
        {0xE, 40, {29}},  // loudness 23: round(34.5) - 23 = 34 - 23
        {0xF, 43, {23}},
    };
    for (const auto& c : cases) {
        // With x = 1 the strike falls on the row's first tick, so one tick at speed 1 is enough to
        // see the change.
        TEffectRun run({.rows = {{kC4, 0, 0x1A, static_cast<uint8_t>(0x10 | c.y)}}, .speed = 1,
                        .instrument = WithCarrierLevel(c.level)});
        run.Run(1);
        EXPECT_THAT(run.recorder().ValuesOf(0x04B), ElementsAreArray(c.carrier)) << "y " << int(c.y);
        EXPECT_THAT(run.recorder().Only({0x0B3}), ::testing::Contains(TRegWrite{0x0B3, 0}))
            << "y " << int(c.y) << ": the note is struck";
    }
}

// An FM voice counts its carrier alone, 63 - 13 = 50. An additive voice counts the mean of both
// levels, halves going to the even number: 11.5 becomes 12 and 10.5 becomes 10.
TEST(StepRoutines, CurrentLoudness) {
    const struct {
        bool additive;
        uint8_t modulator, carrier;
        uint8_t loudness;
    } cases[] = {
        {false, 10, 13, 50},
        {true, 10, 13, 51},  // 63 - round(11.5)
        {true, 10, 11, 53},  // 63 - round(10.5)
        {true, 0, 63, 31},   // 63 - round(31.5)
        {true, 63, 63, 0},
    };
    for (const auto& c : cases) {
        TOplRecorder rec;
        auto player = a2test::NewPlayer(rec);
        a2test::SetInstrument(*player, 1, c.additive ? Additive() : kSimpleInstrument);
        // Points the channel at the instrument stored just above, whose connection bit tells the
        // two formulas apart.
        player->channels[1].channel_instrument = 1;
        player->channels[1].fm_volume = MakeWordOf(c.modulator, c.carrier);
        EXPECT_EQ(player->CurrentLoudness(1), c.loudness)
            << (c.additive ? "additive " : "FM ") << int(c.modulator) << ", " << int(c.carrier);
    }
}

}  // namespace
}  // namespace a2
