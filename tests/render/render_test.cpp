// The song renderer: the same frames and register writes as the window's
// conversion run at 44,100 Hz, whatever the chunk sizes; lengths that follow
// the song's tick arithmetic at every rate; the length query against a render.
#include <gtest/gtest.h>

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
    for (const uint32_t rate : {8000u, 11025u, 22050u, 32000u, 44100u, 48000u}) {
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

TEST(SongRenderer, RefusesRatesOutsideItsRange) {
    const std::vector<uint8_t> image = Song(50, 1, 4).Build();
    for (const uint32_t rate : {0u, 7999u, 192001u}) {
        a2::TRenderOptions options;
        options.rate = rate;
        std::unique_ptr<a2::TSongRenderer> song;
        EXPECT_EQ(a2::TSongRenderer::Open(image.data(), image.size(), options, song), a2::TOpenStatus::BadOption);
        EXPECT_EQ(song, nullptr);
    }
}

}  // namespace
}  // namespace brindlecast
