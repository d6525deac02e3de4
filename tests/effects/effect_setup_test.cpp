// Row-time set-up of the effect columns: running words and parameter memory
// in either column, the state the set-up leaves, and the writes made at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/effects/effect_song.h"
#include "tests/support/player_helpers.h"

namespace a2test {
namespace {

using modbuilder::Event;
using modbuilder::kSimpleInstrument;
using ::testing::ElementsAreArray;
using Song = TEffectSong;

// Notes count from 1 with twelve to an octave, so 49 is 4 * 12 + 1, the first note of octave 4.
// The portamento cases below expect its frequency as Word(4, 342), and kC4 + 4 as Word(4, 432).
constexpr uint8_t kC4 = 49;
// A song flag. The cases that set it play on track 17 and expect a single level write, to 0x54,
// where a two-operator voice may get two.
constexpr uint8_t kPercussion = 0x40;

// The same event with its two effect columns exchanged.
Event Swapped(const Event& e) {
    const a2::TPatternEvent& c = e.cell;
    // An Event lists its fields as note, instrument, then code and parameter of each column. Each
    // parameter has to travel with its code, while note and instrument belong to the row and stay
    // in place.
    return {c.note, c.instrument, c.effect2, c.param2, c.effect1, c.param1};
}

// Bit 0 of register 0xC0 selects the additive connection, in which both operators are heard. A
// volume change then has to reach the modulator as well as the carrier. The bit is or-ed in, so
// the feedback bits of the simple instrument are kept.
a2::TInstrument Additive() {
    a2::TInstrument i = kSimpleInstrument;
    i.reg_c0 |= 1;
    return i;
}

// Rows 1, 2, ... at speed 1; the running word of the column that holds the
// codes after the last of them, the codes put once into each column.
TEST(EffectSetup, RunningWordAndParameterMemory) {
    // Each case is played twice, once per column, so its rows are written for the first column
    // only. Codes that set something up for a later row, such as the parameter to be remembered,
    // come first in the list.
    const struct {
        const char* name;
        // BuildEffectSong puts entry 0 on pattern row 1, because row 0 holds only the instrument.
        // An empty entry is a real row without note or codes, which is how a case shows that an
        // effect ends or that its memory outlives a gap.
        std::vector<Event> rows;
        // The parameter is the high byte and the running code the low byte, so code 0x80 with
        // parameter 0x47 is 0x4780. A low byte of 0 can also mean that nothing runs: 0x0100 is the
        // parameter 0x01 left over from a volume slide after its code was cleared.
        uint16_t running;
    } cases[] = {
        {"efArpeggio 0x00 runs nothing", {{kC4, 0, 0x00, 0x00}}, 0x0000},
        {"efArpeggio runs as 0x80", {{kC4, 0, 0x00, 0x47}}, 0x4780},
        {"efArpeggio on the channel's stored note", {{kC4}, {0, 0, 0x00, 0x47}}, 0x4780},
        {"efArpeggio with no note at all ends", {{0, 0, 0x00, 0x47}}, 0x0000},
        {"efArpeggio on a note above 97 ends", {{98, 0, 0x00, 0x47}}, 0x0000},
        {"efArpeggioVolSlide 0x00 remembers efArpeggioFineVolSlide",
         {{kC4, 0, 0x19, 0x12}, {0, 0, 0x18, 0x00}}, 0x1218},
        {"efArpeggioVolSlide 0x00 with nothing to remember", {{kC4, 0, 0x18, 0x00}}, 0x0000},
        {"efExtraFineArpeggio 0x00 runs with 0", {{kC4, 0, 0x2A, 0x00}}, 0x002A},
        {"efSlideUp 0x00 runs with 0", {{kC4, 0, 0x01, 0x00}}, 0x0001},
        {"efTonePortamento on a note", {{kC4, 0, 0x03, 0x08}}, 0x0803},
        {"efTonePortamento 0x00 on a note with nothing to remember", {{kC4, 0, 0x03, 0x00}}, 0x0003},
        {"efTonePortamento 0x00 remembers across an empty row",
         {{kC4, 0, 0x03, 0x08}, {}, {0, 0, 0x03, 0x00}}, 0x0803},
        {"efTonePortamento without a note after another effect runs nothing; the parameter byte stays",
         {{kC4, 0, 0x0A, 0x01}, {0, 0, 0x03, 0x08}}, 0x0100},
        {"efTonePortamento on a key-off runs nothing", {{kC4}, {0xFF, 0, 0x03, 0x08}}, 0x0000},
        {"efVibrato 0x00 remembers efExtraFineVibrato", {{kC4, 0, 0x2B, 0x35}, {0, 0, 0x04, 0x00}}, 0x3504},
        {"efExtraFineTremolo 0x00 remembers efTremolo", {{kC4, 0, 0x16, 0x35}, {0, 0, 0x2C, 0x00}}, 0x352C},
        {"efTremolo 0x00 does not take a vibrato's parameter", {{kC4, 0, 0x04, 0x35}, {0, 0, 0x16, 0x00}}, 0x0016},
        {"efPortaFineVolSlide 0x00 remembers efPortaVolSlide",
         {{kC4, 0, 0x03, 0x08}, {0, 0, 0x05, 0x12}, {0, 0, 0x10, 0x00}}, 0x1210},
        {"efPortaVolSlide 0x00 with nothing to remember", {{kC4, 0, 0x05, 0x00}}, 0x0000},
        {"efFineSlideDownFineVolSlide 0x00 remembers efSlideUpVolSlide",
         {{kC4, 0, 0x1B, 0x03}, {0, 0, 0x22, 0x00}}, 0x0322},
        {"efSlideUpVolSlide 0x00 does not remember efVolumeSlide", {{kC4, 0, 0x0A, 0x03}, {0, 0, 0x1B, 0x00}}, 0x0300},
        {"efVibratoVolSlide 0x00 right after efVibratoFineVolSlide",
         {{kC4, 0, 0x11, 0x21}, {0, 0, 0x06, 0x00}}, 0x2106},
        {"efVibratoVolSlide 0x00 after an empty row", {{kC4, 0, 0x06, 0x21}, {}, {0, 0, 0x06, 0x00}}, 0x0000},
        {"efRetrigNote 0x00 runs nothing", {{kC4, 0, 0x15, 0x00}}, 0x0000},
        {"efMultiRetrigNote with x = 0 runs nothing", {{kC4, 0, 0x1A, 0x07}}, 0x0000},
        {"efTremor with y = 0 runs nothing", {{kC4, 0, 0x17, 0x20}}, 0x0000},
        {"efTremor with x = 0 runs nothing", {{kC4, 0, 0x17, 0x02}}, 0x0000},
        {"efVolumeSlide 0x00 runs with 0", {{kC4, 0, 0x0A, 0x00}}, 0x000A},
        {"efFineSlideUp", {{kC4, 0, 0x07, 0x21}}, 0x2107},
        {"efExtended2 0x25: note delay", {{kC4, 0, 0x24, 0x25}}, 0x00B6},
        {"efExtended2 0x3F: note cut", {{kC4, 0, 0x24, 0x3F}}, 0x00B7},
        {"efExtended2 0x67: global volume slide up", {{kC4, 0, 0x24, 0x67}}, 0x07BA},
        {"efExtended2 0xFF: extra-fine slide down", {{kC4, 0, 0x24, 0xFF}}, 0x0FC3},
        {"efExtended2 0x45 runs nothing", {{kC4, 0, 0x24, 0x45}}, 0x0000},
        {"efExtended 0xFD runs nothing", {{kC4, 0, 0x23, 0xFD}}, 0x0000},
        {"efExtended3 0x21 runs nothing", {{kC4, 0, 0x29, 0x21}}, 0x0000},
        {"efSwapArpeggio runs nothing", {{kC4, 0, 0x26, 0x01}}, 0x0000},
        {"pattern code 0x80 is not a running arpeggio", {{kC4, 0, 0x80, 0x47}}, 0x0000},
        {"pattern code 0xB6 is not a note delay", {{kC4, 0, 0xB6, 0x00}}, 0x0000},
        {"code 0x2D means nothing", {{kC4, 0, 0x2D, 0x11}}, 0x0000},
        {"an empty column ends the effect", {{kC4, 0, 0x0A, 0x03}, {}}, 0x0000},
    };
    for (const auto& c : cases) {
        // Both columns must behave alike, so the second pass exchanges the columns of every row
        // and expects the same word in the other slot.
        for (int column = 0; column < 2; ++column) {
            TEffectSong song;
            // Speed 1 gives each row exactly one tick. The run below passes the number of rows as
            // a number of ticks, which is right only at this speed.
            song.speed = 1;
            for (const Event& e : c.rows) song.rows.push_back(column == 0 ? e : Swapped(e));
            // The constructor already plays row 0, so the instrument is loaded and the next tick
            // is the first row of the case.
            TEffectRun run(song);
            run.Run(static_cast<int>(c.rows.size()));
            EXPECT_EQ(run.channel().columns[column].effect_table, c.running)
                << c.name << ", column " << column + 1;
            // Only the code byte is compared, since a column may keep a parameter byte after its
            // code has ended. A code that leaked into the wrong column, or a case that ran codes
            // in both, would fail here.
            EXPECT_EQ(run.channel().columns[1 - column].effect_table & 0xFF, 0)
                << c.name << ", the other column of column " << column + 1;
        }
    }
}

// State the set-up leaves behind, read after the rows (speed 1).
TEST(EffectSetup, StateAfterTheRow) {
    using TRead = std::function<int(const a2::TPlayer&)>;
    // Turns a reader of one column's state into a reader of the whole player, fixed to channel 1
    // and the first column. The inner lambda holds its own copy of the field reader, because it is
    // called long after this one has returned.
    const auto column1 = [](auto field) {
        return [field](const a2::TPlayer& p) { return field(p.channels[1].columns[0]); };
    };
    const TRead porta_target = column1([](const a2::TColumnState& c) { return c.porta_table.target; });
    const TRead porta_speed = column1([](const a2::TColumnState& c) { return c.porta_table.speed; });
    // Packs three fields into one number so that a single comparison covers them: parameter 0x48
    // with the fine marker gives speed 4, depth 8, fine 1, or 0x481. This stays readable as long
    // as depth and fine each fit in four bits.
    const TRead vibrato = column1([](const a2::TColumnState& c) {
        return c.vibrato_state.speed << 8 | c.vibrato_state.depth << 4 | c.vibrato_state.fine;
    });
    const TRead tremolo = column1([](const a2::TColumnState& c) {
        return c.tremolo_state.speed << 8 | c.tremolo_state.depth << 4 | c.tremolo_state.fine;
    });
    // The base note goes above the two offsets: note 49 is 0x31, so parameter 0x47 reads as
    // 0x3147.
    const TRead arpeggio = column1([](const a2::TColumnState& c) {
        const a2::TArpeggioState& a = c.arpeggio_state;
        return a.note << 8 | a.offset1 << 4 | a.offset2;
    });
    const TRead porta_param = column1([](const a2::TColumnState& c) { return c.porta_param; });
    // The carrier level is the high byte and the modulator level the low byte. In the tremor case
    // the carrier volume is set to 43, which is level 63 - 43 = 20, and the modulator keeps the
    // instrument's 16.
    const TRead tremor_saved = column1([](const a2::TColumnState& c) { return c.tremor_state.saved_volume; });
    // The same idea for fields of the channel itself. The cast to int lets flags and small
    // integers share one reader type.
    const auto channel = [](auto field) { return [field](const a2::TPlayer& p) { return int(field(p.channels[1])); }; };
    // Read after the row's tick has run, so the case with parameter 0x27 expects 6 where the delay
    // is named as 7.
    const TRead note_delay = channel([](const a2::TChannelState& c) { return c.note_delay; });
    const TRead volume_lock = channel([](const a2::TChannelState& c) { return c.volume_lock; });
    const TRead peak_lock = channel([](const a2::TChannelState& c) { return c.peak_lock; });
    const TRead pan_lock = channel([](const a2::TChannelState& c) { return c.pan_lock; });
    const TRead panning = channel([](const a2::TChannelState& c) { return c.panning; });
    const TRead keyoff_loop = channel([](const a2::TChannelState& c) { return c.macro_keyoff_loop; });
    const TRead mod_attack = channel([](const a2::TChannelState& c) { return c.fm_params.mod_attack; });
    // The chip's key-scale rate is a single bit, yet the case expects the full digit 9 here: the
    // state holds the value unmasked.
    const TRead car_ksr = channel([](const a2::TChannelState& c) { return c.fm_params.car_ksr; });
    const TRead speed = [](const a2::TPlayer& p) { return int(p.speed); };
    // BuildEffectSong sets no tempo, so the 50 expected after a parameter of 0 is the tempo the
    // song started with.
    const TRead tempo = [](const a2::TPlayer& p) { return int(p.tempo); };
    const TRead global_volume = [](const a2::TPlayer& p) { return int(p.global_volume); };

    // A negative fine-tune makes the adjustment visible in the portamento target: 342 - 5 leaves
    // 337 in octave 4.
    a2::TInstrument flat = kSimpleInstrument;
    flat.fine_tune = -5;
    const struct {
        const char* name;
        std::vector<Event> rows;
        TRead read;
        int expected;
        // Kept last and given a default, so that only a case that depends on the instrument has to
        // name one.
        a2::TInstrument instrument = kSimpleInstrument;
    } cases[] = {
        {"the portamento target carries the instrument's fine-tune", {{kC4, 0, 0x03, 0x08}}, porta_target,
         Word(4, 342) - 5, flat},
        {"a portamento without a note keeps its target", {{kC4 + 4, 0, 0x03, 0x08}, {0, 0, 0x03, 0x04}},
         porta_target, Word(4, 432)},
        {"... and takes the new speed", {{kC4 + 4, 0, 0x03, 0x08}, {0, 0, 0x03, 0x04}}, porta_speed, 4},
        {"vibrato speed and depth from the parameter", {{0, 0, 0x04, 0x8F}}, vibrato, 0x8F0},
        {"the fine marker in the other column", {{0, 0, 0x04, 0x48, 0x23, 0xFD}}, vibrato, 0x481},
        {"the tremolo marker does not mark a vibrato", {{0, 0, 0x04, 0x48, 0x23, 0xFE}}, vibrato, 0x480},
        {"the vibrato marker does not mark a tremolo", {{0, 0, 0x16, 0x48, 0x23, 0xFD}}, tremolo, 0x480},
        {"efVibratoVolSlide keeps the vibrato's speed and depth", {{0, 0, 0x04, 0x8F}, {0, 0, 0x06, 0x21}}, vibrato,
         0x8F0},
        {"a vibrato state ends on a row with another code", {{0, 0, 0x04, 0x8F}, {0, 0, 0x0A, 0x21}}, vibrato, 0},
        {"arpeggio base note and offsets", {{kC4, 0, 0x00, 0x47}}, arpeggio, kC4 << 8 | 0x47},
        {"a key-off counts with its note bits", {{kC4}, {0xFF, 0, 0x00, 0x47}}, arpeggio, kC4 << 8 | 0x47},
        {"efArpeggioVolSlide keeps the offsets", {{kC4, 0, 0x00, 0x47}, {0, 0, 0x18, 0x12}}, arpeggio,
         kC4 << 8 | 0x47},
        {"efSlideDown leaves its step for the combined slides", {{0, 0, 0x02, 0x21}}, porta_param, 0x21},
        {"the tremor saves the levels it restores", {{0, 0, 0x12, 63 - 20}, {0, 0, 0x17, 0x11}}, tremor_saved,
         20 << 8 | 16},
        {"efExtended2 0x27: note delay 7", {{kC4, 0, 0x24, 0x27}}, note_delay, 6},
        {"efExtended 0xF2: volume lock", {{0, 0, 0x23, 0xF2}}, volume_lock, 1},
        {"efExtended 0xF3: volume lock off", {{0, 0, 0x23, 0xF2}, {0, 0, 0x23, 0xF3}}, volume_lock, 0},
        {"efExtended 0xF4: peak lock", {{0, 0, 0x23, 0xF4}}, peak_lock, 1},
        {"efExtended 0xF5: peak lock off", {{0, 0, 0x23, 0xF4}, {0, 0, 0x23, 0xF5}}, peak_lock, 0},
        {"efExtended 0xF9: pan lock", {{0, 0, 0x23, 0xF9}}, pan_lock, 1},
        {"efExtended 0xFA: pan lock off", {{0, 0, 0x23, 0xF9}, {0, 0, 0x23, 0xFA}}, pan_lock, 0},
        {"efExtended 0xB2: panning right", {{0, 0, 0x23, 0xB2}}, panning, 2},
        {"efExtended 0xE5: macros loop after key-off", {{0, 0, 0x23, 0xE5}}, keyoff_loop, 1},
        {"efExtended 0xE0: they do not", {{0, 0, 0x23, 0xE5}, {0, 0, 0x23, 0xE0}}, keyoff_loop, 0},
        {"efExtended 0x2C: modulator attack", {{0, 0, 0x23, 0x2C}}, mod_attack, 12},
        {"efExtended3 0xB9: carrier key-scale rate stored as given", {{0, 0, 0x29, 0xB9}}, car_ksr, 9},
        {"efSetSpeed 0 is stored", {{0, 0, 0x0F, 0x00}}, speed, 0},
        {"efSetTempo", {{0, 0, 0x0E, 0x80}}, tempo, 0x80},
        {"efSetTempo 0 leaves the tempo", {{0, 0, 0x0E, 0x00}}, tempo, 50},
        {"efSetGlobalVolume", {{0, 0, 0x25, 0x20}}, global_volume, 0x20},
        {"efSetGlobalVolume above 63 sets 63", {{0, 0, 0x25, 0x20}, {0, 0, 0x25, 0x50}}, global_volume, 63},
    };
    for (const auto& c : cases) {
        // Fields not named here keep the defaults of TEffectSong. Only the first column is read,
        // so the cases are not repeated with the columns exchanged; a marker case fills both
        // columns because the marker acts on its neighbour.
        TEffectRun run({.rows = c.rows, .speed = 1, .instrument = c.instrument});
        run.Run(static_cast<int>(c.rows.size()));
        EXPECT_EQ(c.read(run.player()), c.expected) << c.name;
    }
}

// The rows before the last one are preparation, such as a volume that a later code must restore.
// Only what the last row writes is compared.
struct TRowWritesCase {
    const char* name;
    TEffectSong song;
    std::vector<TRegWrite> writes;
};

// Plays each song at speed 1 and checks the writes of its last row's tick.
void CheckRowWrites(const std::vector<TRowWritesCase>& cases) {
    for (const TRowWritesCase& c : cases) {
        // The case is const, so the speed is set on a copy. One tick per row is what lets the next
        // lines split the song just before its last row.
        TEffectSong song = c.song;
        song.speed = 1;
        TEffectRun run(song);
        // Plays everything up to the last row. A song of one row runs no tick here, because the
        // constructor has already stopped in front of that row.
        run.Run(static_cast<int>(song.rows.size()) - 1);
        // Run clears the recorder first, so the earlier rows' writes are gone. The match is exact
        // in order and number, and an empty list therefore demands that the row writes nothing at
        // all.
        EXPECT_THAT(run.Run(1), ElementsAreArray(c.writes)) << c.name;
    }
}

// The register writes a row makes at once (speed 1, so the row's tick is
// its only one); channel 1 is chip channel 3: operators 0x08 and 0x0B.
TEST(EffectSetup, RowTimeWrites) {
    // Registers 0x20 plus the operator offsets 0x08 and 0x0B, each with multiple 1. Codes that
    // change the connection, feedback, panning or key scaling are expected to rewrite these two
    // first, then 0xC3 and both levels.
    const std::vector<TRegWrite> voice = {{0x028, 0x01}, {0x02B, 0x01}};
    // Captures the voice list by reference, which holds because it is only called inside this
    // test. Each call appends to a fresh copy.
    const auto voice_then = [&](std::vector<TRegWrite> rest) {
        std::vector<TRegWrite> w = voice;
        w.insert(w.end(), rest.begin(), rest.end());
        return w;
    };
    // With feedback and connection both 0, the 0x3F expected for a connection of 15 is simply the
    // two output bits 0x30 plus 15. The simple instrument's own feedback bits would blur that sum.
    a2::TInstrument wide = kSimpleInstrument;
    wide.reg_c0 = 0x00;
    // Levels are attenuations, so volume 40 becomes 63 - 40 = 23. Scaled volume starts from the
    // modulator's own level 16: 63 - 16 = 47, times 40 / 63 is about 29.8, and 63 less that gives
    // the expected 33. The tremolo case sums 1 + 15 * 128 = 1921, or 0x781, of which the chip gets
    // 0x81. No row here has a note, so key-on bit 0x20 is clear in the expected 0xB3 writes.
    CheckRowWrites({
        {"efSetWaveform 0x35: carrier wave 3, then modulator wave 5",
         Song{.rows = {{0, 0, 0x13, 0x35}}},
         {{0x06B, 0xF2}, {0x08B, 0x54}, {0x0EB, 3}, {0x068, 0xF2}, {0x088, 0x54}, {0x0E8, 5}}},
        {"efSetWaveform 0x8A changes nothing", Song{.rows = {{0, 0, 0x13, 0x8A}}}, {}},
        {"efSetWaveform 0x92: the modulator only",
         Song{.rows = {{0, 0, 0x13, 0x92}}},
         {{0x068, 0xF2}, {0x088, 0x54}, {0x0E8, 2}}},
        {"efSetVolume on an FM voice: the carrier", Song{.rows = {{0, 0, 0x0C, 40}}}, {{0x04B, 23}}},
        {"efSetVolume 63: carrier level 0", Song{.rows = {{0, 0, 0x0C, 63}}}, {{0x04B, 0}}},
        {"efSetVolume on an additive voice: both",
         Song{.rows = {{0, 0, 0x0C, 40}}, .instrument = Additive()},
         {{0x048, 23}, {0x04B, 23}}},
        {"efSetVolume on a percussion voice: its one operator",
         Song{.rows = {{0, 0, 0x0C, 40}}, .track = 17, .flags = kPercussion},
         {{0x054, 23}}},
        {"efSetVolume 64 plays at the loudest", Song{.rows = {{0, 0, 0x12, 20}, {0, 0, 0x0C, 64}}}, {{0x04B, 0}}},
        {"efSetVolume 0xFF plays at the loudest", Song{.rows = {{0, 0, 0x12, 20}, {0, 0, 0x0C, 0xFF}}}, {{0x04B, 0}}},
        {"efSetVolumeScaled: the modulator's own level scaled by the volume",
         Song{.rows = {{0, 0, 0x28, 40}}},
         {{0x048, 33}, {0x04B, 23}}},
        {"efSetVolumeScaled on a percussion voice",
         Song{.rows = {{0, 0, 0x28, 40}}, .track = 17, .flags = kPercussion},
         {{0x054, 23}}},
        {"efSetModulatorVolume", Song{.rows = {{0, 0, 0x09, 40}}}, {{0x048, 23}}},
        {"efSetCarrierVolume", Song{.rows = {{0, 0, 0x12, 40}}}, {{0x04B, 23}}},
        {"efSetGlobalVolume rewrites the levels", Song{.rows = {{0, 0, 0x25, 32}}}, {{0x04B, 31}}},
        {"efExtended 0x01 after 0x10: the song's depth bits with tremolo depth on",
         Song{.rows = {{0, 0, 0x23, 0x10}, {0, 0, 0x23, 0x01}}, .flags = 0x10},
         {{0x0BD, 0xC0}}},
        {"efExtended 0x00: tremolo depth off", Song{.rows = {{0, 0, 0x23, 0x00}}, .flags = 0x18}, {{0x0BD, 0x40}}},
        {"efExtended 0x11: vibrato depth on", Song{.rows = {{0, 0, 0x23, 0x11}}}, {{0x0BD, 0x40}}},
        {"efExtended 0x10: vibrato depth off", Song{.rows = {{0, 0, 0x23, 0x10}}, .flags = 0x18}, {{0x0BD, 0x80}}},
        {"efExtended 0x02 and 0x12 do nothing", Song{.rows = {{0, 0, 0x23, 0x02, 0x23, 0x12}}}, {}},
        {"efExtended 0x26: modulator attack", Song{.rows = {{0, 0, 0x23, 0x26}}},
         {{0x068, 0x62}, {0x088, 0x54}, {0x0E8, 0}}},
        {"efExtended 0x4A: modulator sustain", Song{.rows = {{0, 0, 0x23, 0x4A}}},
         {{0x068, 0xF2}, {0x088, 0xA4}, {0x0E8, 0}}},
        {"efExtended 0x73: carrier decay", Song{.rows = {{0, 0, 0x23, 0x73}}},
         {{0x06B, 0xF3}, {0x08B, 0x54}, {0x0EB, 0}}},
        {"efExtended 0x9A: carrier release", Song{.rows = {{0, 0, 0x23, 0x9A}}},
         {{0x06B, 0xF2}, {0x08B, 0x5A}, {0x0EB, 0}}},
        {"efExtended 0xA5: feedback", Song{.rows = {{0, 0, 0x23, 0xA5}}},
         voice_then({{0x0C3, 0x3A}, {0x048, 16}, {0x04B, 0}})},
        {"efExtended 0xB1: panning left", Song{.rows = {{0, 0, 0x23, 0xB1}}},
         voice_then({{0x0C3, 0x16}, {0x048, 16}, {0x04B, 0}})},
        {"efExtended 0xB7: a panning above 2 sounds centred", Song{.rows = {{0, 0, 0x23, 0xB7}}},
         voice_then({{0x0C3, 0x36}, {0x048, 16}, {0x04B, 0}})},
        {"efExtended 0xF0: channel reset", Song{.rows = {{0, 0, 0x23, 0xF0}}},
         {{0x048, 63}, {0x04B, 63}, {0x0B3, 0}, {0x068, 0xFF}, {0x06B, 0xFF}, {0x088, 0xFF}, {0x08B, 0xFF},
          {0x0A3, 0xAE}, {0x0B3, 0x1E}}},
        {"efExtended 0xF1: the instrument's levels", Song{.rows = {{0, 0, 0x12, 40}, {0, 0, 0x23, 0xF1}}},
         {{0x048, 16}, {0x04B, 0}}},
        {"efExtended 0xFB: the stored frequency again", Song{.rows = {{0, 0, 0x23, 0xFB}}},
         {{0x0A3, 0xAE}, {0x0B3, 0x1E}}},
        {"efExtended 0xFC: the stored levels again", Song{.rows = {{0, 0, 0x12, 40}, {0, 0, 0x23, 0xFC}}},
         {{0x048, 16}, {0x04B, 23}}},
        {"the markers do nothing by themselves",
         Song{.rows = {{0, 0, 0x23, 0xFD, 0x23, 0xFE}, {0, 0, 0x23, 0xFF}}},
         {}},
        {"efExtended3 0x21: modulator key-scale level, both operators and both levels",
         Song{.rows = {{0, 0, 0x29, 0x21}}},
         voice_then({{0x0C3, 0x36}, {0x048, 16 + 64}, {0x04B, 0}})},
        {"efExtended3 0x74: carrier multiple", Song{.rows = {{0, 0, 0x29, 0x74}}},
         {{0x028, 0x01}, {0x02B, 0x04}, {0x0C3, 0x36}, {0x048, 16}, {0x04B, 0}}},
        // Values wider than their field carry into the neighbouring bits;
        // the sums go out whole.
        {"efExtended3 0x0F: a connection of 15 spills into the feedback bits",
         Song{.rows = {{0, 0, 0x29, 0x0F}}, .instrument = wide},
         voice_then({{0x0C3, 0x3F}, {0x048, 16}, {0x04B, 0}})},
        {"efExtended3 0x3F: a tremolo bit of 15 makes a sum above a byte; the chip gets its low byte",
         Song{.rows = {{0, 0, 0x29, 0x3F}}},
         {{0x028, (0x01 + 15 * 128) & 0xFF}, {0x02B, 0x01}, {0x0C3, 0x36}, {0x048, 16}, {0x04B, 0}}},
        {"efExtended3 0xD1 to 0xF1 do nothing",
         Song{.rows = {{0, 0, 0x29, 0xD1, 0x29, 0xE1}, {0, 0, 0x29, 0xF1}}},
         {}},
    });
}

}  // namespace
}  // namespace a2test
