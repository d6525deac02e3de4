// What the running effects send, tick by tick: per-tick, once-per-row and
// every-fourth-tick steps, traced on one channel of a small song.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/effects/effect_song.h"

namespace a2test {
namespace {

using modbuilder::Event;
using modbuilder::kSimpleInstrument;

// Notes count from 1, twelve to a block, so 49 is (49 - 1) / 12 = 4, remainder 0: block 4 and the
// lowest F-number of the octave. By the same sum the arpeggio's 25, 29 and 32 are 342, 432 and 514
// in block 2.
constexpr uint8_t kC4 = 49;  // block 4, F-number 342
constexpr uint8_t kA4 = 58;  // block 4, F-number 577
constexpr uint8_t kD4 = 51;  // block 4, F-number 385

// The fine tune is added to the note's F-number, and portamento targets carry it too. Note 96 is
// 647 in block 7, so a tune of 33 gives 680; note 52 is 408, so a tune of 12 makes the target 420.
a2::TInstrument WithFineTune(int8_t fine_tune) {
    a2::TInstrument i = kSimpleInstrument;
    i.fine_tune = fine_tune;
    return i;
}

// The low six bits of register 0x40 attenuate: 0 is loudest, 63 quietest. A falling number in a
// carrier trace is therefore a rising volume.
a2::TInstrument WithCarrierLevel(uint8_t level) {
    a2::TInstrument i = kSimpleInstrument;
    i.car_reg40 = level;
    return i;
}

struct TTraceCase {
    std::string name;
    TEffectSong song;
    TProbe probe;
    // The length of this list sets how many ticks are played, so ticks on which nothing may be
    // sent must be written out as {}. Trailing ones count as well: they check that an effect stays
    // quiet after its last write.
    TTrace expected;
};

void CheckTraces(const std::vector<TTraceCase>& cases) {
    for (const TTraceCase& c : cases) {
        // A new player for each case keeps remembered parameters, vibrato positions and retrigger
        // counts from reaching the next one.
        TEffectRun run(c.song);
        EXPECT_EQ(run.Trace(c.probe, static_cast<int>(c.expected.size())), c.expected) << c.name;
    }
}

// The row is read and its effects run in the same tick, so a struck note's first entry can hold
// three values: the key drop, the note's own word, and the word after the first effect step. In
// the arpeggio cases the last two are equal because the first step has offset 0.
TEST(EffectTraces, Frequency) {
    const uint16_t a4 = Word(4, 577);
    // A slide that leaves the F-number range 342 to 686 changes block by moving 344: from 342 down
    // by 32 is 310, sent as 654 in block 3, and the next step, 622, stops at the target 647.
    // Retrigger 3 first strikes on the third tick and then on every fourth. When the following row
    // asks for 3 again the next strike is due on tick 6, past the trace; a count begun anew would
    // strike on tick 5.
    CheckTraces({
        {"efSlideUp reaches the top word and sends it on every tick",
         {.rows = {{96, 0, 0x01, 0x0A}, {}}, .instrument = WithFineTune(33)},
         TProbe::kFrequency,
         {{kKeyDrop, On(Word(7, 680)), On(7854)}, {On(7854)}, {On(7854)}, {}, {}, {}}},
        {"efSlideDown",
         {.rows = {{kA4, 0, 0x02, 0x05}}},
         TProbe::kFrequency,
         {{kKeyDrop, On(a4), On(Word(4, 572))}, {On(Word(4, 567))}, {On(Word(4, 562))}}},
        {"tone portamento reaches its target exactly, then sends nothing",
         {.rows = {{kD4, 0, 0x24, 0x43}, {kD4 + 1, 0, 0x03, 0x08}}, .speed = 5, .instrument = WithFineTune(12)},
         TProbe::kFrequency,
         {{kKeyDrop, On(Word(4, 400))}, {}, {}, {}, {},
          {On(Word(4, 408))}, {On(Word(4, 416))}, {On(Word(4, 420))}, {}, {}}},
        {"efTonePortamento 0x00 after 0x08 goes on at speed 8",
         {.rows = {{kC4}, {kC4 + 4, 0, 0x03, 0x08}, {0, 0, 0x03, 0x00}}},
         TProbe::kFrequency,
         {{kKeyDrop, On(Word(4, 342))}, {}, {},
          {On(Word(4, 350))}, {On(Word(4, 358))}, {On(Word(4, 366))},
          {On(Word(4, 374))}, {On(Word(4, 382))}, {On(Word(4, 390))}}},
        {"tone portamento down across a block",
         {.rows = {{kC4}, {kC4 - 1, 0, 0x03, 0x20}}, .speed = 2},
         TProbe::kFrequency,
         {{kKeyDrop, On(Word(4, 342))}, {}, {On(Word(3, 654))}, {On(Word(3, 647))}}},
        {"vibrato moves the base by the sine, never adding up; 0x00 remembers",
         {.rows = {{kA4, 0, 0x04, 0x8F}, {0, 0, 0x04, 0x00}}},
         TProbe::kFrequency,
         {{kKeyDrop, On(a4), On(Word(4, 556))}, {On(Word(4, 548))}, {On(Word(4, 556))},
          {On(a4)}, {On(Word(4, 598))}, {On(Word(4, 606))}}},
        {"efVibrato 0x00 with nothing to remember leaves the frequency alone",
         {.rows = {{kA4, 0, 0x04, 0x00}}},
         TProbe::kFrequency,
         {{kKeyDrop, On(a4), On(a4)}, {On(a4)}, {On(a4)}}},
        {"arpeggio 0x47 on note 25: 25, 29, 32, and the base note again on the next row",
         {.rows = {{25, 0, 0x00, 0x47}, {}}},
         TProbe::kFrequency,
         {{kKeyDrop, On(Word(2, 342)), On(Word(2, 342))}, {On(Word(2, 432))}, {On(Word(2, 514))},
          {On(Word(2, 342))}, {}, {}}},
        {"arpeggio offsets past the top note play the top word",
         {.rows = {{90, 0, 0x00, 0xF1}}},
         TProbe::kFrequency,
         {{kKeyDrop, On(Word(7, 458)), On(Word(7, 458))}, {On(7854)}, {On(Word(7, 485))}}},
        {"efArpeggioVolSlide runs on the offsets of the arpeggio before it",
         {.rows = {{25, 0, 0x00, 0x47}, {0, 0, 0x18, 0x02}}},
         TProbe::kFrequency,
         {{kKeyDrop, On(Word(2, 342)), On(Word(2, 342))}, {On(Word(2, 432))}, {On(Word(2, 514))},
          {On(Word(2, 342)), On(Word(2, 432))}, {On(Word(2, 514))}, {On(Word(2, 342))}}},
        {"retrigger 3 strikes on the row's ticks 2, 6, 10",
         {.rows = {{kC4, 0, 0x15, 3}}, .speed = 12},
         TProbe::kFrequency,
         {{kKeyDrop, On(Word(4, 342))}, {}, {kKeyDrop, On(Word(4, 342))}, {}, {}, {},
          {kKeyDrop, On(Word(4, 342))}, {}, {}, {}, {kKeyDrop, On(Word(4, 342))}, {}}},
        {"a retrigger following a retrigger keeps its count",
         {.rows = {{kC4, 0, 0x15, 3}, {0, 0, 0x1A, 0x30}}},
         TProbe::kFrequency,
         {{kKeyDrop, On(Word(4, 342))}, {}, {kKeyDrop, On(Word(4, 342))}, {}, {}, {}}},
        {"note delay 3 at speed 6 strikes on the row's tick 3",
         {.rows = {{kC4, 0, 0x24, 0x23}}, .speed = 6},
         TProbe::kFrequency,
         {{}, {}, {}, {kKeyDrop, On(Word(4, 342))}, {}, {}}},
        {"note cut 0 keys off on the row's own tick",
         {.rows = {{kC4, 0, 0x24, 0x30}}},
         TProbe::kFrequency,
         {{kKeyDrop, On(Word(4, 342)), Word(4, 342)}, {}, {}}},
        {"note cut 2 from the second column",
         {.rows = {{kC4, 0, 0, 0, 0x24, 0x32}}},
         TProbe::kFrequency,
         {{kKeyDrop, On(Word(4, 342))}, {}, {Word(4, 342)}}},
        {"row fine-tune from both columns, on the note and without one",
         {.rows = {{kA4, 0, 0x24, 0x45, 0x24, 0x53}, {0, 0, 0x24, 0x42}, {0, 0, 0, 0, 0x24, 0x51}}, .speed = 1},
         TProbe::kFrequency,
         {{kKeyDrop, On(Word(4, 579))}, {On(Word(4, 581))}, {On(Word(4, 580))}}},
        {"efSlideUpVolSlide slides by the step of the column's efSlideUp",
         {.rows = {{kC4, 0, 0x01, 0x10}, {0, 0, 0x1B, 0x02}}, .speed = 2},
         TProbe::kFrequency,
         {{kKeyDrop, On(Word(4, 342)), On(Word(4, 358))}, {On(Word(4, 374))}, {On(Word(4, 390))}, {On(Word(4, 406))}}},
    });
}

// Volume slides run on a row's first tick too, so 0x03 at speed 3 gives 3, 6, 9 from level 0. In
// 0x21 the x part wins: 3 - 2 = 1, then the level stops at 0 and is still written. Multi-retrigger
// 0x17 strikes on ticks 0 and 2 and halves the loudness each time: 63 becomes 32, level 31, then
// 16, level 47.
TEST(EffectTraces, Volume) {
    // Setting volume 63 - 25 = 38 gives level 25. Sliding up by 10 aims at 15, which the peak lock
    // holds at the instrument's 20; without it the next tick goes on to 5.
    CheckTraces({
        {"efSlideUpVolSlide slides the volume down by y on every tick",
         {.rows = {{kC4, 0, 0x01, 0x10}, {0, 0, 0x1B, 0x02}}, .speed = 2},
         TProbe::kCarrier,
         {{}, {}, {2}, {4}}},
        {"volume slide: y down, x up, x before y, stopping at level 0",
         {.rows = {{kC4, 0, 0x0A, 0x03}, {0, 0, 0x0A, 0x20}, {0, 0, 0x0A, 0x21}}},
         TProbe::kCarrier,
         {{3}, {6}, {9}, {7}, {5}, {3}, {1}, {0}, {0}}},
        {"tremor 0x21: two ticks sounding, one silent; the next row restores the volume",
         {.rows = {{kC4, 0, 0x17, 0x21}, {}}, .speed = 6},
         TProbe::kCarrier,
         {{}, {}, {63}, {0}, {}, {63}, {0}}},
        {"multi-retrigger 0x17 on loudness 63 goes down by 31 first, then by 16",
         {.rows = {{kC4, 0, 0x1A, 0x17}}},
         TProbe::kCarrier,
         {{31}, {}, {47}}},
        {"peak lock stops a slide up at the instrument's own level",
         {.rows = {{kC4, 0, 0x12, 63 - 25, 0x23, 0xF4}, {0, 0, 0x0A, 0xA0}}, .speed = 2,
          .instrument = WithCarrierLevel(20)},
         TProbe::kCarrier,
         {{25}, {}, {20}, {20}}},
        {"without the peak lock the same slide goes past it",
         {.rows = {{kC4, 0, 0x12, 63 - 25, 0x23, 0xF5}, {0, 0, 0x0A, 0xA0}}, .speed = 2,
          .instrument = WithCarrierLevel(20)},
         TProbe::kCarrier,
         {{25}, {}, {15}, {5}}},
        {"efVibratoVolSlide 0x00 right after 0x21 runs as 0x21",
         {.rows = {{kC4, 0, 0x06, 0x21}, {0, 0, 0x06, 0x00}}, .speed = 2, .instrument = WithCarrierLevel(30)},
         TProbe::kCarrier,
         {{28}, {26}, {24}, {22}}},
        {"efVibratoVolSlide 0x00 after an empty row runs nothing",
         {.rows = {{kC4, 0, 0x06, 0x21}, {}, {0, 0, 0x06, 0x00}}, .speed = 2, .instrument = WithCarrierLevel(30)},
         TProbe::kCarrier,
         {{28}, {26}, {}, {}, {}, {}}},
        {"tremolo moves the levels around the base",
         {.rows = {{kC4, 0, 0x16, 0x8F}}},
         TProbe::kCarrier,
         {{21}, {29}, {21}}},
    });
}

// At speed 3 the two {} after a row's first entry show that nothing moves again within the row.
// Vibrato 0x48 has offsets -6, -11, -14, -15 from 577; with the marker the second of them comes a
// row later instead of a tick later. The fine slide down changes block as the plain ones do: 342 -
// 16 = 326 becomes 670 in block 3, and 654 follows.
TEST(EffectTraces, OncePerRowAndEveryFourthTick) {
    const uint16_t a4 = Word(4, 577);
    // The every-fourth-tick pass follows the player's tick count, not the row. In these speed 6
    // cases it falls on trace ticks 0, 4 and 8 while rows begin on 0 and 6, so 0xE3 adds 3 twice
    // in the first row and once in the second: 580, 583, 586.
    CheckTraces({
        {"efFineSlideUp moves once per row, right after the note",
         {.rows = {{kC4, 0, 0x07, 0x10}, {0, 0, 0x07, 0x10}}},
         TProbe::kFrequency,
         {{kKeyDrop, On(Word(4, 342)), On(Word(4, 358))}, {}, {}, {On(Word(4, 374))}, {}, {}}},
        {"efFineSlideDownFineVolSlide slides by the column's step once per row",
         {.rows = {{kC4, 0, 0x08, 0x10}, {0, 0, 0x22, 0x01}}},
         TProbe::kFrequency,
         {{kKeyDrop, On(Word(4, 342)), On(Word(3, 670))}, {}, {}, {On(Word(3, 654))}, {}, {}}},
        {"efFineVolumeSlide 0x04 lowers once per row, 0x40 raises",
         {.rows = {{kC4, 0, 0x14, 0x04}, {0, 0, 0x14, 0x40}}},
         TProbe::kCarrier,
         {{4}, {}, {}, {0}, {}, {}}},
        {"vibrato with the fine marker steps once per row, at the row's end",
         {.rows = {{kA4, 0, 0x04, 0x48, 0x23, 0xFD}, {0, 0, 0x04, 0x48, 0x23, 0xFD}}},
         TProbe::kFrequency,
         {{kKeyDrop, On(a4), On(Word(4, 571))}, {}, {}, {On(Word(4, 566))}, {}, {}}},
        {"the fine marker works from the first column on the second",
         {.rows = {{kA4, 0, 0x23, 0xFD, 0x04, 0x48}}},
         TProbe::kFrequency,
         {{kKeyDrop, On(a4), On(Word(4, 571))}, {}, {}}},
        {"the same vibrato without the marker steps on every tick",
         {.rows = {{kA4, 0, 0x04, 0x48}, {0, 0, 0x04, 0x48}}},
         TProbe::kFrequency,
         {{kKeyDrop, On(a4), On(Word(4, 571))}, {On(Word(4, 566))}, {On(Word(4, 563))},
          {On(Word(4, 562))}, {On(Word(4, 563))}, {On(Word(4, 566))}}},
        {"the tremolo marker makes a tremolo step once per row",
         {.rows = {{kC4, 0, 0x16, 0x8F, 0x23, 0xFE}, {0, 0, 0x16, 0x8F, 0x23, 0xFE}}},
         TProbe::kCarrier,
         {{21}, {}, {}, {29}, {}, {}}},
        {"efExtraFineVibrato steps on every fourth player tick",
         {.rows = {{kA4, 0, 0x2B, 0x48}}, .speed = 6},
         TProbe::kFrequency,
         {{kKeyDrop, On(a4), On(Word(4, 571))}, {}, {}, {}, {On(Word(4, 566))}, {}}},
        {"efExtraFineVibrato with the fine marker never steps",
         {.rows = {{kA4, 0, 0x2B, 0x48, 0x23, 0xFD}}, .speed = 6},
         TProbe::kFrequency,
         {{kKeyDrop, On(a4)}, {}, {}, {}, {}, {}}},
        {"efExtraFineArpeggio steps on every fourth player tick",
         {.rows = {{25, 0, 0x2A, 0x47}}, .speed = 6},
         TProbe::kFrequency,
         {{kKeyDrop, On(Word(2, 342)), On(Word(2, 342))}, {}, {}, {}, {On(Word(2, 432))}, {}}},
        {"efExtended2 0xE3 at speed 6: two steps in one row, one in the next",
         {.rows = {{kA4, 0, 0x24, 0xE3}, {0, 0, 0x24, 0xE3}}, .speed = 6},
         TProbe::kFrequency,
         {{kKeyDrop, On(a4), On(Word(4, 580))}, {}, {}, {}, {On(Word(4, 583))}, {},
          {}, {}, {On(Word(4, 586))}, {}, {}, {}}},
        {"efExtended2 0xD5 and 0xC2: extra-fine volume slides",
         {.rows = {{kC4, 0, 0x24, 0xD5}, {0, 0, 0x24, 0xC2}}, .speed = 6},
         TProbe::kCarrier,
         {{5}, {}, {}, {}, {10}, {}, {}, {}, {8}, {}, {}, {}}},
    });
}

// Row 1 sets 60 and its slide of 5 stops at 63; row 2 goes from 10 to 8, 6, 4; row 3 takes 9 from
// 4 and stops at 0. Rows 4 and 5 step once, to 3 and then 1. Row 6 covers player ticks 21 to 23,
// none a multiple of four, so its 0xA5 does nothing, while the same code in row 7 acts on tick 24:
// 1 + 5 = 6. Row 8 takes 2 on tick 28, its second tick.
TEST(EffectTraces, GlobalVolume) {
    // Speed 3: rows 1 to 8 start on player ticks 6, 9, ..., 27; the
    // every-fourth-tick pass runs on ticks 8, 12, ..., 28.
    CheckTraces({
        {"global volume slides per tick, per row and every fourth tick, within 0 to 63",
         {.rows = {{kC4, 0, 0x25, 60, 0x24, 0x65},
                   {0, 0, 0x25, 10, 0x24, 0x72},
                   {0, 0, 0x25, 4, 0x24, 0x79},
                   {0, 0, 0x24, 0x83},
                   {0, 0, 0, 0, 0x24, 0x92},
                   {0, 0, 0x24, 0xA5},
                   {0, 0, 0x24, 0xA5},
                   {0, 0, 0x24, 0xB2}}},
         TProbe::kGlobalVolume,
         {{63}, {63}, {63}, {8}, {6}, {4}, {0}, {0}, {0}, {3}, {3}, {3},
          {1}, {1}, {1}, {1}, {1}, {1}, {6}, {6}, {6}, {6}, {4}, {4}}},
    });
}

}  // namespace
}  // namespace a2test
