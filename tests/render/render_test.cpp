// The song renderer: the same frames and register writes as the window's
// conversion run at 44,100 Hz, whatever the chunk sizes; lengths that follow
// the song's tick arithmetic at every rate; the length query against a render.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "A2replay/render/song_renderer.h"
#include "Unit1/conversion_run.h"
#include "Unit1/program_modules.h"
#include "tests/run/run_support.h"
#include "tools/modbuilder/song_builder.h"

namespace brindlecast {
namespace {

using modbuilder::Jump;
using modbuilder::Note;
using modbuilder::SongBuilder;
using testing::ReadBytes;
using testing::TFakeWindow;
using testing::TRecordingLog;
using testing::TTempDir;
using testing::WriteBytes;

// A song of `rows` rows per pattern with a note on every row of track 1.
SongBuilder Song(int tempo, int speed, int rows, const std::vector<uint8_t>& order = {0}, uint16_t speedup = 1) {
    SongBuilder song;
    song.Tempo(static_cast<uint8_t>(tempo)).Speed(static_cast<uint8_t>(speed)).PatternLength(static_cast<uint16_t>(rows));
    song.MacroSpeedup(speedup).Tracks(1).Instrument(1, modbuilder::kSimpleInstrument);
    for (size_t i = 0; i < order.size(); ++i) song.OrderAt(static_cast<int>(i), order[i]);
    for (int row = 0; row < rows; ++row) song.Cell(0, 1, row, {Note(row % 2 ? "C-4" : "G-4"), 1});
    return song;
}

std::unique_ptr<a2::TSongRenderer> Open(const std::vector<uint8_t>& image, const a2::TRenderOptions& options) {
    std::unique_ptr<a2::TSongRenderer> song;
    EXPECT_EQ(a2::TSongRenderer::Open(image.data(), image.size(), options, song), a2::TOpenStatus::Ok);
    return song;
}

void LogWrite(void* user, uint64_t frame, uint16_t reg, uint8_t value) {
    static_cast<TRecordingLog*>(user)->Write(frame, reg, value);
}

// The conversion run's WAV frames and register log for `image`, from a fresh
// player and chip as at the window's first conversion.
struct TRunResult {
    std::vector<int16_t> frames;
    TRecordingLog log;
};

TRunResult ConvertByTheRun(const std::vector<uint8_t>& image, uint64_t frame_limit) {
    TTempDir dir;
    WriteBytes(dir / "song.a2t", image);
    TProgramModules modules;
    auto run = std::make_unique<TConversionRun>(*modules.player, modules.ChipHandle);
    TRunResult result;
    run->register_log = &result.log;
    run->frame_limit = frame_limit;
    TFakeWindow window(dir / "song.a2t", dir / "song.wav");
    EXPECT_TRUE(WavComplete(run->Run(window)));
    const std::vector<uint8_t> wav = ReadBytes(dir / "song.wav");
    for (size_t at = kWavHeaderBytes; at + 1 < wav.size(); at += 2)
        result.frames.push_back(static_cast<int16_t>(wav[at] | wav[at + 1] << 8));
    return result;
}

TEST(SongRenderer, RendersWhatTheConversionRunWrites) {
    const struct {
        const char* name;
        SongBuilder song;
        uint64_t frame_limit;
    } cases[] = {
        {"speed 3, two orders", Song(50, 3, 16, {0, 0}), kWavFrameLimit},
        {"tempo 18 and speed-up 3", Song(18, 2, 8, {0}, 3), kWavFrameLimit},
        {"a tick on every frame", Song(255, 4, 4, {0}, 255), kWavFrameLimit},
        {"tempo 0", Song(0, 1, 2), kWavFrameLimit},
        {"ends on a pass boundary", Song(29, 1, 216), kWavFrameLimit},
        {"row falls back before the marker", Song(60, 2, 8, {0, 0, Jump(1)}), kWavFrameLimit},
        {"cut at a limit inside a pass", Song(50, 6, 64, {0, 0, 0}), 100001},
        {"cut at a limit on a pass boundary", Song(50, 6, 64, {0, 0, 0}), 2 * 65536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> image = c.song.Build();
        const TRunResult expected = ConvertByTheRun(image, c.frame_limit);
        for (const uint32_t chunk : {1u, 881u, 65536u, 1u << 22}) {
            SCOPED_TRACE("chunks of " + std::to_string(chunk));
            TRecordingLog log;
            a2::TRenderOptions options;
            options.frame_limit = c.frame_limit;
            options.callback = &LogWrite;
            options.callback_user = &log;
            auto song = Open(image, options);
            std::vector<int16_t> frames;
            std::vector<int16_t> buffer(2 * size_t{chunk});
            for (uint32_t got; (got = song->Render(buffer.data(), chunk)) > 0;)
                frames.insert(frames.end(), buffer.begin(), buffer.begin() + 2 * got);
            EXPECT_TRUE(song->Ended());
            EXPECT_EQ(song->EndedAtLimit(), frames.size() / 2 == c.frame_limit);
            ASSERT_EQ(frames.size(), expected.frames.size());
            EXPECT_TRUE(frames == expected.frames);
            EXPECT_TRUE(log.writes == expected.log.writes) << log.writes.size() << " writes, the run logged "
                                                            << expected.log.writes.size();
            EXPECT_EQ(song->MeasureLength().frames, frames.size() / 2);
        }
    }
}

// At R frames per second and tempo 50 the pacing ticks come R / 50 frames
// apart, the first one two frames early; a song of four rows at speed 1
// comes back to its start on the fourth PlayerTick, before whose frame the
// output ends.
TEST(SongRenderer, LengthFollowsTheTickArithmeticAtEveryRate) {
    const std::vector<uint8_t> image = Song(50, 1, 4).Build();
    for (const uint32_t rate : {8000u, 11025u, 22050u, 32000u, 44100u, 44101u, 48000u, 96000u, 192000u}) {
        SCOPED_TRACE(rate);
        a2::TRenderOptions options;
        options.rate = rate;
        std::unique_ptr<a2::TSongRenderer> song;
        ASSERT_EQ(a2::TSongRenderer::Open(image.data(), image.size(), options, song), a2::TOpenStatus::Ok);
        const uint64_t per_tick = rate / 50;
        const uint64_t expected = (per_tick - 2) + 3 * per_tick;
        const a2::TSongLength length = song->MeasureLength();
        EXPECT_TRUE(length.ends);
        EXPECT_EQ(length.frames, expected);
        std::vector<float> buffer(2 * 4096);
        uint64_t rendered = 0;
        for (uint32_t got; (got = song->Render(buffer.data(), 4096)) > 0;) rendered += got;
        EXPECT_EQ(rendered, expected);
    }
}

// Renders the whole song; the frames, interleaved.
template <typename Sample = int16_t>
std::vector<Sample> RenderAll(a2::TSongRenderer& song) {
    std::vector<Sample> frames;
    std::vector<Sample> buffer(2 * 4096);
    for (uint32_t got; (got = song.Render(buffer.data(), 4096)) > 0;)
        frames.insert(frames.end(), buffer.begin(), buffer.begin() + 2 * got);
    return frames;
}

// A held note on a sustaining instrument: a steady tone for as long as the song lasts.
SongBuilder SteadyTone(int rows, const std::vector<uint8_t>& order = {0}) {
    a2::TInstrument held = modbuilder::kSimpleInstrument;
    held.mod_reg20 = held.car_reg20 = 0x21;
    held.mod_reg60 = held.car_reg60 = 0xF0;
    held.mod_reg80 = held.car_reg80 = 0x00;
    SongBuilder song;
    song.Speed(6).PatternLength(static_cast<uint16_t>(rows)).Tracks(1).Instrument(1, held).Cell(0, 1, 0, {Note("A-4"), 1});
    for (size_t i = 0; i < order.size(); ++i) song.OrderAt(static_cast<int>(i), order[i]);
    return song;
}

// Each pass ends where a single pass ends, and the next goes on as the song
// plays on: the same frames and register writes as a render that keeps
// playing, cut where the passes end.
TEST(SongRenderer, PassesGoOnAsTheSongPlaysOn) {
    const std::vector<uint8_t> image = Song(60, 2, 16, {0, 0}).Build();
    auto one = Open(image, {});
    const a2::TSongLength one_pass = one->MeasureLength();
    const std::vector<int16_t> first = RenderAll(*one);
    for (const uint32_t passes : {2u, 3u}) {
        SCOPED_TRACE(std::to_string(passes) + " passes");
        TRecordingLog log, kept_playing_log;
        a2::TRenderOptions options;
        options.passes = passes;
        options.callback = &LogWrite;
        options.callback_user = &log;
        auto song = Open(image, options);
        const a2::TSongLength length = song->MeasureLength(passes);
        EXPECT_TRUE(length.ends);
        EXPECT_EQ(song->MeasureOutput().frames, length.frames);
        EXPECT_GT(length.frames, (passes - 1) * one_pass.frames);
        const std::vector<int16_t> frames = RenderAll(*song);
        ASSERT_EQ(frames.size(), 2 * length.frames);
        EXPECT_TRUE(std::equal(first.begin(), first.end(), frames.begin())) << "the first pass as a single pass";

        a2::TRenderOptions on;
        on.passes = 1000;
        on.frame_limit = length.frames;
        on.callback = &LogWrite;
        on.callback_user = &kept_playing_log;
        auto playing_on = Open(image, on);
        EXPECT_TRUE(RenderAll(*playing_on) == frames);
        EXPECT_TRUE(log.writes == kept_playing_log.writes);
        EXPECT_FALSE(song->EndedAtLimit());
    }
}

// RMS of each 50 ms of a stereo stretch.
std::vector<double> RmsPer50Ms(const std::vector<int16_t>& frames, size_t first_frame, size_t count, uint32_t rate) {
    const size_t window = rate / 20;
    std::vector<double> levels;
    for (size_t at = first_frame; at + window <= first_frame + count; at += window) {
        double sum = 0;
        for (size_t i = 2 * at; i < 2 * (at + window); ++i) sum += static_cast<double>(frames[i]) * frames[i];
        levels.push_back(std::sqrt(sum / (2.0 * window)));
    }
    return levels;
}

TEST(SongRenderer, FadeFollowsTheLastPassAndEndsOnSilence) {
    const std::vector<uint8_t> image = SteadyTone(32).Build();
    const std::vector<int16_t> plain = RenderAll(*Open(image, {}));
    const size_t pass = plain.size() / 2;
    a2::TRenderOptions options;
    options.fade_frames = 2 * 44100;
    auto song = Open(image, options);
    EXPECT_EQ(song->MeasureOutput().frames, pass + options.fade_frames);
    const std::vector<int16_t> faded = RenderAll(*song);
    ASSERT_EQ(faded.size() / 2, pass + options.fade_frames);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), faded.begin())) << "the frames before the fade are untouched";
    const std::vector<double> levels = RmsPer50Ms(faded, pass, options.fade_frames, 44100);
    ASSERT_EQ(levels.size(), 40u);
    EXPECT_GT(levels.front(), 1000.0) << "the tone is still sounding";
    for (size_t i = 1; i < levels.size(); ++i) EXPECT_LT(levels[i], levels[i - 1]) << "50 ms window " << i;
    EXPECT_EQ(faded[faded.size() - 2], 0);
    EXPECT_EQ(faded.back(), 0);
    EXPECT_FALSE(song->EndedAtLimit());
}

// A song that never ends fades over the last stretch before its limit.
TEST(SongRenderer, EndlessSongFadesBeforeItsLimit) {
    const std::vector<uint8_t> image = SteadyTone(1).Build();
    a2::TRenderOptions cut;
    cut.frame_limit = 3 * 22050;
    cut.rate = 22050;
    const std::vector<float> plain = RenderAll<float>(*Open(image, cut));
    ASSERT_EQ(plain.size() / 2, cut.frame_limit);
    a2::TRenderOptions options = cut;
    options.fade_frames = 22050;
    auto song = Open(image, options);
    EXPECT_FALSE(song->MeasureOutput().ends);
    const std::vector<float> faded = RenderAll<float>(*song);
    ASSERT_EQ(faded.size(), plain.size());
    const size_t fade_start = cut.frame_limit - options.fade_frames;
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 2 * fade_start, faded.begin()));
    // Half way through the raised cosine the level is half.
    const size_t middle = 2 * (fade_start + options.fade_frames / 2 - 1);
    EXPECT_NEAR(faded[middle], 0.5f * plain[middle], 1e-4f + 0.01f * std::fabs(plain[middle]));
    EXPECT_EQ(faded.back(), 0.0f);
    EXPECT_TRUE(song->EndedAtLimit());
}

TEST(SongRenderer, RefusesOptionsOutsideTheirRange) {
    const std::vector<uint8_t> image = Song(50, 1, 4).Build();
    const struct {
        uint32_t rate, passes;
        uint64_t fade;
    } cases[] = {{0, 1, 0}, {7999, 1, 0}, {192001, 1, 0}, {44100, 0, 0}, {44100, 1, a2::kMaxFadeFrames + 1}};
    for (const auto& c : cases) {
        a2::TRenderOptions options;
        options.rate = c.rate;
        options.passes = c.passes;
        options.fade_frames = c.fade;
        std::unique_ptr<a2::TSongRenderer> song;
        EXPECT_EQ(a2::TSongRenderer::Open(image.data(), image.size(), options, song), a2::TOpenStatus::BadOption);
        EXPECT_EQ(song, nullptr);
    }
}

}  // namespace
}  // namespace brindlecast
