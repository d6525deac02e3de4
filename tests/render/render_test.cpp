// The song renderer: the same frames and register writes as the window's
// conversion run at 44,100 Hz, whatever the chunk sizes; lengths that follow
// the song's tick arithmetic at every rate; the length query against a render.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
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

// A song that ends too near its limit for the fade to follow the last pass
// fades before the limit, and plays on past its end to it: as long as
// measured, ending on silence.
TEST(SongRenderer, FadeThatDoesNotFitAfterThePassEndsAtTheLimit) {
    const std::vector<uint8_t> image = SteadyTone(32).Build();
    const size_t pass = RenderAll(*Open(image, {})).size() / 2;
    a2::TRenderOptions options;
    options.fade_frames = 44100;
    options.frame_limit = pass + options.fade_frames / 2;
    auto song = Open(image, options);
    EXPECT_EQ(song->MeasureOutput().frames, options.frame_limit);
    const std::vector<int16_t> faded = RenderAll(*song);
    ASSERT_EQ(faded.size() / 2, options.frame_limit);
    EXPECT_EQ(faded[faded.size() - 2], 0);
    EXPECT_EQ(faded.back(), 0);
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

// Songs whose tracks sound through every kind of voice: 2-operator
// channels panned left, right and centre, 4-operator pairs in both banks,
// and the five drums of percussion mode.
SongBuilder VoicesSong(bool percussion, uint8_t four_op) {
    SongBuilder song;
    song.Speed(2).PatternLength(32).Tracks(20).FourOpFlags(four_op);
    if (percussion) song.Flag(modbuilder::kPercussionMode);
    a2::TInstrument left = modbuilder::kSimpleInstrument, right = modbuilder::kSimpleInstrument;
    left.panning = 1;
    right.panning = 2;
    song.Instrument(1, modbuilder::kSimpleInstrument).Instrument(2, left).Instrument(3, right).Order({0, 0});
    const char* notes[] = {"C-4", "E-4", "G-4", "B-4", "D-5", "F-3", "A-3", "C-3", "E-5", "G-5"};
    for (int track = 1; track <= 20; ++track)
        for (int row = (track % 4); row < 32; row += 8)
            song.Cell(0, track, row, {Note(notes[(track + row) % 10]), static_cast<uint8_t>(1 + track % 3)});
    return song;
}

struct TStemRender {
    std::vector<int16_t> mix;
    std::vector<float> stems;
    int stem_count = 0;
};

TStemRender RenderWithStems(const std::vector<uint8_t>& image, uint32_t rate = 44100) {
    a2::TRenderOptions options;
    options.stems = true;
    options.rate = rate;
    auto song = Open(image, options);
    TStemRender r;
    r.stem_count = song->StemCount();
    std::vector<int16_t> mix(2 * 4096);
    std::vector<float> stems(2 * 4096 * size_t(r.stem_count));
    for (uint32_t got; (got = song->RenderStems(mix.data(), stems.data(), 4096)) > 0;) {
        r.mix.insert(r.mix.end(), mix.begin(), mix.begin() + 2 * got);
        r.stems.insert(r.stems.end(), stems.begin(), stems.begin() + 2 * size_t(got) * r.stem_count);
    }
    return r;
}

// The stems add up to the mix within one 16-bit step per stem wherever the
// mix does not clip; the mix is the plain render byte for byte.
TEST(SongRenderer, StemsAddUpToTheMix) {
    std::vector<uint8_t> example;
    {
        std::ifstream in(EXAMPLE_MODULE, std::ios::binary);
        example.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const struct {
        const char* name;
        std::vector<uint8_t> image;
        uint32_t rate;
    } cases[] = {
        {"2-operator, panned", VoicesSong(false, 0).Build(), 44100},
        {"4-operator pairs in both banks", VoicesSong(false, 0x3F).Build(), 48000},
        {"percussion mode with pairs", VoicesSong(true, 0x09).Build(), 22050},
        {"the example song", example, 44100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TStemRender r = RenderWithStems(c.image, c.rate);
        a2::TRenderOptions plain_options;
        plain_options.rate = c.rate;
        EXPECT_TRUE(RenderAll(*Open(c.image, plain_options)) == r.mix) << "the mix is the plain render";
        ASSERT_EQ(r.stems.size(), r.mix.size() * size_t(r.stem_count));
        size_t compared = 0;
        double worst = 0;
        std::vector<double> stem_peak(r.stem_count, 0);
        for (size_t i = 0; i < r.mix.size(); ++i) {
            double sum = 0;
            const size_t frame = i / 2, side = i % 2;
            for (int k = 0; k < r.stem_count; ++k) {
                const float v = r.stems[frame * 2 * r.stem_count + 2 * k + side];
                sum += v;
                stem_peak[k] = std::max(stem_peak[k], double{std::fabs(v)});
            }
            if (std::abs(r.mix[i]) >= 32767) continue;  // clipped, or as loud as the mix can be
            worst = std::max(worst, std::fabs(sum * 32768 - r.mix[i]));
            ++compared;
        }
        EXPECT_GT(compared, r.mix.size() * 9 / 10);
        EXPECT_LE(worst, double(r.stem_count)) << "one 16-bit step per stem";
        int sounding = 0;
        for (double peak : stem_peak) sounding += peak > 0.001;
        EXPECT_GE(sounding, 3) << "several tracks have stems that sound";
    }
}

// A track that plays nothing has a silent stem (an idle operator of the chip
// still puts out -1 on half its wave, as the chip does: a step or two); one
// that plays alone has the whole mix in its stem, but for the idle channels'
// steps (within a step per stem, as always).
TEST(SongRenderer, SilentTrackHasASilentStem) {
    SongBuilder song;
    song.Speed(3).PatternLength(16).Tracks(4).Instrument(1, modbuilder::kSimpleInstrument).Order({0});
    song.Cell(0, 3, 0, {Note("C-4"), 1});
    const TStemRender r = RenderWithStems(song.Build());
    ASSERT_EQ(r.stem_count, 4);
    for (int k = 0; k < 4; ++k) {
        double peak = 0, error = 0;
        for (size_t f = 0; f < r.mix.size() / 2; ++f)
            for (int side = 0; side < 2; ++side) {
                const float v = r.stems[f * 8 + 2 * k + side];
                peak = std::max(peak, double{std::fabs(v)});
                error = std::max(error, std::fabs(v * 32768.0 - r.mix[2 * f + side]));
            }
        if (k == 2) {
            EXPECT_LE(error, 4.0) << "track 3 is the whole mix";
            EXPECT_GT(peak, 1000 / 32768.0);
        } else {
            EXPECT_LE(peak, 2 / 32768.0) << "track " << k + 1;
        }
    }
}

// A muted track still plays (the register writes stay), but the mix leaves
// it out: soloing two tracks of separate channels and adding them gives the
// whole mix within a few steps.
TEST(SongRenderer, MutedTracksLeaveTheMixButNotThePlayer) {
    for (const bool percussion : {false, true}) {
        SCOPED_TRACE(percussion ? "percussion mode" : "melodic");
        const std::vector<uint8_t> image = VoicesSong(percussion, 0x01).Build();
        TRecordingLog all_log, muted_log;
        a2::TRenderOptions options;
        options.callback = &LogWrite;
        options.callback_user = &all_log;
        const std::vector<int16_t> all = RenderAll(*Open(image, options));
        const uint32_t first = percussion ? 0x0005A : 0x00016;  // tracks 2 (with its pair), 3, 5 | 2, 4, 5, 7
        std::vector<std::vector<int16_t>> parts;
        for (const uint32_t solo : {first, ~first & 0xFFFFF}) {
            a2::TRenderOptions muted;
            muted.mute_tracks = ~solo & 0xFFFFF;
            muted.callback = &LogWrite;
            muted.callback_user = &muted_log;
            muted_log.writes.clear();
            parts.push_back(RenderAll(*Open(image, muted)));
            EXPECT_TRUE(muted_log.writes == all_log.writes) << "the player plays the muted tracks";
        }
        ASSERT_EQ(parts[0].size(), all.size());
        ASSERT_EQ(parts[1].size(), all.size());
        int worst = 0;
        for (size_t i = 0; i < all.size(); ++i) worst = std::max(worst, std::abs(parts[0][i] + parts[1][i] - all[i]));
        EXPECT_LE(worst, 2);
        EXPECT_FALSE(parts[0] == all) << "the muting is heard";
    }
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
