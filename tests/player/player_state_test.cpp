// Start-up state, the player resets, the chip set-up at song start and the stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/player_helpers.h"
#include "tools/modbuilder/song_builder.h"

namespace a2 {
namespace {

using a2test::TOplRecorder;
using a2test::TRegWrite;
using ::testing::ElementsAreArray;
using ::testing::Each;

// Construction alone must leave a usable, stopped player (status 2) with pattern memory, before a
// module is loaded.
TEST(PlayerState, ModuleInitialisationLeavesTheDefaultSongStopped) {
    auto p = std::make_unique<TPlayer>();
    EXPECT_EQ(p->LoadStatus, 0);
    EXPECT_NE(p->pattern_data, nullptr);
    EXPECT_EQ(p->play_status, 2);
    EXPECT_EQ(p->tempo, 50);
    EXPECT_EQ(p->speed, 6);
    EXPECT_EQ(p->macro_speedup, 1);
    EXPECT_EQ(p->global_volume, 63);
    EXPECT_EQ(p->song.pattern_length, 64);
    EXPECT_EQ(p->song.track_count, 18);
    EXPECT_EQ(p->song.initial_tempo, 50);
    EXPECT_EQ(p->song.initial_speed, 6);
    EXPECT_EQ(p->song.initial_macro_speedup, 1);
    EXPECT_THAT(p->song.order_list, Each(0x80));
    EXPECT_EQ(p->channel_regs[1], 0x003);  // the melodic layout
    // 255 marks a channel that the layout does not have; the melodic layout ends at channel 18.
    EXPECT_EQ(p->channel_regs[19], 255);
    for (int ch = 1; ch <= kChannels; ++ch) {
        const TChannelState& c = p->channels[ch];
        // 255 means unset in these fields. Zero can't serve for that, as row 0 is a real loop
        // start and a counter of 0 is a loop that has run out.
        EXPECT_EQ(c.note_delay, 255);
        EXPECT_EQ(c.note_cut, 255);
        EXPECT_EQ(c.loop_start_row, 255);
        EXPECT_THAT(c.loop_counter, Each(255));
        EXPECT_EQ(c.channel_instrument, 0);
    }
    // The pattern memory is viewed as plain bytes, so the check covers the whole block whatever
    // the layout of its cells.
    const auto* cells = reinterpret_cast<const uint8_t*>(p->pattern_data.get());
    EXPECT_TRUE(std::all_of(cells, cells + kPatternDataBytes, [](uint8_t b) { return b == 0; }));
}

TEST(PlayerState, DefaultSongWritesNoRegistersWhileStopped) {
    TOplRecorder rec;
    auto p = a2test::NewPlayer(rec);
    // A non-zero volume is planted first; without it the final check for 0 would pass even if the
    // reset left the channels alone.
    p->channels[3].fm_volume = 0x1234;
    p->InitDefaultSong();
    p->ResetChannelState();
    EXPECT_TRUE(rec.writes().empty());
    EXPECT_EQ(p->channels[3].fm_volume, 0);
}

// The default song behaves differently while playing (status 0): the player is stopped first, and
// that stop does reach the chip.
TEST(PlayerState, DefaultSongStopsAPlayingPlayer) {
    TOplRecorder rec;
    auto p = a2test::NewPlayer(rec);
    p->play_status = 0;
    p->InitDefaultSong();
    EXPECT_EQ(p->play_status, 2);
    // Guards the step back from end() below. It has to be an ASSERT, because going on with fewer
    // than three writes would form an invalid iterator.
    ASSERT_GE(rec.writes().size(), 3u);
    EXPECT_THAT(std::vector<TRegWrite>(rec.writes().end() - 3, rec.writes().end()),
                ElementsAreArray<TRegWrite>({{0x0BD, 0}, {0x104, 0}, {0x105, 0}}));
}

// The flags pack panning in bits 0-1 and slide type in bits 2-3, leaving bits 4 and 5 for the
// volume and peak locks. So 0x06 is panning 2 with slide type 1, and 0x3D is panning 1, slide type
// 3 and both locks.
TEST(PlayerState, ResetTakesLocksFromTheTracksWhenTheSongSaysSo) {
    const struct {
        const char* name;
        uint8_t volume_from_tracks, pan_from_tracks, peak_from_tracks;
        uint8_t lock_flags;  // of track 3
        uint8_t pan_lock, panning, volslide_type, volume_lock, peak_lock;
    } cases[] = {
        {"pan lock from tracks", 0, 1, 0, 0x06, 1, 2, 1, 0, 0},
        {"no pan lock: panning stays centred, slide type follows", 0, 0, 0, 0x06, 0, 0, 1, 0, 0},
        {"volume and peak lock from tracks", 1, 0, 1, 0x3D, 0, 0, 3, 1, 1},
        {"lock bits ignored without their song flags", 0, 0, 0, 0x3D, 0, 0, 3, 0, 0},
    };
    for (const auto& c : cases) {
        auto p = std::make_unique<TPlayer>();
        p->volume_lock_from_tracks = c.volume_from_tracks;
        p->pan_lock_from_tracks = c.pan_from_tracks;
        p->peak_lock_from_tracks = c.peak_from_tracks;
        // The array counts from 0, so entry 2 belongs to channel 3. The other tracks keep flags of
        // 0.
        p->song.lock_flags[2] = c.lock_flags;
        p->ResetChannelState();
        const TChannelState& ch3 = p->channels[3];
        EXPECT_EQ(ch3.pan_lock, c.pan_lock) << c.name;
        EXPECT_EQ(ch3.panning, c.panning) << c.name;
        EXPECT_EQ(ch3.volslide_type, c.volslide_type) << c.name;
        EXPECT_EQ(ch3.volume_lock, c.volume_lock) << c.name;
        EXPECT_EQ(ch3.peak_lock, c.peak_lock) << c.name;
        // The pan lock itself comes from the song flag and reaches channel 4 too, although that
        // track has no flags set. The slide type stays per track.
        EXPECT_EQ(p->channels[4].pan_lock, c.pan_lock) << c.name << ": every channel";
        EXPECT_EQ(p->channels[4].volslide_type, 0) << c.name;
    }
}

// Checks the whole start sequence in order, since several steps depend on the ones before them.
TEST(PlayerState, InitPlayerSetsTheChipUpForTheSong) {
    TOplRecorder rec;
    auto p = a2test::NewPlayer(rec);
    p->song.four_op_flags = 0x3F;
    p->song_tremolo_depth = 1;
    p->song_vibrato_depth = 1;
    p->percussion_mode = 1;
    // A value other than the default, to show that the set-up returns the global volume to 63.
    p->global_volume = 10;
    p->InitPlayer();

    std::vector<TRegWrite> expected = {{0x001, 0x00}};
    // Key-off for all 18 chip channels, in the melodic layout's order. The seventh is 0x0B6; in
    // the percussion layout channel 7 would be at 0x1B6.
    for (uint16_t reg : {0x0B3, 0x0B0, 0x0B4, 0x0B1, 0x0B5, 0x0B2, 0x0B6, 0x0B7, 0x0B8, 0x1B3, 0x1B0, 0x1B4,
                         0x1B1, 0x1B5, 0x1B2, 0x1B6, 0x1B7, 0x1B8}) {
        expected.push_back({reg, 0});
    }
    // The low bank's sustain and release registers. Two loops are needed because 0x8E and 0x8F are
    // left out.
    for (uint16_t reg = 0x80; reg <= 0x8D; ++reg) expected.push_back({reg, 0xFF});
    for (uint16_t reg = 0x90; reg <= 0x95; ++reg) expected.push_back({reg, 0xFF});
    // Register 0x105 turns on the OPL3 features, so it precedes the four-operator selection in
    // 0x104. The key-offs of channels 17 and 18 go to the high bank, so they are sent before the
    // percussion layout moves those channels to offsets 0x007 and 0x008.
    expected.insert(expected.end(), {{0x001, 0x20}, {0x008, 0x40}, {0x105, 0x01}, {0x104, 0x3F},
                                     {0x1A7, 0}, {0x1B7, 0}, {0x1A8, 0}, {0x1B8, 0},  // key-off of 17 and 18
                                     {0x0BD, 0xE0}});
    EXPECT_THAT(rec.writes(), ElementsAreArray(expected));
    // Tremolo depth 0x80, vibrato depth 0x40 and percussion mode 0x20 add up to 0xE0.
    EXPECT_EQ(p->depth_rhythm_value, 0xE0);
    EXPECT_EQ(p->global_volume, 63);
    EXPECT_EQ(p->channel_regs[7], 0x106);  // percussion layout installed
    for (int ch = 1; ch <= kChannels; ++ch) {
        // Without a loaded instrument, each channel starts with the instrument of its own number.
        EXPECT_EQ(p->channels[ch].channel_instrument, ch);
        // Only the first column starts in arpeggio state 1. The second column's 0 has an audible
        // effect: the first row played moves the channel to the frequency of note 0.
        EXPECT_EQ(p->channels[ch].columns[0].arpeggio_state.state, 1);
        EXPECT_EQ(p->channels[ch].columns[1].arpeggio_state.state, 0);
        EXPECT_EQ(p->channels[ch].event_table.note, 0);  // the key-off marks are reset again
    }
}

// The playing position, tempo, speed and volume are set to values that a stop must replace. The
// song's own tempo and speed differ from the defaults 50 and 6, which shows where the new values
// come from.
TEST(PlayerState, StopSilencesEveryChannelThenClearsTheSongRegisters) {
    TOplRecorder rec;
    auto p = a2test::NewPlayer(rec);
    p->play_status = 0;
    p->current_order = 5;
    p->current_row = 9;
    p->tempo = 99;
    p->speed = 2;
    p->song.initial_tempo = 70;
    p->song.initial_speed = 4;
    p->global_volume = 3;
    // The key is down here. The first channel reset must send this word with bit 0x2000 cleared,
    // 0x0287, seen below as 0x87 and 0x02.
    p->channels[1].freq_table = 0x2287;
    p->channels[2].event_table.instrument = 7;
    p->StopPlaying();

    const auto& w = rec.writes();
    // 20 * 9 + 3 = 183. Channels 19 and 20 are counted although the melodic layout lacks them,
    // because their resets write too. The size is asserted first because the ranges and w[9] below
    // rely on it.
    ASSERT_EQ(w.size(), 20u * 9 + 3);  // nine writes per channel reset, then three
    EXPECT_THAT(std::vector<TRegWrite>(w.begin(), w.begin() + 9),
                ElementsAreArray<TRegWrite>({{0x048, 63}, {0x04B, 63}, {0x0B3, 0}, {0x068, 0xFF}, {0x06B, 0xFF},
                                             {0x088, 0xFF}, {0x08B, 0xFF}, {0x0A3, 0x87}, {0x0B3, 0x02}}));
    EXPECT_EQ(w[9], (TRegWrite{0x040, 63}));  // channel 2 comes next
    EXPECT_THAT(std::vector<TRegWrite>(w.end() - 3, w.end()),
                ElementsAreArray<TRegWrite>({{0x0BD, 0}, {0x104, 0}, {0x105, 0}}));
    EXPECT_EQ(p->play_status, 2);
    EXPECT_EQ(p->current_order, 0);
    EXPECT_EQ(p->current_row, 0);
    EXPECT_EQ(p->tempo, 70);
    EXPECT_EQ(p->speed, 4);
    EXPECT_EQ(p->global_volume, 63);
    // The channel reset alone would leave 0x0287 here, so the zero also comes from the state reset
    // that follows.
    EXPECT_EQ(p->channels[1].freq_table, 0);
    EXPECT_EQ(p->channels[2].event_table.instrument, 0);
    EXPECT_EQ(p->channels[2].channel_reset, 0);  // the state reset follows the channel resets
}

TEST(PlayerState, ExitStopsAndReleasesThePatternMemory) {
    TOplRecorder rec;
    auto p = a2test::NewPlayer(rec);
    p->PlayerExit();
    EXPECT_EQ(p->pattern_data, nullptr);
    // The zero in 0x105 is the last write of a stop, so it shows that the exit goes through the
    // stop before it frees the memory.
    EXPECT_EQ(rec.Last(0x105), 0);
    p->InitDefaultSong();  // without pattern memory there is nothing to clear
    EXPECT_EQ(p->pattern_data, nullptr);
}

TEST(PlayerState, StartPlaying) {
    using modbuilder::Jump;
    using modbuilder::SongBuilder;
    SongBuilder song;
    // Tempo, speed and macro speed-up all differ from the defaults, so each case shows which of
    // them were taken over.
    song.Tempo(70).Speed(3).MacroSpeedup(2).Order({4, Jump(0)});
    SongBuilder no_playable_position = song;
    // Position 0 now jumps to itself and position 1 jumps to position 0, so following the jumps
    // from the start never reaches a pattern.
    no_playable_position.OrderAt(0, Jump(0));
    std::vector<uint8_t> truncated = song.Build();
    // Cut to 100 bytes, the image no longer holds a complete module and the load reports -1.
    truncated.resize(100);
    const struct {
        const char* name;
        std::vector<uint8_t> image;
        int32_t load_status;
        uint8_t play_status, tempo, speed;
        uint16_t macro_speedup;
    } cases[] = {
        {"a song starts at its first position", song.Build(), 0, 0, 70, 3, 2},
        {"without a playable position the player stays stopped", no_playable_position.Build(), 0, 2, 70, 3, 1},
        {"a broken module leaves the player stopped", truncated, -1, 2, 50, 6, 1},
    };
    for (const auto& c : cases) {
        TOplRecorder rec;
        auto p = a2test::NewPlayer(rec);
        EXPECT_EQ(a2test::StartSong(*p, c.image), c.load_status) << c.name;
        EXPECT_EQ(p->play_status, c.play_status) << c.name;
        EXPECT_EQ(p->tempo, c.tempo) << c.name;
        EXPECT_EQ(p->speed, c.speed) << c.name;
        // Unlike tempo and speed, the macro speed-up is taken over only when playing really
        // starts: with no playable position it stays at 1 while tempo and speed are already 70 and
        // 3.
        EXPECT_EQ(p->macro_speedup, c.macro_speedup) << c.name;
        EXPECT_EQ(p->current_order, 0) << c.name;
        EXPECT_EQ(p->current_row, 0) << c.name;
        // Pattern 4 is the first entry of the order list; a player that did not start stays at
        // pattern 0.
        EXPECT_EQ(p->current_pattern, c.play_status == 0 ? 4 : 0) << c.name;
    }
}

TEST(PlayerState, SongFlagsReachTheChipAtTheStart) {
    modbuilder::SongBuilder song;
    song.Order({0}).FourOpFlags(0x05);
    song.Flag(modbuilder::kTremoloDepth).Flag(modbuilder::kVibratoDepth).Flag(modbuilder::kPercussionMode);
    TOplRecorder rec;
    auto p = a2test::NewPlayer(rec);
    ASSERT_EQ(a2test::StartSong(*p, song.Build()), 0);
    // The two leading zeros match the closing writes of a stop. The song's values have to come
    // after them, or the four-operator flags and the depth bits would be lost.
    EXPECT_THAT(rec.Only({0x0BD, 0x104}),
                ElementsAreArray<TRegWrite>({{0x0BD, 0}, {0x104, 0}, {0x104, 0x05}, {0x0BD, 0xE0}}));
    // Channel 16 on chip channel 6 and channel 17 on operator 0x14 belong to the percussion
    // layout, so the song's flag also selected the channel map.
    EXPECT_EQ(p->channel_regs[16], 0x006);
    EXPECT_EQ(p->modulator_regs[17], 0x014);
}

}  // namespace
}  // namespace a2
