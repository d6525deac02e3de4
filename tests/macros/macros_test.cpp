// Instrument macros: how the FM-register macro, the arpeggio and the vibrato
// walk their tables, what an FM row writes, and the tables the effects swap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "A2replay/effects/effect_codes.h"
#include "A2replay/opl/arithmetic.h"
#include "tests/support/player_helpers.h"
#include "tools/modbuilder/song_builder.h"

namespace a2 {
namespace {

using a2test::TOplRecorder;
using a2test::TRegWrite;
using modbuilder::SongBuilder;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Notes count from 1, twelve to an octave, so C-4 is 4 * 12 + 1 = 49.
constexpr uint8_t kC4 = 49;  // block 4, F-number 342: 0x1156
constexpr uint8_t kD4 = 51;
// The block sits above the ten bits of the F-number: 4 * 1024 + 342 = 4438 = 0x1156. Key-on is a
// separate bit, 0x2000, which the tests add or mask off.
constexpr uint16_t kC4Word = 0x1156;

// Channel 1's registers in the melodic layout.
constexpr uint16_t kMod20 = 0x28, kMod40 = 0x48, kMod60 = 0x68, kMod80 = 0x88, kModE0 = 0xE8;
constexpr uint16_t kCar20 = 0x2B, kCar40 = 0x4B, kCar60 = 0x6B, kCar80 = 0x8B, kCarE0 = 0xEB;
// The frequency word goes out in two halves: 0xA3 takes the low byte, 0xB3 the high byte with the
// block and key-on.
constexpr uint16_t kA0 = 0xA3, kB0 = 0xB3, kC0 = 0xC3;

// Every register field differs from what the macro rows below write: KSR
// and MULT 2 / EG and MULT 4, levels 16 and 8 without KSL, FM connection,
// feedback 2, panning right.
constexpr TInstrument kMacroInstrument{.mod_reg20 = 0x12, .car_reg20 = 0x24, .mod_reg40 = 0x10, .car_reg40 = 0x08,
                                       .mod_reg60 = 0x12, .car_reg60 = 0x34, .mod_reg80 = 0x56, .car_reg80 = 0x78,
                                       .mod_rege0 = 0x01, .car_rege0 = 0x02, .reg_c0 = 0x04, .panning = 2,
                                       .fine_tune = 0, .reserved = 0};

// A row that sets every field: modulator AM, VIB, EG, MULT 3, KSL 2, volume
// 50, AR 10, DR 5, SL 3, RR 9, wave 6 (from 0xFE); carrier AM, VIB, KSR,
// MULT 5, KSL 1, volume 63, AR 7, DR 12, SL 4, RR 14, wave 3; additive,
// feedback 5 (bits 4-6 of reg_c0 set as well), panning left, a slide of +5.
constexpr TFmMacroRow kFullRow{.mod_reg20 = 0xE3, .car_reg20 = 0xD5, .mod_reg40 = 0x80 | 50, .car_reg40 = 0x40 | 63,
                               .mod_reg60 = 0xA5, .car_reg60 = 0x7C, .mod_reg80 = 0x39, .car_reg80 = 0x4E,
                               .mod_rege0 = 0xFE, .car_rege0 = 0x03, .reg_c0 = 0x7B, .freq_slide = {5, 0},
                               .panning = 1, .duration = 1};

// A row that only marks its position p in the modulator's attack/decay register.
TFmMacroRow MarkedRow(uint8_t p, uint8_t duration = 1) {
    // The remaining fields stay 0, so the row has no slide and no retrigger. The position can then
    // be read back from register 0x60 alone.
    TFmMacroRow row{};
    row.mod_reg60 = p;
    row.duration = duration;
    return row;
}

// Positions start at 1 like those of the macro, and count may be at most 255 because a mark is one
// byte.
std::vector<TFmMacroRow> MarkedRows(int count) {
    std::vector<TFmMacroRow> rows;
    for (int p = 1; p <= count; ++p) rows.push_back(MarkedRow(static_cast<uint8_t>(p)));
    return rows;
}

TFmMacroRow SlideRow(int16_t slide) {
    // The slide is stored low byte first in two's complement: -5 is 0xFFFB, so the bytes are 0xFB
    // and 0xFF.
    const auto s = static_cast<uint16_t>(slide);
    TFmMacroRow row{};
    row.freq_slide[0] = static_cast<uint8_t>(s & 0xFF);
    row.freq_slide[1] = static_cast<uint8_t>(s >> 8);
    row.duration = 1;
    return row;
}

// The song for most tests: instrument 1, one track at speed 1.
SongBuilder MacroSong() {
    SongBuilder b;
    // The speed must not be 0, because the FM-register macro stands still at song speed 0.
    b.Speed(1).PatternLength(16).Tracks(1).Order({0}).Instrument(1, kMacroInstrument);
    return b;
}

// Holds a player whose register writes go to a recorder. A test builds a song, calls Strike or
// Start, and then steps the macros with MacroTick, looking at the writes of that one tick or at
// channel 1's state. Start makes a new player each time, so settings on ch1() or macro() have to
// be made after it and are gone after the next call.
class Macros : public ::testing::Test {
protected:
    // Starts `b`'s song and strikes `note` with instrument 1 on channel 1, as
    // a row with a note and an instrument does.
    void Strike(const SongBuilder& b, uint8_t note = kC4) {
        Start(b);
        // Start has to come first because it makes the player. The recorder is cleared last, so
        // the writes of the strike don't count as macro output.
        player->LoadInstrument(1, 1);
        player->NoteOn(note, 1, 1, true);
        rec.Clear();
    }
    void Start(const SongBuilder& b) {
        player = a2test::NewPlayer(rec);
        ASSERT_EQ(a2test::StartSong(*player, b.Build()), 0);
        rec.Clear();
    }
    // One macro tick and the writes it made.
    std::vector<TRegWrite> MacroTick() {
        // Clearing first means the recorder holds just this tick's writes afterwards, which Last,
        // Only and ValuesOf rely on.
        rec.Clear();
        player->MacroTick();
        return rec.writes();
    }
    // The frequency word channel 1 was last sent in the recorded writes, key-on included; -1 if none.
    int SentWord() const {
        // Both halves must have been written since the last clear. With 0x56 and 0x31 the result
        // is 0x3156, which is C-4's 0x1156 with key-on 0x2000.
        const auto low = rec.Last(kA0), high = rec.Last(kB0);
        if (!low || !high) return -1;
        return *high << 8 | *low;
    }
    TChannelState& ch1() { return player->channels[1]; }
    TChannelMacro& macro() { return player->channels[1].macro_table; }

    // Declared before the player made with it, so it is destroyed after the player.
    TOplRecorder rec;
    std::unique_ptr<TPlayer> player;
};

// ---- walking a macro ----

enum class TMacroKind { Fm, Arpeggio, Vibrato };

const char* KindName(TMacroKind kind) {
    switch (kind) {
        case TMacroKind::Fm: return "FM-register macro";
        case TMacroKind::Arpeggio: return "arpeggio";
        case TMacroKind::Vibrato: return "vibrato";
    }
    // Reached only by a value outside the enum, as each enumerator returns above.
    return "?";
}

// The head bytes that steer a walk. Positions count from 1, and 0 means no loop or no key-off row.
struct TWalkHead {
    uint8_t length, loop_start, loop_length, keyoff_pos;
};

// Instrument 1 with a macro of `kind` whose position p sends something
// that names p: the FM row writes p to the modulator's 0x60 register, the
// arpeggio plays the fixed note p, the vibrato moves p above its base.
SongBuilder WalkSong(TMacroKind kind, const TWalkHead& h) {
    // The head goes to the table of the chosen kind alone. An arpeggio or vibrato is reached
    // through the instrument's FM macro, so those kinds get an FM macro without rows that only
    // names table 1.
    SongBuilder b = MacroSong();
    // More steps than the longest length in the walking cases, 10, so a walk that ran past its
    // length would send a position that can be seen.
    constexpr int kSteps = 12;
    switch (kind) {
        case TMacroKind::Fm:
            // The length is given explicitly, since it must be able to differ from the number of
            // rows.
            b.FmMacro(1, {.loop_start = h.loop_start, .loop_length = h.loop_length, .keyoff_pos = h.keyoff_pos,
                          .rows = MarkedRows(kSteps), .length = h.length});
            break;
        case TMacroKind::Arpeggio: {
            std::vector<uint8_t> steps;
            // Values above 128 are fixed notes, so step p plays note p whatever note was struck.
            for (int p = 1; p <= kSteps; ++p) steps.push_back(static_cast<uint8_t>(128 + p));
            b.FmMacro(1, {.arpeggio_table = 1, .rows = {}});
            b.Arpeggio(1, {.speed = 1, .loop_start = h.loop_start, .loop_length = h.loop_length,
                           .keyoff_pos = h.keyoff_pos, .steps = steps, .length = h.length});
            break;
        }
        case TMacroKind::Vibrato: {
            std::vector<int8_t> steps;
            // Step p moves the F-number up by p. From C-4's 342 that stays well inside the block,
            // so the difference from the base is p itself.
            for (int p = 1; p <= kSteps; ++p) steps.push_back(static_cast<int8_t>(p));
            b.FmMacro(1, {.vibrato_table = 1, .rows = {}});
            b.Vibrato(1, {.speed = 1, .delay = 0, .loop_start = h.loop_start, .loop_length = h.loop_length,
                          .keyoff_pos = h.keyoff_pos, .steps = steps, .length = h.length});
            break;
        }
    }
    return b;
}

// Runs one table of cases for the FM macro, the arpeggio and the vibrato, which must all walk
// their positions by the same rules. Each tick's position is worked out from the registers sent,
// not read from the player's counters.
TEST_F(Macros, WalkingAMacro) {
    // Ticks count from 1, so 0 never matches.
    constexpr int kNever = 0;
    // For example, head {10, 2, 3, 6} loops over positions 2 to 4 while the key is held: 1 2 3 4
    // 2. The key-off before tick 6 then jumps to 6, and the walk goes on to 10 and ends.
    const struct {
        const char* name;
        TWalkHead head;
        bool keyoff_loop;
        int key_off_before_tick;  // 1 = keyed off before the first tick
        std::vector<int> positions;  // per macro tick, 0 = nothing applied
    } cases[] = {
        {"length 0 ends at once", {0, 0, 0, 0}, false, kNever, {0, 0, 0}},
        {"length 5 plays once", {5, 0, 0, 0}, false, kNever, {1, 2, 3, 4, 5, 0, 0}},
        {"a loop from 4 over 3 runs for ever", {10, 4, 3, 0}, false, kNever, {1, 2, 3, 4, 5, 6, 4, 5, 6, 4, 5, 6}},
        {"a loop that reaches past the length ends with the length", {5, 4, 9, 0}, false, kNever,
         {1, 2, 3, 4, 5, 0, 0}},
        {"a held key halts before the key-off row", {10, 0, 0, 8}, false, kNever, {1, 2, 3, 4, 5, 6, 7, 0, 0, 0}},
        {"a key-off after the halt finishes without the keyoff loop", {10, 0, 0, 8}, false, 10,
         {1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0}},
        {"a key-off after the halt resumes at the key-off row with the keyoff loop", {10, 0, 0, 8}, true, 10,
         {1, 2, 3, 4, 5, 6, 7, 0, 0, 8, 9, 10, 8, 9, 10}},
        {"a key-off before the key-off row jumps to it", {10, 0, 0, 8}, false, 3, {1, 2, 8, 9, 10, 0, 0}},
        {"a key-off before the key-off row jumps to it, keyoff loop on", {10, 0, 0, 8}, true, 3,
         {1, 2, 8, 9, 10, 8, 9, 10}},
        {"keyed off from the start the release rows play once", {10, 0, 0, 8}, false, 1, {8, 9, 10, 0, 0}},
        {"keyed off from the start the release rows repeat with the keyoff loop", {10, 0, 0, 8}, true, 1,
         {8, 9, 10, 8, 9, 10, 8}},
        {"a key-off leaves a loop before the key-off row", {10, 2, 3, 6}, false, 6, {1, 2, 3, 4, 2, 6, 7, 8, 9, 10, 0}},
        {"the keyoff loop alone changes nothing while the key is held", {5, 0, 0, 0}, true, kNever,
         {1, 2, 3, 4, 5, 0, 0}},
    };
    for (TMacroKind kind : {TMacroKind::Fm, TMacroKind::Arpeggio, TMacroKind::Vibrato}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(KindName(kind)) + ": " + c.name);
            Strike(WalkSong(kind, c.head));
            ch1().macro_keyoff_loop = c.keyoff_loop;
            std::vector<int> positions;
            for (int tick = 1; tick <= static_cast<int>(c.positions.size()); ++tick) {
                // Key-off comes before the tick, so that same tick already shows where the walk
                // went.
                if (tick == c.key_off_before_tick) player->KeyOff(1);
                // Read after KeyOff and before the tick. A key-off makes the last word sent the
                // new base, so an earlier reading would give the wrong difference.
                const uint16_t base = macro().base_freq;
                const std::vector<TRegWrite> writes = MacroTick();
                int p = 0;
                if (kind == TMacroKind::Fm) {
                    // Writes without the marked register give -1, which matches no expected
                    // position.
                    if (!writes.empty()) p = rec.Last(kMod60).value_or(-1);
                } else if (SentWord() >= 0) {
                    const int f_number = SentWord() & 0x3FF;
                    // Fixed note p of the arpeggio lies in block 0; the
                    // vibrato's step p moves the F-number p above the base.
                    p = kind == TMacroKind::Vibrato ? f_number - (base & 0x3FF) : -1;
                    // NoteFrequency counts notes from 0, hence n - 1. The mask removes key-on, and
                    // p stays -1 if none of the twelve notes fits.
                    for (int n = 1; kind == TMacroKind::Arpeggio && n <= 12; ++n) {
                        if (NoteFrequency(static_cast<uint8_t>(n - 1)) == (SentWord() & 0x1FFF)) p = n;
                    }
                }
                positions.push_back(p);
            }
            EXPECT_THAT(positions, ElementsAreArray(c.positions));
        }
    }
}

TEST_F(Macros, RowDurationsHoldAndPassOverRows) {
    SongBuilder b = MacroSong();
    // A duration of 0 makes the row take up one tick without being applied.
    TFmMacroRow passed_over = MarkedRow(2, 0);
    passed_over.reg_c0 = 0x80;  // a retrigger that must not happen either
    passed_over.freq_slide[0] = 5;
    // Row 1 is applied on tick 1 and held through tick 3, tick 4 passes over row 2, and row 3
    // comes on tick 5. The macro has ended by tick 6.
    b.FmMacro(1, {.rows = {MarkedRow(1, 3), passed_over, MarkedRow(3, 1)}});
    Strike(b);

    MacroTick();
    EXPECT_EQ(rec.Last(kMod60), 1);
    EXPECT_THAT(MacroTick(), IsEmpty()) << "row 1 held, tick 2";
    EXPECT_THAT(MacroTick(), IsEmpty()) << "row 1 held, tick 3";
    EXPECT_THAT(MacroTick(), IsEmpty()) << "row 2 passed over";
    MacroTick();
    EXPECT_EQ(rec.Last(kMod60), 3);
    EXPECT_THAT(MacroTick(), IsEmpty()) << "the macro has ended";
}

TEST_F(Macros, SongSpeedZeroStopsOnlyTheFmMacro) {
    SongBuilder b = MacroSong();
    b.FmMacro(1, {.arpeggio_table = 1, .vibrato_table = 2, .rows = MarkedRows(3)});
    b.Arpeggio(1, {.speed = 1, .steps = {0, 12, 24}});
    b.Vibrato(2, {.speed = 1, .steps = {3, 3, 3}});
    Strike(b);
    // Set after the strike, because the song itself starts at speed 1.
    player->speed = 0;
    // The arpeggio steps up an octave a tick; the vibrato adds 3 to each.
    for (int tick = 1; tick <= 2; ++tick) {
        MacroTick();
        EXPECT_EQ(rec.Last(kMod60), std::nullopt) << tick;
        // The FM position must not move while the arpeggio's moves by one each tick, so the two
        // don't share a gate.
        EXPECT_EQ(macro().fm_pos, 0) << tick;
        EXPECT_EQ(macro().arp_pos, tick);
        // Tick 1 has arpeggio step 0 and gives C-4 + 3, and tick 2 has step 12 and gives C-5 + 3.
        // The vibrato is added to the word the arpeggio set in the same tick.
        EXPECT_EQ(SentWord() & 0x1FFF, NoteFrequency(static_cast<uint8_t>(kC4 - 1 + 12 * (tick - 1))) + 3) << tick;
    }
    player->speed = 6;
    MacroTick();
    EXPECT_EQ(rec.Last(kMod60), 1) << "the FM-register macro starts where it stood";
}

TEST_F(Macros, EveryChannelsMacrosStepOnEveryTick) {
    SongBuilder b = MacroSong();
    // None of the three tables is longer than the test needs: four positions for three ticks, so
    // no macro ends early.
    b.FmMacro(1, {.arpeggio_table = 2, .vibrato_table = 2, .rows = MarkedRows(4)});
    b.Arpeggio(2, {.speed = 1, .steps = {0, 0, 0, 0}});
    b.Vibrato(2, {.speed = 1, .steps = {1, 1, 1, 1}});
    Start(b);
    // Each channel gets the same note and instrument, so one that was left out or stepped twice
    // stands out by its position.
    for (int ch = 1; ch <= kChannels; ++ch) {
        player->LoadInstrument(1, ch);
        player->NoteOn(kC4, 1, ch, true);
    }
    for (int tick = 1; tick <= 3; ++tick) {
        MacroTick();
        for (int ch = 1; ch <= kChannels; ++ch) {
            // With one tick per step and no vibrato delay, each of the three positions equals the
            // number of macro ticks so far.
            const TChannelMacro& m = player->channels[ch].macro_table;
            EXPECT_EQ(m.fm_pos, tick) << "channel " << ch;
            EXPECT_EQ(m.arp_pos, tick) << "channel " << ch;
            EXPECT_EQ(m.vib_pos, tick) << "channel " << ch;
        }
    }
}

// ---- an FM-register macro row ----

TEST_F(Macros, FmRowWritesOperatorsVoiceLevelsThenSlide) {
    SongBuilder b = MacroSong();
    b.FmMacro(1, {.rows = {kFullRow}});
    Strike(b);
    // The order is part of the check. Levels count downwards, so volume 50 is sent as 63 - 50 = 13
    // and volume 63 as 0. They go out twice, first with the instrument's KSL bits and at the end
    // with the row's: 13 + 128. Wave 0xFE is cut to 6, and 0x7B keeps only its low four bits,
    // 0x0B, before the panning bit is added.
    const std::vector<TRegWrite> expected = {
        {kMod40, 13},  {kCar40, 0},                                  // the row's volumes, old KSL bits
        {kMod60, 0xA5}, {kMod80, 0x39}, {kModE0, 6},                 // modulator envelope
        {kCar60, 0x7C}, {kCar80, 0x4E}, {kCarE0, 3},                 // carrier envelope
        {kMod20, 0xE3}, {kCar20, 0xD5}, {kC0, 0x0B | 0x10},          // voice, panning left
        {kMod40, 13 + 128}, {kCar40, 0 + 64},                        // levels with the row's KSL
        {kA0, 0x5B}, {kB0, 0x31},                                    // C-4 slid up by 5
    };
    EXPECT_THAT(MacroTick(), ElementsAreArray(expected));
    EXPECT_EQ(ch1().panning, 1);
    EXPECT_EQ(ch1().fm_volume, MakeWord(13, 0));
    EXPECT_EQ(macro().base_freq, kC4Word + 5) << "the slide moves the vibrato's base";
}

// A disabled column leaves its field as the instrument set it, while the rest of the register
// comes from the row. With attack disabled, 0xA5 becomes 0x15, because the instrument's 0x12
// supplies the high digit.
TEST_F(Macros, DisabledColumnsKeepTheirFieldsButRegistersAreRewritten) {
    const struct {
        const char* name;
        std::vector<int> disabled;
        bool pan_lock;
        uint16_t reg;
        // In order, so a level register normally shows two writes, as the row's volume and KSL are
        // sent separately. With the volume disabled the first write is gone and 16 + 128 remains.
        std::vector<uint16_t> values;  // written to reg by the row
    } cases[] = {
        {"nothing disabled: modulator 0x60", {}, false, kMod60, {0xA5}},
        {"nothing disabled: modulator level", {}, false, kMod40, {13, 141}},
        {"modulator attack", {0}, false, kMod60, {0x15}},
        {"modulator decay", {1}, false, kMod60, {0xA2}},
        {"modulator sustain", {2}, false, kMod80, {0x59}},
        {"modulator release", {3}, false, kMod80, {0x36}},
        {"modulator wave", {4}, false, kModE0, {1}},
        {"modulator volume: only the instrument's level, with the row's KSL", {5}, false, kMod40, {16 + 128}},
        {"modulator KSL", {6}, false, kMod40, {13, 13}},
        {"modulator MULT", {7}, false, kMod20, {0xE2}},
        {"modulator AM", {8}, false, kMod20, {0x63}},
        {"modulator VIB", {9}, false, kMod20, {0xA3}},
        {"modulator KSR", {10}, false, kMod20, {0xF3}},
        {"modulator EG type", {11}, false, kMod20, {0xC3}},
        {"carrier attack", {12}, false, kCar60, {0x3C}},
        {"carrier decay", {13}, false, kCar60, {0x74}},
        {"carrier sustain", {14}, false, kCar80, {0x7E}},
        {"carrier release", {15}, false, kCar80, {0x48}},
        {"carrier wave", {16}, false, kCarE0, {2}},
        {"carrier volume: only the instrument's level, with the row's KSL", {17}, false, kCar40, {8 + 64}},
        {"carrier KSL", {18}, false, kCar40, {0, 0}},
        {"carrier MULT", {19}, false, kCar20, {0xD4}},
        {"carrier AM", {20}, false, kCar20, {0x55}},
        {"carrier VIB", {21}, false, kCar20, {0x95}},
        {"carrier KSR", {22}, false, kCar20, {0xC5}},
        {"carrier EG type", {23}, false, kCar20, {0xF5}},
        {"connection", {24}, false, kC0, {0x0A | 0x10}},
        {"feedback", {25}, false, kC0, {0x05 | 0x10}},
        {"frequency slide", {26}, false, kA0, {}},
        {"panning", {27}, false, kC0, {0x0B | 0x20}},
        {"pan lock keeps the panning", {}, true, kC0, {0x0B | 0x20}},
        {"every column: the registers are still rewritten", {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                                             14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27},
         false, kMod20, {0x12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SongBuilder b = MacroSong();
        b.FmMacro(1, {.rows = {kFullRow}});
        // The columns have to be disabled before the song is built and started in Strike.
        for (int column : c.disabled) b.DisableColumns(1, {column});
        Strike(b);
        // Set after Strike, which replaces the player and its channels.
        ch1().pan_lock = c.pan_lock;
        MacroTick();
        EXPECT_THAT(rec.ValuesOf(c.reg), ElementsAreArray(c.values));
        EXPECT_EQ(rec.ValuesOf(kCar60).size(), 1u) << "every applied row rewrites the operators";
    }
}

TEST_F(Macros, RetriggerStrikesTheNoteAgainWithoutRestartingTheMacros) {
    SongBuilder b = MacroSong();
    std::vector<TFmMacroRow> rows = MarkedRows(3);
    // Bit 7 of reg_c0 asks for the retrigger.
    for (TFmMacroRow& row : rows) row.reg_c0 = 0x80;
    b.FmMacro(1, {.arpeggio_table = 1, .rows = rows});
    // At speed 2 the single step comes on the second macro tick. If a retrigger restarted the
    // macros, the count would begin again and the step would not come then.
    b.Arpeggio(1, {.speed = 2, .steps = {12}});
    Strike(b);

    MacroTick();
    EXPECT_THAT(rec.Only({kA0, kB0}), ElementsAre(TRegWrite{kB0, 0}, TRegWrite{kA0, 0x56}, TRegWrite{kB0, 0x31}))
        << "key off, then C-4 with key-on";
    MacroTick();
    EXPECT_EQ(rec.Last(kMod60), 2) << "the FM-register macro went on";
    EXPECT_EQ(SentWord() & 0x1FFF, NoteFrequency(kC4 - 1 + 12)) << "the arpeggio's first step came at its speed";

    player->KeyOff(1);
    // Taken after the key-off, so the key-on bit is already clear. The next tick must send exactly
    // this word, with no 0 written to 0xB3 before it.
    const uint16_t keyed_off = ch1().freq_table;
    MacroTick();
    EXPECT_THAT(rec.Only({kA0, kB0}), ElementsAre(TRegWrite{kA0, static_cast<uint16_t>(keyed_off & 0xFF)},
                                                  TRegWrite{kB0, static_cast<uint16_t>(keyed_off >> 8)}))
        << "a keyed-off note only has its frequency sent again";
    // Bit 7 of the stored note marks it as keyed off, and a retrigger must leave that mark in
    // place.
    EXPECT_EQ(ch1().event_table.note, kC4 | 0x80);
}

// F-numbers run from 342 to 686 within a block, and crossing to a neighbour shifts them by 344.
// Down 5 from C-4 gives 337 + 344 = 681 in block 3; up 1000 gives 1342 - 344 = 998 in block 5. The
// ends are 342 in block 0 and 7 * 1024 + 686 = 7854.
TEST_F(Macros, FrequencySlide) {
    const struct {
        const char* name;
        uint8_t note;
        int16_t slide;
        std::vector<uint16_t> words;  // sent on the first macro ticks, key-on clear
    } cases[] = {
        {"up by 5 each row, from the last word sent", kC4, 5, {kC4Word + 5, kC4Word + 10}},
        {"down by 5 borrows from the block below", kC4, -5, {3 * 1024 + 681, 3 * 1024 + 676}},
        {"up by more than a byte slides by the whole amount", kC4, 300, {4 * 1024 + 642}},
        {"down by more than a byte slides by the whole amount", kC4, -300, {3 * 1024 + 386}},
        {"up by 1000 carries one block", kC4, 1000, {5 * 1024 + 998}},
        {"up stops at the top note", 97, 5, {7854, 7854}},
        {"down stops at the lowest note", 1, -5, {342, 342}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SongBuilder b = MacroSong();
        // Two rows, because the second slide must start from the word the first one sent.
        b.FmMacro(1, {.rows = {SlideRow(c.slide), SlideRow(c.slide)}});
        Strike(b, c.note);
        for (uint16_t word : c.words) {
            MacroTick();
            EXPECT_EQ(SentWord(), word | 0x2000);
            // The base follows each slide, without the key-on bit, so a vibrato would swing around
            // the new pitch.
            EXPECT_EQ(macro().base_freq, word);
        }
    }
}

// ---- arpeggio and vibrato tables ----

TEST_F(Macros, ArpeggioStepValues) {
    constexpr int kNothing = -1;
    const struct {
        const char* name;
        uint8_t note;  // the macro's note
        uint8_t value;
        int word;      // sent, key-on clear; the instrument's fine-tune is +3
    } cases[] = {
        {"0: the note", kC4, 0, kC4Word + 3},
        {"12: an octave up", kC4, 12, 5 * 1024 + 342 + 3},
        {"96 from C-4 stops at note 97", kC4, 96, 7854 + 3},
        {"1 on note 97 stays at note 97", 97, 1, 7854 + 3},
        {"96 on a keyed-off note 97 stays at the top", 97 | 0x80, 96, 7854 + 3},
        {"0 on no note gives the top word", 0, 0, 7854 + 3},
        {"128: the top word", kC4, 128, 7854 + 3},
        {"129: fixed note 1", kC4, 129, 342 + 3},
        {"225: fixed note 97", kC4, 225, 7854 + 3},
        {"97 leaves the frequency alone", kC4, 97, kNothing},
        {"127 leaves the frequency alone", kC4, 127, kNothing},
        {"226 leaves the frequency alone", kC4, 226, kNothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SongBuilder b = MacroSong();
        TInstrument tuned = kMacroInstrument;
        // A fine-tune that isn't 0 shows that the arpeggio adds the instrument's value to each
        // word it sends, even to the top word: 7854 + 3.
        tuned.fine_tune = 3;
        b.Instrument(1, tuned).FmMacro(1, {.arpeggio_table = 7, .rows = {}});
        b.Arpeggio(7, {.speed = 1, .steps = {c.value}});
        Strike(b);
        // Overwrites the note the strike left, which allows cases with no note or with the
        // keyed-off bit set.
        macro().note = c.note;
        ch1().row_fine_tune = 9;  // a row's fine-tune is not the arpeggio's
        // Kept so that a step which sends nothing can also be shown to leave the base unchanged.
        const uint16_t before = macro().base_freq;
        MacroTick();
        if (c.word == kNothing) {
            EXPECT_THAT(rec.writes(), IsEmpty());
            EXPECT_EQ(macro().base_freq, before);
        } else {
            EXPECT_EQ(SentWord(), c.word | 0x2000);
            EXPECT_EQ(macro().base_freq, c.word) << "the arpeggio moves the vibrato's base";
        }
    }
}

TEST_F(Macros, ArpeggioStepsAtItsSpeed) {
    SongBuilder b = MacroSong();
    b.FmMacro(1, {.arpeggio_table = 2, .rows = {}});
    // One step every third tick: ticks 3, 6 and 9. The table has three steps, so nothing follows.
    b.Arpeggio(2, {.speed = 3, .steps = {12, 24, 0}});
    Strike(b);
    std::vector<int> words;
    for (int tick = 1; tick <= 10; ++tick) {
        MacroTick();
        // A tick without a frequency write is recorded as 0, which no note's word equals.
        words.push_back(SentWord() < 0 ? 0 : SentWord() & 0x1FFF);
    }
    const int c5 = NoteFrequency(kC4 - 1 + 12), c6 = NoteFrequency(kC4 - 1 + 24);
    EXPECT_THAT(words, ElementsAre(0, 0, c5, 0, 0, c6, 0, 0, kC4Word, 0));
}

TEST_F(Macros, VibratoStepsAroundTheBaseAfterItsDelay) {
    SongBuilder b = MacroSong();
    b.FmMacro(1, {.vibrato_table = 2, .rows = {}});
    // The first step comes after the delay and one full speed period: 3 + 2 = tick 5, then every
    // second tick.
    b.Vibrato(2, {.speed = 2, .delay = 3, .steps = {4, 4, -4, 0}});
    Strike(b);
    std::vector<int> words;
    for (int tick = 1; tick <= 12; ++tick) {
        MacroTick();
        words.push_back(SentWord() < 0 ? 0 : SentWord() & 0x1FFF);
    }
    // Steps on macro ticks 5, 7, 9, 11: each one an offset from the base.
    EXPECT_THAT(words, ElementsAre(0, 0, 0, 0, kC4Word + 4, 0, kC4Word + 4, 0, 3 * 1024 + 682, 0, kC4Word, 0));
    EXPECT_EQ(macro().base_freq, kC4Word) << "the vibrato leaves its base alone";
    EXPECT_EQ(ch1().freq_table, kC4Word | 0x2000);
}

// A step that would leave the range is cut to the first or last note's word. The base here is
// already at the limit, so the step must change nothing.
TEST_F(Macros, VibratoStaysInsideTheNoteRange) {
    const struct {
        const char* name;
        uint8_t note;
        int8_t step;
        uint16_t word;
    } cases[] = {
        {"up from the top note", 97, 100, 7854},
        {"down from the lowest note", 1, -128, 342},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SongBuilder b = MacroSong();
        b.FmMacro(1, {.vibrato_table = 2, .rows = {}});
        b.Vibrato(2, {.speed = 1, .steps = {c.step}});
        Strike(b, c.note);
        MacroTick();
        EXPECT_EQ(SentWord(), c.word | 0x2000);
    }
}

TEST_F(Macros, VibratoKeepsTheKeyStateItFinds) {
    SongBuilder b = MacroSong();
    b.FmMacro(1, {.vibrato_table = 2, .rows = {}});
    b.Vibrato(2, {.speed = 1, .steps = {4, 4}});
    Strike(b);
    MacroTick();
    EXPECT_EQ(SentWord(), (kC4Word + 4) | 0x2000);
    // The last word sent was C-4 + 4, and the key-off makes it the base. The next step of 4
    // therefore lands on C-4 + 8, and it goes out without key-on because the key is up.
    player->KeyOff(1);
    MacroTick();
    EXPECT_EQ(SentWord(), kC4Word + 8) << "the key-off made the last word sent the base";
}

// ---- instrument 0 ----

TEST_F(Macros, InstrumentZeroRunsNoMacros) {
    SongBuilder b = MacroSong();
    // Instrument 1 gets macros that would send writes at once, so a lookup that mistook instrument
    // 0 for the first table would be noticed.
    b.FmMacro(1, {.arpeggio_table = 1, .vibrato_table = 1, .rows = MarkedRows(3)});
    b.Arpeggio(1, {.speed = 1, .steps = {12}});
    b.Vibrato(1, {.speed = 1, .steps = {4}});
    // Start instead of Strike, because Strike would load instrument 1 into the channel.
    Start(b);
    player->NoteOn(kC4, 0, 1, true);
    const TChannelMacro& m = macro();
    EXPECT_EQ(m.fm_table, 0);
    EXPECT_EQ(m.arp_table, 0);
    EXPECT_EQ(m.vib_table, 0);
    EXPECT_EQ(m.vib_delay, 0);
    for (int tick = 1; tick <= 3; ++tick) EXPECT_THAT(MacroTick(), IsEmpty()) << tick;
}

TEST_F(Macros, ArpeggioOnAChannelWithoutInstrumentHasNoFineTune) {
    // The song start gives channel 1 instrument 1 for its notes, while the
    // channel holds no instrument: the note has instrument 1's fine-tune,
    // the arpeggio none.
    SongBuilder b = MacroSong();
    TInstrument tuned = kMacroInstrument;
    tuned.fine_tune = 5;
    b.Instrument(1, tuned).FmMacro(1, {.arpeggio_table = 1, .rows = {}});
    b.Arpeggio(1, {.speed = 1, .steps = {0}});
    b.Cell(0, 1, 0, {kC4});
    Start(b);
    // Plays row 0, where the cell has a note but no instrument. The low byte must be 0x56 + 5 =
    // 0x5B.
    player->PlayerTick();
    EXPECT_EQ(rec.Last(kA0), (kC4Word + 5) & 0xFF);
    MacroTick();
    // Step 0 sends the plain note, so the 5 added when the note was struck is gone again.
    EXPECT_EQ(SentWord(), kC4Word | 0x2000);
}

// ---- tables the effects swap ----

TEST_F(Macros, SwappedTablesWithAndWithoutTheKeepMacrosMarker) {
    // Arpeggio table 1 raises the note 1, 2, 3, ... semitones; table 2 by
    // octaves; vibrato table 3 moves up 5, 6, 7 after a delay of 1.
    const auto table_song = [](const modbuilder::Event& swap_row) {
        SongBuilder b = MacroSong();
        b.FmMacro(1, {.arpeggio_table = 1, .rows = MarkedRows(8)});
        b.Arpeggio(1, {.speed = 1, .steps = {1, 2, 3, 4, 5, 6, 7, 8}});
        b.Arpeggio(2, {.speed = 1, .steps = {12, 24, 36}});
        b.Vibrato(3, {.speed = 1, .delay = 1, .steps = {5, 6, 7}});
        b.Cell(0, 1, 0, {kC4, 1});
        b.Cell(0, 1, 2, swap_row);
        return b;
    };
    // Takes a note numbered from 1 and converts it to NoteFrequency's count from 0.
    const auto note_word = [](int note, int semitones) {
        return static_cast<int>(NoteFrequency(static_cast<uint8_t>(note - 1 + semitones)));
    };
    // FM row 1 means the macros restarted and row 3 that they went on. The swapped arpeggio shows
    // the same: +12 is step 1 of table 2 and +36 is its step 3. A vibrato restarted with a delay
    // of 1 adds nothing on this tick, while one that goes on adds its first step, 5.
    const struct {
        const char* name;
        modbuilder::Event swap_row;
        int fm_row;  // FM row the macro tick after the swap applies
        int word;    // and the frequency it leaves, key-on clear
    } cases[] = {
        {"arpeggio swap restarts on the new table with the new note", {kD4, 0, efSwapArpeggio, 2}, 1,
         note_word(kD4, 12)},
        {"arpeggio swap without a note restarts on the stored note", {0, 0, efSwapArpeggio, 2}, 3,
         note_word(kC4, 12)},
        {"arpeggio swap with the marker goes on at the next position of the new table",
         {kD4, 0, efSwapArpeggio, 2, efExtended, 0xFF}, 3, note_word(kD4, 36)},
        {"vibrato swap restarts with the new table's delay", {kD4, 0, efSwapVibrato, 3}, 1, note_word(kD4, 1)},
        {"vibrato swap with the marker goes on at once", {kD4, 0, efExtended, 0xFF, efSwapVibrato, 3}, 3,
         note_word(kD4, 3) + 5},
        {"the marker alone keeps the macros running on the new note", {kD4, 0, efExtended, 0xFF}, 3,
         note_word(kD4, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(table_song(c.swap_row));
        // At speed 1 each player tick plays a row, so two rounds bring the FM macro and the
        // arpeggio to position 2. The third player tick then plays the swap row before the macros
        // step again.
        for (int tick = 1; tick <= 2; ++tick) {
            player->PlayerTick();
            player->MacroTick();
        }
        player->PlayerTick();
        MacroTick();
        EXPECT_EQ(rec.Last(kMod60), c.fm_row);
        EXPECT_EQ(SentWord() & 0x1FFF, c.word);
    }
}

// ---- tables at their limits ----

// Positions first..last.
std::vector<int> Rows(int first, int last) {
    // Both ends are included. The counter is an int, so the range can end at 255 without wrapping.
    std::vector<int> rows;
    for (int p = first; p <= last; ++p) rows.push_back(p);
    return rows;
}

// Takes `a` by value and appends to that copy, so the caller's list is unchanged.
std::vector<int> Then(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Puts lengths, loops and key-off rows at 255 or beyond the table's length. A loop counts only if
// it ends within the length: 255 rows from row 255 don't, one row does. A key-off row past the
// length is still played, once or, with the keyoff loop, again and again.
TEST_F(Macros, ExtremeTablesStayInsideTheirRows) {
    const struct {
        const char* name;
        TWalkHead head;
        bool keyoff_loop;
        int key_off_before_tick;  // 0 = never
        std::vector<int> positions;
    } cases[] = {
        {"length 255 plays all 255 rows once", {255, 0, 0, 0}, false, 0, Then(Rows(1, 255), {0, 0})},
        {"a loop of 255 from row 255 reaches past the end and ends", {255, 255, 255, 0}, false, 0,
         Then(Rows(1, 255), {0, 0})},
        {"a loop of 1 from row 255 plays row 255 for ever", {255, 255, 1, 0}, false, 0,
         Then(Rows(1, 255), {255, 255})},
        {"a loop from past the length never starts", {5, 200, 56, 0}, false, 0, {1, 2, 3, 4, 5, 0, 0}},
        {"a key-off row past the length is played once", {3, 0, 0, 255}, false, 3, {1, 2, 255, 0, 0}},
        {"a key-off row past the length repeats with the keyoff loop", {3, 0, 0, 255}, true, 3,
         {1, 2, 255, 255, 255}},
        {"after a halt a key-off row past the length repeats with the keyoff loop", {3, 0, 0, 255}, true, 5,
         {1, 2, 3, 0, 255, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SongBuilder b = MacroSong();
        std::vector<TFmMacroRow> rows;
        // All 255 rows are marked, even those past the length, so a walk that leaves its range
        // names the row it reached.
        for (int p = 1; p <= 255; ++p) rows.push_back(MarkedRow(static_cast<uint8_t>(p)));
        b.FmMacro(1, {.loop_start = c.head.loop_start, .loop_length = c.head.loop_length,
                      .keyoff_pos = c.head.keyoff_pos, .rows = rows, .length = c.head.length});
        Strike(b);
        ch1().macro_keyoff_loop = c.keyoff_loop;
        std::vector<int> positions;
        for (int tick = 1; tick <= static_cast<int>(c.positions.size()); ++tick) {
            if (tick == c.key_off_before_tick) player->KeyOff(1);
            // A tick without writes counts as position 0; writes that miss the marked register
            // count as -1 and fail the comparison.
            positions.push_back(MacroTick().empty() ? 0 : rec.Last(kMod60).value_or(-1));
        }
        EXPECT_THAT(positions, ElementsAreArray(c.positions));
    }
}

TEST_F(Macros, TablesWithoutDataRunNothing) {
    // Tables 200 and 201 are named but hold nothing: no speed, no steps.
    SongBuilder b = MacroSong();
    // The numbers are valid, but the tables are all zeros. A speed of 0 must lead to no step, so
    // three ticks pass without a write.
    b.FmMacro(1, {.arpeggio_table = 200, .vibrato_table = 201, .rows = {}});
    Strike(b);
    for (int tick = 1; tick <= 3; ++tick) EXPECT_THAT(MacroTick(), IsEmpty()) << tick;
}

// Every channel's macros on random tables, with random key-offs, keyoff
// loops, table swaps and speeds: every position stays a row or step, 0,
// the halt or the end.
TEST_F(Macros, RandomTablesKeepEveryPositionInsideItsTable) {
    // A fixed seed, so that a failure can be repeated.
    std::mt19937 random(20261215);
    const auto byte = [&] { return static_cast<uint8_t>(random() & 0xFF); };
    SongBuilder b;
    b.Order({0});
    for (int n = 1; n <= 8; ++n) {
        b.Instrument(n, kMacroInstrument);
        auto* fm = reinterpret_cast<uint8_t*>(&b.song().fm_macro_tables[n - 1]);
        // Fills the head as well as the rows, so lengths, loops and key-off rows take arbitrary
        // values, including ones that contradict each other.
        for (size_t k = 0; k < sizeof(TFmMacroTable); ++k) fm[k] = byte();
        auto* arpvib = reinterpret_cast<uint8_t*>(&b.song().arpvib_tables[n - 1]);
        for (size_t k = 0; k < sizeof(TArpVibTable); ++k) arpvib[k] = byte();
        // Numbers 1 to 10 while only tables 1 to 8 are filled, so some instruments name an empty
        // table.
        b.song().fm_macro_tables[n - 1].arpeggio_table = static_cast<uint8_t>(1 + byte() % 10);
        b.song().fm_macro_tables[n - 1].vibrato_table = static_cast<uint8_t>(1 + byte() % 10);
        for (int column = 0; column < kFmColumns; ++column) b.song().disabled_fm_columns[n - 1][column] = byte() & 1;
    }
    Start(b);
    // A position may run from 0 up to the last row. The two marks for a halted and a finished
    // macro are the only other values allowed.
    const auto inside = [](uint16_t pos) { return pos <= kMacroRows || pos == kMacroHalted || pos == kMacroFinished; };
    for (int tick = 0; tick < 3000; ++tick) {
        const int ch = 1 + static_cast<int>(random() % kChannels);
        // Seven of the sixteen draws change something and the other nine leave the macros to run
        // on, so walks get far enough to loop, halt and end.
        switch (random() % 16) {
            case 0: player->NoteOn(static_cast<uint8_t>(byte() % 128), static_cast<uint8_t>(byte() % 9), ch, true); break;
            case 1: player->KeyOff(ch); break;
            case 2: player->channels[ch].macro_keyoff_loop ^= 1; break;
            case 3: player->LoadInstrument(static_cast<uint8_t>(1 + byte() % 8), ch); break;
            // Written straight into the running macro without resetting its position. The walk
            // must cope with a position taken over from another table, and with any number from 0
            // to 255.
            case 4: player->channels[ch].macro_table.arp_table = byte(); break;
            case 5: player->channels[ch].macro_table.vib_table = byte(); break;
            case 6: player->speed = byte() % 3; break;
            default: break;
        }
        player->MacroTick();
        // Checks all channels after each tick, because the tick steps every one of them even
        // though at most one was disturbed. ASSERT stops at the first bad position, before it can
        // lead the walk further astray.
        for (int c = 1; c <= kChannels; ++c) {
            const TChannelMacro& m = player->channels[c].macro_table;
            ASSERT_TRUE(inside(m.fm_pos) && inside(m.arp_pos) && inside(m.vib_pos))
                << "tick " << tick << " channel " << c << ": " << m.fm_pos << " " << m.arp_pos << " " << m.vib_pos;
        }
    }
}

}  // namespace
}  // namespace a2
