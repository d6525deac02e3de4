// The row interpreter: events read per track, note mapping, instruments,
// the end of running effect states, the note struck and the macro tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "A2replay/effects/effect_codes.h"
#include "tests/support/player_helpers.h"
#include "tools/modbuilder/song_builder.h"

namespace a2 {
namespace {

using a2test::TOplRecorder;
using a2test::TRegWrite;
using modbuilder::kSimpleInstrument;
using modbuilder::SongBuilder;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr uint8_t kC4 = 49;  // block 4, F-number 342: 0x1156

// One track at speed 1 with kSimpleInstrument as instrument 1.
SongBuilder OneTrack() {
    SongBuilder b;
    b.Speed(1).PatternLength(16).Tracks(1).Order({0}).Instrument(1, kSimpleInstrument);
    return b;
}

class RowInterpreter : public ::testing::Test {
protected:
    void Start(const SongBuilder& b) {
        rec.Clear();
        player = a2test::NewPlayer(rec);
        ASSERT_EQ(a2test::StartSong(*player, b.Build()), 0);
        rec.Clear();
    }
    // Plays the next row (speed 1: one tick) and returns its writes.
    std::vector<TRegWrite> PlayRow() {
        rec.Clear();
        player->PlayerTick();
        return rec.writes();
    }
    // Interprets the next row without the tick's per-tick effects and
    // returns its writes.
    std::vector<TRegWrite> InterpretRow() {
        rec.Clear();
        player->PlayRow();
        player->AdvanceSongPosition();
        return rec.writes();
    }
    TChannelState& ch(int n) { return player->channels[n]; }

    TOplRecorder rec;
    std::unique_ptr<TPlayer> player;
};

TEST_F(RowInterpreter, FirstNoteOfTheSong) {
    SongBuilder b = OneTrack();
    b.Cell(0, 1, 0, {kC4, 1, 0, 0, 0, 0});
    Start(b);
    EXPECT_THAT(PlayRow(), ElementsAreArray<TRegWrite>({
                               // full load of the instrument, levels 16 and 0
                               {0x048, 63}, {0x04B, 63}, {0x028, 0x01}, {0x02B, 0x01}, {0x068, 0xF2},
                               {0x06B, 0xF2}, {0x088, 0x54}, {0x08B, 0x54}, {0x0E8, 0x00}, {0x0EB, 0x00},
                               {0x0C3, 0x36}, {0x048, 16}, {0x04B, 0},
                               // the second column's arpeggio state is 0 after the reset: the
                               // channel goes to the frequency of note 0, the top word
                               {0x0A3, 0xAE}, {0x0B3, 0x1E},
                               // the note, keyed off and on
                               {0x0B3, 0x00}, {0x0A3, 0x56}, {0x0B3, 0x31}}));
    EXPECT_EQ(ch(1).event_table.note, kC4);
    EXPECT_EQ(ch(1).event_table.instrument, 1);
    EXPECT_EQ(ch(1).macro_table.note, kC4);
    EXPECT_THAT(PlayRow(), IsEmpty()) << "an empty row changes nothing";
}

TEST_F(RowInterpreter, NoteMapping) {
    const struct {
        uint8_t note;
        std::vector<TRegWrite> writes;
        uint8_t stored_note;
    } cases[] = {
        {0xFF, {{0x0A3, 0x56}, {0x0B3, 0x0D}}, 0x80 | 0x25},  // key-off of the stored note 0x25
        {0x91, {{0x0B3, 0}, {0x0A3, 0x56}, {0x0B3, 0x21}}, 1},
        {0xF1, {{0x0B3, 0}, {0x0A3, 0xAE}, {0x0B3, 0x3E}}, 97},
        {0x80, {{0x0A3, 0x56}, {0x0B3, 0x0D}}, 0x80 | 0x25},
        {0x90, {{0x0A3, 0x56}, {0x0B3, 0x0D}}, 0x80 | 0x25},
        {0xF2, {{0x0A3, 0x56}, {0x0B3, 0x0D}}, 0x80 | 0x25},
        {0xFE, {{0x0A3, 0x56}, {0x0B3, 0x0D}}, 0x80 | 0x25},
        {98, {{0x0A3, 0x56}, {0x0B3, 0x2D}}, 98},  // no pitch: the frequency stays, the note is stored
    };
    for (const auto& c : cases) {
        SongBuilder b = OneTrack();
        b.Cell(0, 1, 0, {0x25, 1, 0, 0, 0, 0}).Cell(0, 1, 1, {c.note, 0, 0, 0, 0, 0});
        Start(b);
        PlayRow();
        EXPECT_THAT(PlayRow(), ElementsAreArray(c.writes)) << std::hex << int(c.note);
        EXPECT_EQ(ch(1).event_table.note, c.stored_note) << std::hex << int(c.note);
    }
}

TEST_F(RowInterpreter, TrackCountLimitsTheChannelsPlayed) {
    const struct {
        uint8_t track_count;
        int last_channel_played;
    } cases[] = {{0, 0}, {4, 4}, {20, 20}, {25, 20}};
    for (const auto& c : cases) {
        SongBuilder b = OneTrack();
        b.Tracks(c.track_count);
        for (int track = 1; track <= 20; ++track) b.Cell(0, track, 0, {kC4, 1, 0, 0, 0, 0});
        Start(b);
        PlayRow();
        for (int n = 1; n <= 20; ++n) {
            EXPECT_EQ(ch(n).event_table.note, n <= c.last_channel_played ? kC4 : 0)
                << "track count " << int(c.track_count) << ", channel " << n;
        }
        if (c.track_count == 0) {
            EXPECT_THAT(rec.writes(), IsEmpty());
        }
        EXPECT_EQ(player->current_row, 1) << "the position moves on whatever the track count";
    }
}

TEST_F(RowInterpreter, Instruments) {
    SongBuilder b = OneTrack();
    b.Cell(0, 1, 1, {0, 1, 0, 0, 0, 0}).Cell(0, 1, 2, {0, 2, 0, 0, 0, 0});
    b.song().instruments[1].reserved = 0;  // instrument 2 stays all zero
    Start(b);
    PlayRow();
    const std::vector<TRegWrite> load = PlayRow();
    EXPECT_THAT(rec.Only({0x0A3, 0x0B3}), IsEmpty()) << "an instrument without a note strikes nothing";
    EXPECT_EQ(load.size(), 13u);
    EXPECT_EQ(ch(1).channel_instrument, 1);

    const std::vector<TRegWrite> empty = PlayRow();
    ASSERT_GE(empty.size(), 9u);
    // An empty instrument silences the channel before it is set.
    EXPECT_THAT(std::vector<TRegWrite>(empty.begin(), empty.begin() + 9),
                ElementsAreArray<TRegWrite>({{0x048, 63}, {0x04B, 63}, {0x0B3, 0}, {0x068, 0xFF}, {0x06B, 0xFF},
                                             {0x088, 0xFF}, {0x08B, 0xFF}, {0x0A3, 0xAE}, {0x0B3, 0x1E}}));
    EXPECT_EQ(ch(1).event_table.instrument, 2);
    EXPECT_EQ(ch(1).channel_reset, 0);
}

TEST_F(RowInterpreter, SwapTablesWithAndWithoutTheKeepMacrosMarker) {
    const struct {
        const char* name;
        TPatternEvent event;
        uint16_t arp_pos_before, vib_pos_before;
        bool legato;
        uint8_t arp_table, vib_table;
        uint16_t arp_pos, vib_pos;
        uint8_t vib_delay;
    } cases[] = {
        {"arpeggio swap keeps running, clamped to the new length",
         {kC4, 0, efSwapArpeggio, 3, efExtended, 0xFF}, 10, 7, true, 3, 0, 4, 7, 0},
        {"arpeggio swap keeps a position inside the new length",
         {kC4, 0, efExtended, 0xFF, efSwapArpeggio, 3}, 3, 7, true, 3, 0, 3, 7, 0},
        {"arpeggio swap without the marker restarts", {kC4, 0, efSwapArpeggio, 3, 0, 0}, 10, 7, false, 3, 0, 0, 0,
         0},
        {"vibrato swap keeps running", {kC4, 0, efSwapVibrato, 3, efExtended, 0xFF}, 10, 9, true, 0, 3, 10, 5, 0},
        {"vibrato swap without the marker restarts with the table's delay", {kC4, 0, 0, 0, efSwapVibrato, 3}, 10,
         9, false, 0, 3, 0, 0, 6},
        {"a swap to table 0 reads an empty table", {kC4, 0, efSwapVibrato, 0, efExtended, 0xFF}, 10, 9, true, 0,
         0, 10, 0, 0},
    };
    for (const auto& c : cases) {
        SongBuilder b = OneTrack();
        b.Arpeggio(3, {.speed = 1, .steps = {0, 4, 7, 12}});
        b.Vibrato(3, {.speed = 1, .delay = 6, .steps = {1, 2, 3, 4, 5}});
        b.Cell(0, 1, 0, {kC4, 1, 0, 0, 0, 0}).Cell(0, 1, 1, c.event);
        Start(b);
        PlayRow();
        ch(1).macro_table.arp_pos = c.arp_pos_before;
        ch(1).macro_table.vib_pos = c.vib_pos_before;
        ch(1).macro_table.arp_count = 2;
        ch(1).macro_table.vib_count = 2;
        ch(1).macro_table.vib_delay = 0;
        const std::vector<TRegWrite> writes = PlayRow();
        const bool keyed_off_first = !writes.empty() && writes.front() == TRegWrite{0x0B3, 0};
        EXPECT_EQ(keyed_off_first, !c.legato) << c.name;
        const TChannelMacro& m = ch(1).macro_table;
        EXPECT_EQ(m.arp_table, c.arp_table) << c.name;
        EXPECT_EQ(m.vib_table, c.vib_table) << c.name;
        EXPECT_EQ(m.arp_pos, c.arp_pos) << c.name;
        EXPECT_EQ(m.vib_pos, c.vib_pos) << c.name;
        EXPECT_EQ(m.vib_delay, c.vib_delay) << c.name;
        EXPECT_EQ(m.note, kC4) << c.name;
    }
}

// The state a row ends depends on the codes of the row's event.
TEST_F(RowInterpreter, EndsTheStatesOfEffectsTheRowDoesNotContinue) {
    SongBuilder b = OneTrack();
    TInstrument detuned = kSimpleInstrument;
    detuned.fine_tune = -1;
    b.Instrument(1, detuned);
    b.Cell(0, 1, 0, {kC4, 1, 0, 0, 0, 0});
    b.Cell(0, 1, 1, {0, 0, efVibrato, 0, efRetrigNote, 0});
    b.Cell(0, 1, 2, {0, 0, efExtraFineArpeggio, 0x37, efTremor, 0x11});
    Start(b);
    InterpretRow();
    for (TColumnState& col : ch(1).columns) {
        col.vibrato_state.position = 9;
        col.tremolo_state.position = 7;
        col.retrig_count = 3;
    }
    InterpretRow();
    EXPECT_EQ(ch(1).columns[0].vibrato_state.position, 9);
    EXPECT_EQ(ch(1).columns[0].tremolo_state.position, 0);
    EXPECT_EQ(ch(1).columns[0].retrig_count, 0);
    EXPECT_EQ(ch(1).columns[1].vibrato_state.position, 0);
    EXPECT_EQ(ch(1).columns[1].retrig_count, 3);

    // Arpeggios in state 2 and tremors in their silent phase, on both columns.
    for (TColumnState& col : ch(1).columns) {
        col.arpeggio_state = TArpeggioState{2, 25, 3, 7};
        col.tremor_state = TTremorState{-2, 0x0A05};
    }
    // Column 1 runs efExtraFineArpeggio and keeps its arpeggio; column 2 ends
    // its arpeggio on the base note 25 (block 2, F-number 342) minus the
    // fine-tune 1, key still on. Column 1 ends its tremor with the saved levels.
    EXPECT_THAT(InterpretRow(), ElementsAreArray<TRegWrite>({{0x0A3, 0x55}, {0x0B3, 0x29}, {0x048, 5}, {0x04B, 10}}));
    EXPECT_EQ(ch(1).columns[1].arpeggio_state.state, 1);
    EXPECT_EQ(ch(1).columns[0].tremor_state.counter, 0);
}

TEST_F(RowInterpreter, RunningWordsAndTheEventsEffects) {
    SongBuilder b = OneTrack();
    b.Cell(0, 1, 0, {kC4, 1, efSetTempo, 60, efSetTempo, 70});
    b.Cell(0, 1, 1, {0, 0, efSetTempo, 80, 0, 0});
    Start(b);
    PlayRow();
    ch(1).columns[0].effect_table = 0x2003;
    ch(1).columns[1].effect_table = 0x1005;
    PlayRow();
    EXPECT_EQ(player->tempo, 80);
    // The code byte ends with the row; the parameter byte stays unless the
    // column of the event is empty.
    EXPECT_EQ(ch(1).columns[0].last_effect, 0x2003);
    EXPECT_EQ(ch(1).columns[0].effect_table, 0x2000);
    EXPECT_EQ(ch(1).columns[1].last_effect, 0x1005);
    EXPECT_EQ(ch(1).columns[1].effect_table, 0x0000);
    // The event keeps the last non-empty contents of each column.
    EXPECT_EQ(ch(1).event_table.effect1, efSetTempo);
    EXPECT_EQ(ch(1).event_table.param1, 80);
    EXPECT_EQ(ch(1).event_table.effect2, efSetTempo);
    EXPECT_EQ(ch(1).event_table.param2, 70);
}

TEST_F(RowInterpreter, LoopTablesAreKeptWhileALoopRequestWaits) {
    for (bool loop_pending : {false, true}) {
        Start(OneTrack());
        player->current_order = 3;
        player->last_order = 2;
        player->pattern_break = loop_pending;
        player->jump_target = TJumpTarget{TJumpKind::PatternLoop, 2};
        ch(2).loop_start_row = 4;
        ch(2).loop_counter[9] = 1;
        player->PlayRow();
        EXPECT_EQ(ch(2).loop_start_row, loop_pending ? 4 : 255);
        EXPECT_EQ(ch(2).loop_counter[9], loop_pending ? 1 : 255);
        EXPECT_EQ(player->last_order, loop_pending ? 2 : 3);
    }
}

TEST_F(RowInterpreter, NoLoopOnEarlierTracks) {
    Start(OneTrack());
    ch(2).loop_counter[5] = 3;
    ch(3).loop_counter[5] = 0;
    EXPECT_TRUE(player->NoLoopOnEarlierTracks(1, 5));
    EXPECT_TRUE(player->NoLoopOnEarlierTracks(2, 5));
    EXPECT_FALSE(player->NoLoopOnEarlierTracks(3, 5));
    EXPECT_FALSE(player->NoLoopOnEarlierTracks(20, 5));
    EXPECT_TRUE(player->NoLoopOnEarlierTracks(20, 6));
    ch(2).loop_counter[5] = 0;
    EXPECT_TRUE(player->NoLoopOnEarlierTracks(20, 5));
}

}  // namespace
}  // namespace a2
