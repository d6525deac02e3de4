// A song made with the module builder, converted by brindlecast-cli as a
// user would run it: the WAV's length against the sequencer's prediction,
// its sound, and the VGM log's writes and their timing against the pacing.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tools/modbuilder/song_builder.h"
#include "tools/songclock/song_clock.h"

namespace brindlecast::e2e {
namespace {

using modbuilder::Note;
using modbuilder::SongBuilder;
using testing::ReadBytes;
using testing::TTempDir;
using testing::WriteBytes;

constexpr int kTempo = 60;
constexpr int kSpeed = 4;
constexpr int kSpeedup = 2;
// A PlayerTick on every second pacing tick, a pacing tick every 44100 / 120 frames.
constexpr uint64_t kFramesPerPlayerTick = kSpeedup * (44100 / (kTempo * kSpeedup));

// The frame before which row `row` of the first order position is played: the
// first PlayerTick comes just before frame 880, and row r is played by call
// (r + 1) x speed.
constexpr uint64_t RowFrame(int row) { return 880 + kFramesPerPlayerTick * ((row + 1) * kSpeed - 1); }

// A note struck on a track, and the chip channel's register offset it must reach.
struct TStrike {
    int track;
    int row;
    const char* note;
    uint8_t instrument;
    uint16_t channel_base;
};

// Percussion mode moves tracks 7-9 to the high bank's channels 6-8 and makes
// tracks 16-20 the rhythm voices of the low bank's channels 6-8.
constexpr TStrike kStrikes[] = {
    {1, 2, "C-4", 1, 0x003},  {10, 2, "C-2", 2, 0x103}, {7, 4, "E-4", 3, 0x106},
    {16, 2, "A-2", 4, 0x006}, {17, 6, "D-4", 5, 0x007}, {12, 8, "G-5", 1, 0x104},
};

SongBuilder PercussionSong() {
    a2::TInstrument lead = modbuilder::kSimpleInstrument;
    a2::TInstrument bass = lead;
    bass.mod_reg20 = 0x02;
    bass.reg_c0 = 0x0C;
    a2::TInstrument organ = lead;
    organ.reg_c0 = 0x01;
    organ.panning = modbuilder::kPanLeft;
    a2::TInstrument kick = lead;
    kick.car_reg60 = 0xF6;
    kick.car_reg80 = 0x08;
    a2::TInstrument snare = lead;
    snare.mod_reg40 = 0x00;

    SongBuilder song;
    song.Tempo(kTempo).Speed(kSpeed).MacroSpeedup(kSpeedup).PatternLength(16).Tracks(20);
    song.Flag(modbuilder::kPercussionMode).Order({0, 1});
    song.Instrument(1, lead).Instrument(2, bass).Instrument(3, organ).Instrument(4, kick).Instrument(5, snare);
    for (const TStrike& s : kStrikes) song.Cell(0, s.track, s.row, {Note(s.note), s.instrument});
    song.Cell(1, 1, 0, {modbuilder::kKeyOff});
    return song;
}

// The A0 and B0 values of a struck note: its frequency word with key-on.
std::pair<uint8_t, uint8_t> KeyedFrequency(const char* note) {
    static constexpr uint16_t kFNumbers[12] = {342, 363, 385, 408, 432, 458, 485, 514, 544, 577, 611, 647};
    const int index = Note(note) - 1;
    const int word = (index / 12) * 1024 + kFNumbers[index % 12];
    return {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(0x20 | word >> 8)};
}

bool IsKeyOn(const TVgmWrite& w) { return (w.reg & 0xFF) >= 0xB0 && (w.reg & 0xFF) <= 0xB8 && (w.value & 0x20); }

TEST(CommandLine, PercussionSongThroughBothBanksIsPacedAsPredicted) {
    TTempDir dir;
    const std::vector<uint8_t> image = PercussionSong().Build();
    WriteBytes(dir / "drums.a2t", image);

    const TProcessResult result =
        RunProgram(BRINDLECAST_CLI, {"--quiet", "--vgm", dir / "drums.vgm", dir / "drums.a2t"}, dir);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<uint8_t> wav = ReadBytes(dir / "drums.wav");
    const TVgmLog vgm = ReadVgm(ReadBytes(dir / "drums.vgm"));
    ASSERT_TRUE(vgm.complete);

    // Length: the sequencer's own prediction, which for two orders of 16 rows
    // ends on the PlayerTick of the 32nd row, call 32 x speed.
    const songclock::TPrediction predicted = songclock::PredictConversion(image);
    ASSERT_TRUE(predicted.ended);
    EXPECT_EQ(predicted.frames, 880 + kFramesPerPlayerTick * (32 * kSpeed - 1));
    ASSERT_EQ(wav.size(), kWavHeaderBytes + kFrameBytes * predicted.frames);
    EXPECT_EQ(testing::Le32(wav, 40), kFrameBytes * predicted.frames);
    EXPECT_EQ(vgm.total_samples, predicted.frames);
    EXPECT_EQ(vgm.samples_waited, predicted.frames);

    // Song start: OPL3 mode, the song's 4-operator flags, rhythm mode.
    auto written_at = [&](uint64_t sample, uint16_t reg) {
        std::vector<uint8_t> values;
        for (const TVgmWrite& w : vgm.writes)
            if (w.sample == sample && w.reg == reg) values.push_back(w.value);
        return values;
    };
    // The stop before the start clears them first.
    EXPECT_EQ(written_at(0, 0x105), (std::vector<uint8_t>{0x00, 0x01}));
    EXPECT_EQ(written_at(0, 0x104), (std::vector<uint8_t>{0x00, 0x00}));
    EXPECT_EQ(written_at(0, 0x0BD), (std::vector<uint8_t>{0x00, 0x20}));

    // Every note reaches its chip channel's frequency registers on its row's frame.
    for (const TStrike& s : kStrikes) {
        SCOPED_TRACE(::testing::Message() << "track " << s.track << " " << s.note);
        const auto [a0, b0] = KeyedFrequency(s.note);
        const std::vector<uint8_t> a0_values = written_at(RowFrame(s.row), 0xA0 + s.channel_base);
        const std::vector<uint8_t> b0_values = written_at(RowFrame(s.row), 0xB0 + s.channel_base);
        EXPECT_NE(std::find(a0_values.begin(), a0_values.end(), a0), a0_values.end());
        ASSERT_FALSE(b0_values.empty());
        EXPECT_EQ(b0_values.back(), b0);
    }

    // The first key-on is the first note's frame exactly. The WAV is quiet up
    // to it (an operator at rest still gives -1 on the negative half of its
    // wave, so the idle chip is at most a few dozen steps from 0) and sounds
    // within a millisecond and a half after it (attack rate 15).
    const auto first_key_on = std::find_if(vgm.writes.begin(), vgm.writes.end(), IsKeyOn);
    ASSERT_NE(first_key_on, vgm.writes.end());
    const uint64_t first_note = RowFrame(2);
    EXPECT_EQ(first_key_on->sample, first_note);
    const std::vector<int16_t> samples = WavSamples(wav);
    const auto first_sound = std::find_if(samples.begin(), samples.end(), [](int16_t s) { return std::abs(s) > 1024; });
    ASSERT_NE(first_sound, samples.end()) << "the WAV is silent";
    const uint64_t first_sound_frame = static_cast<uint64_t>(first_sound - samples.begin()) / 2;
    EXPECT_GE(first_sound_frame, first_note);
    EXPECT_LT(first_sound_frame, first_note + 64);
    EXPECT_TRUE(std::all_of(samples.begin(), samples.begin() + 2 * first_note, [](int16_t s) { return std::abs(s) < 64; }));
}

}  // namespace
}  // namespace brindlecast::e2e
