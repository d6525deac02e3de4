// The step routines shared by the effect passes and the macros: frequency
// slides, portamento, arpeggio, vibrato, tremolo, volume slides, loudness.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/player_helpers.h"

namespace a2 {
namespace {

using a2test::TOplRecorder;
using a2test::TRegWrite;
using ::testing::ElementsAre;

constexpr uint16_t Word(int block, int fnum) { return static_cast<uint16_t>(block * 1024 + fnum); }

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
        EXPECT_EQ(player->channels[1].macro_table.base_freq & 0x1FFF, c.sent & 0x1FFF)
            << c.name << ": the macros' base frequency follows the slide";
    }
}

}  // namespace
}  // namespace a2
