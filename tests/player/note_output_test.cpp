// Instrument loads, notes on and off, channel resets and the voice registers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/player_helpers.h"

namespace a2 {
namespace {

using a2test::TOplRecorder;
using a2test::TRegWrite;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Modulator: KSL 2, level 10; carrier: KSL 1, level 20; FM connection,
// feedback 6, panning left, fine-tune +3.
constexpr TInstrument kLead{.mod_reg20 = 0x21, .car_reg20 = 0x31, .mod_reg40 = 0x8A, .car_reg40 = 0x54,
                            .mod_reg60 = 0xF2, .car_reg60 = 0xE3, .mod_reg80 = 0x54, .car_reg80 = 0x65,
                            .mod_rege0 = 0x01, .car_rege0 = 0x02, .reg_c0 = 0x0C, .panning = 1,
                            .fine_tune = 3, .reserved = 0};
// No key-scale bits, levels 5 and 6, additive, centred, fine-tune -1.
constexpr TInstrument kPad{.mod_reg20 = 0x01, .car_reg20 = 0x02, .mod_reg40 = 0x05, .car_reg40 = 0x06,
                           .mod_reg60 = 0x11, .car_reg60 = 0x22, .mod_reg80 = 0x33, .car_reg80 = 0x44,
                           .mod_rege0 = 0x03, .car_rege0 = 0x04, .reg_c0 = 0x01, .panning = 0,
                           .fine_tune = -1, .reserved = 0};

// The writes of a full load of kLead into channel 1, up to the levels.
const std::vector<TRegWrite> kLeadRegisters = {{0x048, 63},   {0x04B, 63},   {0x028, 0x21}, {0x02B, 0x31},
                                               {0x068, 0xF2}, {0x06B, 0xE3}, {0x088, 0x54}, {0x08B, 0x65},
                                               {0x0E8, 0x01}, {0x0EB, 0x02}, {0x0C3, 0x1C}};
// kLead's levels with its key-scale bits: modulator 10 + 128, carrier 20 + 64.
const std::vector<TRegWrite> kLeadLevels = {{0x048, 138}, {0x04B, 84}};

// Concatenates the parts in order, because the recorder is compared write by write. An empty part
// adds nothing. It lets a case list the register block and the level pairs of a load separately,
// such as one register block followed by two level passes.
std::vector<TRegWrite> Join(std::initializer_list<std::vector<TRegWrite>> parts) {
    std::vector<TRegWrite> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Fixture with a new player for each test, kLead as instrument 1 and kPad as instrument 2. The
// table-driven tests call SetUp() again for each case, so a case can't inherit notes, locks or
// resets from the case before it.
class NoteOutput : public ::testing::Test {
protected:
    // Several tests compare rec.writes() right after this without clearing the recorder, so
    // building the player and storing the instruments must leave no register writes behind.
    void SetUp() override {
        rec.Clear();
        player = a2test::NewPlayer(rec);
        a2test::SetInstrument(*player, 1, kLead);
        a2test::SetInstrument(*player, 2, kPad);
    }
    // Channels count from 1. In the melodic layout channel 1 has channel offset 3, modulator
    // offset 0x08 and carrier offset 0x0B, which is why its registers below are 0x0A3, 0x0B3,
    // 0x0C3, 0x048 and 0x04B.
    TChannelState& ch1() { return player->channels[1]; }

    // Declared before player, so it is destroyed after the player that was built on it. Keep this
    // order.
    TOplRecorder rec;
    std::unique_ptr<TPlayer> player;
};

// The action under test is the same LoadInstrument(1, 1) in each case; only the channel's past
// differs. What decides the writes is whether instrument 1 is already loaded, whether a reset came
// since, and whether the volume is locked.
TEST_F(NoteOutput, LoadInstrument) {
    const struct {
        const char* name;
        // Runs on a new player to bring channel 1 into the wanted state. Its own writes are
        // dropped before the load that is checked.
        std::function<void(TPlayer&)> before;
        std::vector<TRegWrite> writes;
    } cases[] = {
        {"a new instrument loads fully", [](TPlayer&) {}, Join({kLeadRegisters, kLeadLevels})},
        {"the same instrument only re-applies its volume", [](TPlayer& p) { p.LoadInstrument(1, 1); },
         kLeadLevels},
        {"the same instrument under volume lock writes nothing",
         [](TPlayer& p) {
             // The load comes before the lock, so instrument 1 is already on the channel when the
             // lock is set. The second load then has neither registers nor volume to send.
             p.LoadInstrument(1, 1);
             p.channels[1].volume_lock = 1;
         },
         {}},
        {"another instrument under volume lock gets its own levels",
         [](TPlayer& p) {
             // Here the channel holds kPad, so the next load is a full one and sends kLead's
             // levels in spite of the lock.
             p.LoadInstrument(2, 1);
             p.channels[1].volume_lock = 1;
         },
         Join({kLeadRegisters, kLeadLevels})},
        // After a reset the volume is applied twice: with the key-scale bits
        // of the previous instrument, then with the new ones.
        {"the same instrument after a reset loads fully",
         [](TPlayer& p) {
             // The sequence ends with instrument 1 on the channel, its key-scale bits stored and
             // the reset mark set. Both volume passes of the final load therefore give the same
             // values, 138 and 84.
             p.LoadInstrument(2, 1);
             p.ResetChannel(1);
             p.LoadInstrument(2, 1);
             p.LoadInstrument(1, 1);
             p.ResetChannel(1);
         },
         Join({kLeadRegisters, kLeadLevels, kLeadLevels})},
        {"a reset channel picks up the instrument's volume with the old key-scale bits",
         [](TPlayer& p) {
             // The reset keeps kPad's key-scale bits, which are 0. The first volume pass thus
             // sends kLead's bare levels 10 and 20, and the second sends 10 + 128 = 138 and 20 +
             // 64 = 84.
             p.LoadInstrument(2, 1);
             p.ResetChannel(1);
         },
         Join({kLeadRegisters, {{0x048, 10}, {0x04B, 20}}, kLeadLevels})},
    };
    for (const auto& c : cases) {
        SetUp();
        c.before(*player);
        rec.Clear();
        player->LoadInstrument(1, 1);
        EXPECT_THAT(rec.writes(), ElementsAreArray(c.writes)) << c.name;
        EXPECT_EQ(ch1().channel_instrument, 1) << c.name;
        EXPECT_EQ(ch1().event_table.instrument, 1) << c.name;
        EXPECT_EQ(ch1().channel_reset, 0) << c.name;
        // The carrier's bits are in the high byte and the modulator's in the low byte: KSL 1 << 6
        // = 0x40 and KSL 2 << 6 = 0x80 give 0x4080.
        EXPECT_EQ(ch1().ksl_bits, 0x4080) << c.name;
    }
}

// Preset values differ from what the load should leave, so a field that the load skips shows up as
// a mismatch.
TEST_F(NoteOutput, FullLoadDecodesTheInstrumentAndStartsTheMacros) {
    // The song's tables count from 0 while instruments and table numbers count from 1. Entry 0
    // belongs to instrument 1, and vibrato table 5 is entry 4, whose delay of 9 must reach the
    // channel.
    player->song.fm_macro_tables[0].arpeggio_table = 4;
    player->song.fm_macro_tables[0].vibrato_table = 5;
    player->song.arpvib_tables[4].vibrato.delay = 9;
    ch1().event_table.note = 0x80 | 37;  // a keyed-off note still counts
    ch1().freq_table = 0x1234;
    ch1().macro_keyoff_loop = 1;
    player->LoadInstrument(1, 1);

    // The instrument's bytes are split into fields. For the modulator 0x21 gives multiple 1 and
    // sustain-keep 1 without KSR, and 0x8A gives KSL 2. The byte 0x0C gives connection 0 in bit 0
    // and feedback 0x0C >> 1 = 6.
    const TFmParams& fm = ch1().fm_params;
    EXPECT_EQ(fm.mod_multiple, 1);
    EXPECT_EQ(fm.mod_sustain_keep, 1);
    EXPECT_EQ(fm.mod_ksr, 0);
    EXPECT_EQ(fm.car_ksr, 1);
    EXPECT_EQ(fm.car_sustain_keep, 1);
    EXPECT_EQ(fm.mod_ksl, 2);
    EXPECT_EQ(fm.car_ksl, 1);
    EXPECT_EQ(fm.mod_attack, 0xF);
    EXPECT_EQ(fm.mod_decay, 2);
    EXPECT_EQ(fm.car_attack, 0xE);
    EXPECT_EQ(fm.car_decay, 3);
    EXPECT_EQ(fm.mod_sustain, 5);
    EXPECT_EQ(fm.car_release, 5);
    EXPECT_EQ(fm.mod_wave, 1);
    EXPECT_EQ(fm.car_wave, 2);
    EXPECT_EQ(fm.connection, 0);
    EXPECT_EQ(fm.feedback, 6);
    EXPECT_EQ(ch1().panning, 1);
    EXPECT_EQ(ch1().macro_keyoff_loop, 0);

    // The macros take the note without its key-off mark, 0xA5 becoming 37, and the channel's
    // current frequency word as their base. Both counts start at 1, not 0.
    const TChannelMacro& m = ch1().macro_table;
    EXPECT_EQ(m.fm_table, 1);
    EXPECT_EQ(m.note, 37);
    EXPECT_EQ(m.base_freq, 0x1234);
    EXPECT_EQ(m.arp_table, 4);
    EXPECT_EQ(m.vib_table, 5);
    EXPECT_EQ(m.vib_delay, 9);
    EXPECT_EQ(m.arp_count, 1);
    EXPECT_EQ(m.vib_count, 1);
}

// With the pan lock set, the instrument's own panning (1, left) is passed over and the low two
// bits of the track's lock flags are used: 0x06 & 3 = 2.
TEST_F(NoteOutput, PanLockTakesThePanningFromTheTrack) {
    ch1().pan_lock = 1;
    player->song.lock_flags[0] = 0x06;  // panning right, slide type 1
    player->LoadInstrument(1, 1);
    EXPECT_EQ(ch1().panning, 2);
    EXPECT_EQ(rec.Last(0x0C3), 0x0C | 0x20);
}

// The register gets both output bits, 0x30, for a panning outside 0 to 2, but the channel keeps
// the raw 7. Code that reads the channel's panning must therefore expect values above 2.
TEST_F(NoteOutput, PanningAboveTwoSoundsCentred) {
    TInstrument wide = kLead;
    wide.panning = 7;
    a2test::SetInstrument(*player, 3, wide);
    player->LoadInstrument(3, 1);
    EXPECT_EQ(rec.Last(0x0C3), 0x0C | 0x30);
    EXPECT_EQ(ch1().panning, 7);
}

TEST_F(NoteOutput, NoteOnRestrikesNoteOnLegatoSlides) {
    const struct {
        const char* name;
        bool legato;
        std::vector<TRegWrite> writes;
    } cases[] = {
        // Note 60 is block 4, F-number 647 (0x1287), plus kLead's fine-tune 3.
        {"NoteOn", false, {{0x0B3, 0}, {0x0A3, 0x8A}, {0x0B3, 0x32}}},
        {"NoteOnLegato", true, {{0x0A3, 0x8A}, {0x0B3, 0x32}}},
    };
    for (const auto& c : cases) {
        SetUp();
        // The key is already down before the call. The legato case can thus show the key bit kept,
        // with no zero written to 0x0B3 between the two notes.
        ch1().freq_table = 0x2000 | 0x1000;
        c.legato ? player->NoteOnLegato(60, 1, 1, true) : player->NoteOn(60, 1, 1, true);
        EXPECT_THAT(rec.writes(), ElementsAreArray(c.writes)) << c.name;
        // 0x1287 + 3 = 0x128A, and the key-on bit 0x2000 makes it 0x328A. The macro base checked
        // below is the same word without the key bit.
        EXPECT_EQ(ch1().freq_table, 0x328A) << c.name;
        EXPECT_EQ(ch1().event_table.note, 60) << c.name;
        EXPECT_EQ(ch1().macro_table.fm_table, 1) << c.name;
        EXPECT_EQ(ch1().macro_table.note, 60) << c.name;
        EXPECT_EQ(ch1().macro_table.base_freq, 0x128A) << c.name;
    }
}

// Notes 0 and 98 have no frequency of their own, so the stored word is sent again. Note 0 adds
// only the row fine-tune: 0x2287 + 3 = 0x228A, without kLead's fine-tune of 3, which would make it
// 0x228D.
TEST_F(NoteOutput, NoteOnWithoutPitch) {
    const struct {
        const char* name;
        uint8_t note;
        int8_t row_fine_tune;
        uint16_t freq_before;
        std::vector<TRegWrite> writes;
        uint8_t stored_note;
        bool macros_started;
    } cases[] = {
        {"note 0 without row fine-tune does nothing", 0, 0, 0x2287, {}, 50, false},
        {"note 0 re-sends the frequency plus the row fine-tune", 0, 3, 0x2287, {{0x0A3, 0x8A}, {0x0B3, 0x22}}, 50,
         false},
        {"a negative row fine-tune lowers it", 0, -8, 0x0287, {{0x0A3, 0x7F}, {0x0B3, 0x02}}, 50, false},
        {"note 98 keeps the frequency and the key state but is stored", 98, 0, 0x0287,
         {{0x0A3, 0x87}, {0x0B3, 0x02}}, 98, true},
    };
    for (const auto& c : cases) {
        SetUp();
        // Note 50 stands in the event beforehand, so the test can tell a note that was kept from
        // one that was stored.
        ch1().event_table.note = 50;
        ch1().freq_table = c.freq_before;
        ch1().row_fine_tune = c.row_fine_tune;
        player->NoteOn(c.note, 1, 1, true);
        EXPECT_THAT(rec.writes(), ElementsAreArray(c.writes)) << c.name;
        EXPECT_EQ(ch1().event_table.note, c.stored_note) << c.name;
        // A new player's macro table number is not 1, so finding instrument 1 there means that
        // this call started the macros.
        EXPECT_EQ(ch1().macro_table.fm_table == 1, c.macros_started) << c.name;
    }
    // Note 0 differs from a struck note in its macro base. The struck note 60 leaves 0x128A,
    // without the key bit, while this path keeps the bit.
    SetUp();
    ch1().freq_table = 0x2287;
    ch1().row_fine_tune = 3;
    player->NoteOn(0, 1, 1, true);
    EXPECT_EQ(ch1().macro_table.base_freq, 0x228A);  // the sent word, key-on included
}

// The marker is code 0x23 with parameter 0xFF, and it counts in either effect column. A normal
// start would set the macro table to 1, so the presets 9 and 4 reveal a restart.
TEST_F(NoteOutput, KeepMacrosMarkerOnlyMovesTheMacroNote) {
    for (bool in_second_column : {false, true}) {
        SetUp();
        TPatternEvent& e = ch1().event_table;
        (in_second_column ? e.effect2 : e.effect1) = 0x23;
        (in_second_column ? e.param2 : e.param1) = 0xFF;
        ch1().macro_table.fm_table = 9;
        ch1().macro_table.fm_pos = 4;
        player->NoteOn(25, 1, 1, true);
        EXPECT_EQ(ch1().macro_table.note, 25);
        EXPECT_EQ(ch1().macro_table.fm_table, 9);
        EXPECT_EQ(ch1().macro_table.fm_pos, 4);
    }
    SetUp();
    // With the last argument false and no marker, even the macro's note stays as it was, at 0.
    ch1().macro_table.fm_table = 9;
    player->NoteOn(25, 1, 1, false);  // no restart: the macros go on untouched
    EXPECT_EQ(ch1().macro_table.fm_table, 9);
    EXPECT_EQ(ch1().macro_table.note, 0);
}

// Instrument 0 contributes nothing: the word is 0x1287 plus key-on 0x2000 = 0x3287, and no macro
// table is chosen.
TEST_F(NoteOutput, NoteWithoutAnyInstrumentHasNoFineTune) {
    player->NoteOn(60, 0, 1, true);
    EXPECT_EQ(ch1().freq_table, 0x3287);
    EXPECT_EQ(ch1().macro_table.arp_table, 0);
    EXPECT_EQ(ch1().macro_table.vib_table, 0);
}

// Both frequency registers are sent again with bit 0x2000 cleared, 0x3287 becoming 0x1287, so the
// pitch stays in place during the release. The note keeps its number under the mark 0x80.
TEST_F(NoteOutput, KeyOffClearsTheKeyAndMarksTheNote) {
    ch1().freq_table = 0x3287;
    ch1().event_table.note = 60;
    player->KeyOff(1);
    EXPECT_THAT(rec.writes(), ElementsAreArray<TRegWrite>({{0x0A3, 0x87}, {0x0B3, 0x12}}));
    EXPECT_EQ(ch1().freq_table, 0x1287);
    EXPECT_EQ(ch1().event_table.note, 0x80 | 60);
    EXPECT_EQ(ch1().macro_table.base_freq, 0x1287);
}

// The order counts: both levels go to 63, the quietest, before the key is released and the
// envelopes are overwritten. The last two writes restore the frequency with the key bit off.
TEST_F(NoteOutput, ResetChannelSilencesAndReleases) {
    player->LoadInstrument(1, 1);
    ch1().freq_table = 0x3287;
    rec.Clear();
    player->ResetChannel(1);
    EXPECT_THAT(rec.writes(), ElementsAreArray<TRegWrite>({{0x048, 63}, {0x04B, 63}, {0x0B3, 0}, {0x068, 0xFF},
                                                           {0x06B, 0xFF}, {0x088, 0xFF}, {0x08B, 0xFF},
                                                           {0x0A3, 0x87}, {0x0B3, 0x12}}));
    const TFmParams& fm = ch1().fm_params;
    EXPECT_EQ(fm.mod_attack + fm.mod_decay + fm.mod_sustain + fm.mod_release + fm.mod_wave, 0);
    EXPECT_EQ(fm.car_attack + fm.car_decay + fm.car_sustain + fm.car_release + fm.car_wave, 0);
    EXPECT_EQ(fm.feedback, 6);  // the fields past the envelopes and waves stay
    EXPECT_EQ(fm.mod_multiple, 1);
    // The event forgets its instrument but the channel remembers it. The reset mark is what makes
    // the next load of that same instrument a full one instead of a volume update.
    EXPECT_EQ(ch1().event_table.instrument, 0);
    EXPECT_EQ(ch1().channel_instrument, 1);
    EXPECT_EQ(ch1().channel_reset, 1);
}

// Fields are shifted and added, not masked, so an oversized value changes its neighbour. Feedback
// 9 gives 18 + connection 1 = 0x13, which sets an output bit, and decay 0x12 raises attack 0xA to
// 0xB, giving 0xB2.
TEST_F(NoteOutput, VoiceRegistersAreUnmaskedSumsOfTheFields) {
    TFmParams& fm = ch1().fm_params;
    fm = TFmParams{};
    fm.mod_multiple = 1;
    fm.mod_ksr = 1;
    fm.mod_sustain_keep = 1;
    fm.mod_tremolo = 2;  // wider than its bit: spills past the byte, which the chip does not keep
    fm.car_multiple = 20;  // wider than its bits: spills into KSR
    fm.car_vibrato = 1;
    fm.connection = 1;
    fm.feedback = 9;
    fm.mod_ksl = 1;
    fm.car_ksl = 3;
    fm.mod_attack = 0xA;
    fm.mod_decay = 0x12;
    fm.mod_sustain = 3;
    fm.mod_release = 4;
    fm.mod_wave = 9;
    ch1().panning = 2;
    // The low byte is the modulator's level, 5, and the high byte the carrier's, 10. With KSL 1
    // and 3 they are sent as 5 + 64 = 69 and 10 + 192 = 202.
    ch1().fm_volume = 0x0A05;
    ch1().channel_instrument = 2;  // additive: both levels are written
    // The first call makes the first five writes below; the envelope call makes the last three,
    // the waveform among them.
    player->WriteVoiceSettings(1);
    player->WriteModulatorEnvelope(1);
    EXPECT_THAT(rec.writes(), ElementsAreArray<TRegWrite>({{0x028, (1 + 16 + 32 + 256) & 0xFF},
                                                           {0x02B, 20 + 64},
                                                           {0x0C3, 0x13 | 0x20},
                                                           {0x048, 5 + 64},
                                                           {0x04B, 10 + 192},
                                                           {0x068, 0xA0 + 0x12},
                                                           {0x088, 0x34},
                                                           {0x0E8, 9}}));
    EXPECT_EQ(ch1().ksl_bits, 0xC040);
}

}  // namespace
}  // namespace a2
