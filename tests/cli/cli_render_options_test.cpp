// brindlecast-cli's render options as a user runs them: loops and fade, rates
// and sample formats (WAV and FLAC), song facts as text and JSON, parallel
// batches, standard output, and every bad value refused before anything is
// written.
#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "A2replay/render/song_renderer.h"
#include "Unit1/wav_format.h"
#include "tests/cli/cli_fixture.h"
#include "tests/run/run_support.h"
#include "tests/support/process_vgm.h"
#include "tools/modbuilder/song_builder.h"

namespace brindlecast {
namespace {

using modbuilder::Note;
using modbuilder::SongBuilder;
using testing::Le32;
using testing::ReadBytes;
using testing::RunProgram;
using testing::TProcessResult;
using testing::WriteBytes;

// A held note on a sustaining instrument: one steady tone for the song.
SongBuilder SteadyTone(int rows = 32) {
    // The helper starts from the shared simple instrument and replaces just the registers that
    // shape the envelope, level and multiplier, so any other field stays as kSimpleInstrument has
    // it.
    a2::TInstrument held = modbuilder::kSimpleInstrument;
    // On OPL chips 0x20 is the bit that holds the envelope at its sustain level while the key is
    // down, and the low digit 1 plays the note at its own pitch. Without the hold the tone would
    // die away and leave later stretches silent.
    held.mod_reg20 = held.car_reg20 = 0x21;
    held.mod_reg40 = 0x3F;  // the modulator silent: a pure sine from the carrier
    // Attack 15 is the fastest and decay 0 never falls, so the level is constant from the start.
    held.mod_reg60 = held.car_reg60 = 0xF0;
    // In the upper digit 0 is the loudest sustain level, so holding the note costs no volume.
    held.mod_reg80 = held.car_reg80 = 0x00;
    SongBuilder song;
    song.Speed(6).PatternLength(static_cast<uint16_t>(rows)).Tracks(1).Instrument(1, held).Order({0});
    // The one note of the song: no key-off follows it, so it is still sounding when the pass ends.
    song.Cell(0, 1, 0, {Note("A-4"), 1});
    return song;
}

// A livelier song on three tracks, two passes of two orders.
SongBuilder Tune() {
    SongBuilder song;
    // 2 orders of 16 rows at speed 3 make 96 ticks a pass, which keeps the many conversions in
    // these tests short.
    song.Speed(3).PatternLength(16).Tracks(3).Instrument(1, modbuilder::kSimpleInstrument).Order({0, 1});
    song.Row(0, 0, {{Note("C-4"), 1}, {Note("E-4"), 1}, {Note("G-4"), 1}});
    // Just two cells are given for three tracks, so the third track gets no new event here and
    // goes on from its G-4.
    song.Row(0, 8, {{modbuilder::kKeyOff}, {Note("F-4"), 1}});
    song.Row(1, 0, {{Note("A-3"), 1}, {modbuilder::kKeyOff}, {Note("C-5"), 1}});
    return song;
}

// The samples of a WAV file the command line wrote, as floats where 1.0 is
// full scale, with its format fields.
struct TWav {
    uint16_t tag = 0, bits = 0;
    uint32_t rate = 0;
    std::vector<double> samples;
};

// Reads the format fields at their fixed places, which requires "fmt " to be the first chunk, then
// walks the chunks to the samples. A file shorter than the 44-byte header gives an empty TWav, so
// the callers' checks on rate or sample count fail instead of the read running past the end.
TWav ReadWav(const std::vector<uint8_t>& bytes) {
    TWav wav;
    if (bytes.size() < 44) return wav;
    wav.tag = static_cast<uint16_t>(bytes[20] | bytes[21] << 8);
    wav.rate = Le32(bytes, 24);
    wav.bits = static_cast<uint16_t>(bytes[34] | bytes[35] << 8);
    // The first chunk starts after the 12 bytes of "RIFF", size and "WAVE".
    size_t at = 12;
    uint16_t sub_format = wav.tag;
    while (at + 8 <= bytes.size() && std::memcmp(&bytes[at], "data", 4) != 0) {
        // A 40-byte "fmt " chunk is the extensible form, whose tag says nothing about the sample
        // type. The real code opens the sub-format field, 8 bytes of chunk header plus 24 of data
        // further on: 1 for integers, 3 for floats.
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && Le32(bytes, at + 4) == 40) sub_format = bytes[at + 32];
        // Steps over the chunk's header and its data. With a 16-byte "fmt " chunk, 12 + 8 + 16 =
        // 36, where "data" stands in a plain header, and its samples then begin at 44.
        at += 8 + Le32(bytes, at + 4);
    }
    // If no "data" chunk was found, this moves past the end of the file and the loop below adds
    // nothing.
    at += 8;
    // Samples run to the end of the file, not to the size in the chunk header. A last sample that
    // is cut short is left out.
    for (; at + wav.bits / 8 <= bytes.size(); at += wav.bits / 8) {
        if (wav.bits == 16) {
            // The cast restores the sign: bytes 00 80 become -32768, which is -1.0.
            wav.samples.push_back(static_cast<int16_t>(bytes[at] | bytes[at + 1] << 8) / 32768.0);
        } else if (wav.bits == 24) {
            // Shifting up by 8 puts the sample's sign bit on top of the 32-bit integer, and
            // shifting back copies it down. FF FF FF becomes 0xFFFFFF00 and then -1, where without
            // the shifts it would read as 16777215.
            const int32_t v = (bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16) << 8 >> 8;
            wav.samples.push_back(v / 8388608.0);
        } else if (sub_format == 3) {
            // Copied bytewise because the sample may lie at any address and a cast pointer could
            // be misaligned.
            float f;
            std::memcpy(&f, &bytes[at], 4);
            wav.samples.push_back(f);
        }
    }
    return wav;
}

// Adds to the shared command-line fixture a second source for the length: the library is asked
// directly, so a test can hold the program's output against it.
class CliRenderOptionsTest : public testing::TCliFixture {
protected:
    // The length of `passes` passes as the library predicts it.
    static uint64_t PredictedFrames(const SongBuilder& song, uint32_t passes, uint32_t rate = 44100) {
        // Declared before the renderer, so the image is destroyed after it and is there for as
        // long as the renderer lives.
        const std::vector<uint8_t> image = song.Build();
        std::unique_ptr<a2::TSongRenderer> renderer;
        a2::TRenderOptions options;
        options.rate = rate;
        // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and so
        // cannot stand in a function that returns one.
        EXPECT_EQ(a2::TSongRenderer::Open(image.data(), image.size(), options, renderer), a2::TOpenStatus::Ok);
        return renderer->MeasureLength(passes).frames;
    }
};

TEST_F(CliRenderOptionsTest, BadValuesAreUsageErrorsAndWriteNothing) {
    // The song itself is good, so a refusal can come only from the arguments.
    const std::string module = Module("a.a2t", Tune());
    // Many values sit just past a limit (7999 and 192001 for the rate, 1001 loops, 257 jobs).
    // Others are well formed but make no sense together: muting tracks 1-20 or soloing and muting
    // track 2 leaves nothing to play, --json comes without --info, and f32 is asked of a .flac
    // name. Values are given both as a separate argument and after "=", since both forms must be
    // checked. A new option should add its cases here.
    const std::vector<std::vector<std::string>> cases = {
        {"--rate", "0", module},
        {"--rate", "7999", module},
        {"--rate=192001", module},
        {"--rate", "44.1k", module},
        {"--loops", "0", module},
        {"--loops", "1001", module},
        {"--loops", "-1", module},
        {"--fade", "-1", module},
        {"--fade", "3601", module},
        {"--fade", "1.2345", module},
        {"--fade", "x", module},
        {"--format", "mp3", module},
        {"--format", "S16", module},
        {"--mute", "0", module},
        {"--mute", "21", module},
        {"--mute", "x", module},
        {"--mute", "3-1", module},
        {"--mute", "1,,2", module},
        {"--solo", "", module},
        {"--mute", "1-20", module},
        {"--solo", "2", "--mute", "2", module},
        {"-j", "0", module},
        {"--jobs=257", module},
        {"--json", module},
        {"--info", "-o", dir.path().string(), module},
        {"--format", "f32", module, dir / "a.flac"},
        {"--rate"},
    };
    for (const auto& args : cases) {
        // Names the argument list in a failure, as all cases share the checks below.
        SCOPED_TRACE(::testing::PrintToString(args));
        const TProcessResult result = Cli(args);
        // Status 2 is for usage errors. A file that fails during the work gives 1, as the later
        // tests expect.
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find("Try 'brindlecast-cli --help'"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
        // The folder is not emptied between cases, so once a file has been written every later
        // case fails too: look at the first failure.
        EXPECT_FALSE(std::filesystem::exists(dir / "a.wav"));
        EXPECT_FALSE(std::filesystem::exists(dir / "a.flac"));
    }
}

TEST_F(CliRenderOptionsTest, HelpListsEveryOptionWithItsDefaultAndVersionSaysWhichOne) {
    const std::string help = Cli({"--help"}).out;
    // Each part is looked for anywhere in the text, so order and layout are free. "[s16" and "[one
    // per" are left open because more words may follow inside the bracket.
    for (const char* part : {"--rate HZ", "[44100]", "--format FORMAT", "[s16", "--loops N", "[1]", "--fade SECONDS",
                             "raised cosine", "[0: no fade]", "--mute LIST", "--solo LIST", "--info", "--json",
                             "-j, --jobs N", "[one per", "-V, --version", "\"-\": standard output"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
    const TProcessResult version = Cli({"--version"});
    EXPECT_EQ(version.status, 0);
    // The whole output is compared, line end included. A new version number must be changed here
    // and in the ENCODER comment that the FLAC test expects.
    EXPECT_EQ(version.out, "brindlecast-cli 1.0.0\n");
}

// Two passes: the first is the single pass, the second the song playing on;
// the length is both passes as the library predicts them.
TEST_F(CliRenderOptionsTest, LoopsPlayTheSongOnAsManyTimes) {
    const SongBuilder song = Tune();
    const std::string module = Module("tune.a2t", song);
    ASSERT_EQ(Cli({module, dir / "one.wav"}).status, 0);
    const TProcessResult result = Cli({"--loops", "2", module, dir / "two.wav"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<uint8_t> one = ReadBytes(dir / "one.wav");
    const std::vector<uint8_t> two = ReadBytes(dir / "two.wav");
    // Header bytes are taken off and the rest divided by the size of a stereo frame, the
    // conversion from file size to length used throughout these tests.
    EXPECT_EQ((two.size() - kWavHeaderBytes) / kFrameBytes, PredictedFrames(song, 2));
    // A floor that does not lean on the library's prediction: 4 * 44100 = 176,400 bytes is one
    // second of 16-bit stereo, so the second pass may be at most about that much shorter than the
    // first.
    EXPECT_GT(two.size(), 2 * one.size() - 2 * kWavHeaderBytes - 4 * 44100);
    // Headers are skipped since their sizes differ. This form of std::equal reads as many bytes
    // from the second file as the first one has, so the longer file must be the second.
    EXPECT_TRUE(std::equal(one.begin() + kWavHeaderBytes, one.end(), two.begin() + kWavHeaderBytes));
    // Offset 40 is the size field of the data chunk in a 44-byte header.
    EXPECT_EQ(Le32(two, 40), two.size() - kWavHeaderBytes);
}

TEST_F(CliRenderOptionsTest, FadeFollowsThePassAndEndsOnAZeroSample) {
    // The tone is held to the end of the pass, so there is sound for the fade to take down.
    const SongBuilder song = SteadyTone();
    const std::string module = Module("tone.a2t", song);
    ASSERT_EQ(Cli({module, dir / "plain.wav"}).status, 0);
    const TProcessResult result = Cli({"--fade", "1.5", module, dir / "faded.wav"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<uint8_t> plain = ReadBytes(dir / "plain.wav");
    const std::vector<uint8_t> faded = ReadBytes(dir / "faded.wav");
    // 1.5 s * 44,100 Hz = 66,150 frames, added after the pass and not cut out of it.
    ASSERT_EQ((faded.size() - kWavHeaderBytes) / kFrameBytes, PredictedFrames(song, 1) + 66150);
    // The pass itself must stay as it is without a fade, down to its last byte.
    EXPECT_TRUE(std::equal(plain.begin() + kWavHeaderBytes, plain.end(), faded.begin() + kWavHeaderBytes));
    // Four bytes are one frame, so both channels must end on zero.
    EXPECT_EQ(std::vector<uint8_t>(faded.end() - 4, faded.end()), std::vector<uint8_t>(4, 0));
}

// Frequency (Hz) of the strongest component of a mono signal, to within 1 Hz.
double PeakFrequency(const std::vector<double>& stereo, uint32_t rate) {
    // Despite the comment above, the input is interleaved stereo: the loop keeps the left channel
    // and stops after `rate` samples, which is one second. Less input gives a shorter window and a
    // blunter peak.
    std::vector<double> mono;
    for (size_t i = 0; i + 1 < stereo.size() && mono.size() < rate; i += 2) mono.push_back(stereo[i]);
    // Starting below zero lets the first frequency always win, so silence returns 300 and not 0.
    double best = 0, best_power = -1;
    // Correlates the signal with a sine and a cosine at each whole frequency, so the phase of the
    // tone does not matter. A tone outside 300 to 600 Hz cannot be found. The cost is 301 passes
    // over up to a second of samples, so a wider range makes the test slower in proportion.
    for (double f = 300; f <= 600; f += 1) {
        double re = 0, im = 0;
        for (size_t n = 0; n < mono.size(); ++n) {
            // The window fades both ends of the second to zero, so a tone cut in mid-cycle does
            // not spread into neighbouring frequencies.
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * n / mono.size());  // Hann window
            re += w * mono[n] * std::cos(2 * M_PI * f * n / rate);
            im += w * mono[n] * std::sin(2 * M_PI * f * n / rate);
        }
        // Power is compared without a square root, which would not change the order. On a tie the
        // lower frequency stays.
        if (re * re + im * im > best_power) best_power = re * re + im * im, best = f;
    }
    return best;
}

TEST_F(CliRenderOptionsTest, SteadyToneHasOnePitchAtEveryRate) {
    // One module serves all rates, so any difference in pitch comes from the rendering.
    const std::string module = Module("tone.a2t", SteadyTone());
    std::vector<double> peaks;
    for (const uint32_t rate : {22050u, 48000u, 96000u}) {
        SCOPED_TRACE(rate);
        const std::string wav = dir / ("tone" + std::to_string(rate) + ".wav");
        ASSERT_EQ(Cli({"--rate", std::to_string(rate), module, wav}).status, 0);
        const TWav read = ReadWav(ReadBytes(wav));
        EXPECT_EQ(read.rate, rate);
        // Two values a frame make 4 * rate values two seconds: the first is skipped below and the
        // second is measured. The song must therefore last longer than that.
        ASSERT_GT(read.samples.size(), 4 * size_t{rate});
        // Past the attack, one second of the held note.
        peaks.push_back(PeakFrequency({read.samples.begin() + 2 * rate, read.samples.end()}, rate));
    }
    // The absolute pitch gets 3 Hz of room, but the other rates must hit the very same step.
    // Comparing doubles exactly works because the peaks are whole numbers counted up from 300.
    EXPECT_NEAR(peaks[0], 440, 3) << "A-4";
    EXPECT_EQ(peaks[1], peaks[0]);
    EXPECT_EQ(peaks[2], peaks[0]);
}

// 24-bit and float WAVs carry the resampler's precision: within one 16-bit
// step of the 16-bit file, and not just its values padded.
TEST_F(CliRenderOptionsTest, DeeperFormatsAgreeWithSixteenBitsWithinAStep) {
    const std::string module = Module("tune.a2t", Tune());
    ASSERT_EQ(Cli({module, dir / "s16.wav"}).status, 0);
    // The 16-bit file is the reference for both deeper formats. As ReadWav scales every format to
    // 1.0, the samples compare directly.
    const TWav s16 = ReadWav(ReadBytes(dir / "s16.wav"));
    for (const char* format : {"s24", "f32"}) {
        SCOPED_TRACE(format);
        const std::string path = dir / (std::string(format) + ".wav");
        const TProcessResult result = Cli({"--format", format, module, path});
        ASSERT_EQ(result.status, 0) << result.err;
        const std::vector<uint8_t> bytes = ReadBytes(path);
        const TWav deep = ReadWav(bytes);
        // The tag alone does not tell integers from floats here, so ReadWav goes by the sub-format
        // for the 32-bit file.
        EXPECT_EQ(deep.tag, 0xFFFE) << "the extensible format";
        EXPECT_EQ(deep.bits, std::string(format) == "s24" ? 24 : 32);
        // The RIFF size leaves out its own 8 bytes, the "RIFF" tag and the size field.
        EXPECT_EQ(Le32(bytes, 4), bytes.size() - 8);
        // Must stop the test on a mismatch, because the loop indexes both vectors by one count.
        ASSERT_EQ(deep.samples.size(), s16.samples.size());
        double worst = 0;
        size_t between_steps = 0;
        for (size_t i = 0; i < s16.samples.size(); ++i) {
            // Multiplying by 32768 expresses the difference in 16-bit steps.
            worst = std::max(worst, std::fabs(deep.samples[i] - s16.samples[i]) * 32768);
            // Counts values that lie off the 16-bit grid. A 24-bit 384 is 1.5 steps and counts,
            // while 512 is exactly 2 and does not. The nearest a 24-bit value can come to a step
            // without being on it is 1/256, about 0.004, well above the 0.001 limit.
            between_steps += std::fabs(deep.samples[i] * 32768 - std::round(deep.samples[i] * 32768)) > 1e-3;
        }
        EXPECT_LE(worst, 1.0);
        // Padded 16-bit values would leave the count at 0. A quarter is enough to rule that out,
        // and silent samples, which lie on a step, do not upset it.
        EXPECT_GT(between_steps, s16.samples.size() / 4) << "finer than 16-bit steps";
    }
}

// What libFLAC's decoder gives back: the samples and the comments.
struct TFlacRead {
    std::vector<int16_t> samples;
    std::map<std::string, std::string> comments;
    uint32_t rate = 0, bits = 0;
    bool ok = false;
};

// Decodes the whole file in one call. The callbacks run inside it and fill the local result
// through the user pointer, since lambdas passed as C callbacks cannot capture.
TFlacRead DecodeFlac(const std::string& path) {
    TFlacRead read;
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    // By default libFLAC hands over only the STREAMINFO block. The comments must be asked for, and
    // before the decoder is initialised.
    FLAC__stream_decoder_set_metadata_respond(decoder, FLAC__METADATA_TYPE_VORBIS_COMMENT);
    auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                    void* user) {
        auto* r = static_cast<TFlacRead*>(user);
        // libFLAC gives one buffer per channel. Frames outside and channels inside puts the
        // samples in WAV order: left 0, right 0, left 1, right 1.
        for (uint32_t i = 0; i < frame->header.blocksize; ++i)
            for (uint32_t c = 0; c < frame->header.channels; ++c)
                r->samples.push_back(static_cast<int16_t>(buffer[c][i]));
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    auto metadata = [](const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* user) {
        auto* r = static_cast<TFlacRead*>(user);
        if (block->type == FLAC__METADATA_TYPE_STREAMINFO) {
            r->rate = block->data.stream_info.sample_rate;
            r->bits = block->data.stream_info.bits_per_sample;
        } else if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
            for (uint32_t i = 0; i < block->data.vorbis_comment.num_comments; ++i) {
                // Built from pointer and length, as the entry's length is what marks its end.
                const std::string entry(reinterpret_cast<const char*>(block->data.vorbis_comment.comments[i].entry),
                                        block->data.vorbis_comment.comments[i].length);
                // Entries read NAME=value. Splitting at the first "=" keeps any later one in the
                // value.
                const size_t eq = entry.find('=');
                r->comments[entry.substr(0, eq)] = entry.substr(eq + 1);
            }
        }
    };
    auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* user) {
        static_cast<TFlacRead*>(user)->ok = false;
    };
    read.ok = FLAC__stream_decoder_init_file(decoder, path.c_str(), write, metadata, error, &read) ==
                  FLAC__STREAM_DECODER_INIT_STATUS_OK &&
              FLAC__stream_decoder_process_until_end_of_stream(decoder);
    FLAC__stream_decoder_delete(decoder);
    return read;
}

TEST_F(CliRenderOptionsTest, FlacDecodesToTheWavsSamplesWithTitleAndEncoder) {
    // The builder sets no title, so the expected TITLE is the module's file name without its
    // extension. The space in it must survive both there and in the output name.
    const std::string module = Module("My Tune.a2t", Tune());
    ASSERT_EQ(Cli({"--rate", "48000", module, dir / "tune.wav"}).status, 0);
    // Two ways to ask for FLAC: by the extension of the output file, and by --format with a
    // folder, where the program makes up the name from the module's.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--rate", "48000", module, dir / "named.flac"},
          std::vector<std::string>{"--rate", "48000", "--format", "flac", "-o", dir / "out", module}}) {
        SCOPED_TRACE(args.back());
        std::filesystem::create_directories(dir / "out");
        const TProcessResult result = Cli(args);
        ASSERT_EQ(result.status, 0) << result.err;
        // The third argument tells the two cases apart, so their order of arguments matters.
        const std::string flac = args[2] == "--format" ? dir / "out/My Tune.flac" : dir / "named.flac";
        const TFlacRead read = DecodeFlac(flac);
        ASSERT_TRUE(read.ok);
        EXPECT_EQ(read.rate, 48000u);
        EXPECT_EQ(read.bits, 16u);
        EXPECT_EQ(read.comments.at("TITLE"), "My Tune");
        EXPECT_EQ(read.comments.at("ENCODER"), "Brindlecast 1.0.0");
        const std::vector<uint8_t> wav = ReadBytes(dir / "tune.wav");
        std::vector<int16_t> expected;
        // Rebuilds the WAV's samples straight from its bytes, at the same 48,000 Hz, so FLAC must
        // match them exactly.
        for (size_t at = kWavHeaderBytes; at + 1 < wav.size(); at += 2)
            expected.push_back(static_cast<int16_t>(wav[at] | wav[at + 1] << 8));
        // A plain comparison in EXPECT_TRUE keeps a failure from printing both long vectors; the
        // two counts are shown instead.
        EXPECT_TRUE(read.samples == expected) << read.samples.size() << " samples, the WAV has " << expected.size();
    }
}

// The facts as JSON, read back by Python's json module: one object per file in
// an array, the length the WAV's frame count.
TEST_F(CliRenderOptionsTest, InfoAsJsonParsesAndItsLengthIsTheWavs) {
    SongBuilder percussion = Tune();
    // These settings must come back below as percussion mode, tremolo depth, a four-operator entry
    // for track 2 and 20 tracks, where the other two songs show the opposite.
    percussion.Flags(0x40 | 0x08).FourOpFlags(0x01).Tracks(20);
    const std::vector<std::string> modules = {Module("tune.a2t", Tune()), Module("tone.a2t", SteadyTone()),
                                              Module("drums.a2t", percussion)};
    std::vector<std::string> args = {"--info", "--json"};
    args.insert(args.end(), modules.begin(), modules.end());
    // Placed last so that its error line is what remains in the stream after the loop has read the
    // good songs.
    args.push_back(dir / "missing.a2t");
    const TProcessResult info = Cli(args);
    EXPECT_EQ(info.status, 1) << "one file is missing";
    WriteBytes(dir / "info.json", std::vector<uint8_t>(info.out.begin(), info.out.end()));
    // Prints one line of space-separated words per song for the stream reads below. An empty list
    // becomes "-" and the spaces in an error become "_", because a missing or split word would
    // shift every field after it.
    const std::string script =
        "import json, sys\n"
        "songs = json.load(open(sys.argv[1]))\n"
        "for s in songs:\n"
        "    if 'error' in s: print(s['file'], 'error', s['error'].replace(' ', '_')); continue\n"
        "    print(s['file'], s['length_frames'], s['ends'], s['tracks'], s['flags']['percussion_mode'],\n"
        "          s['flags']['tremolo_depth'], ','.join(map(str, s['four_op_tracks'])) or '-',\n"
        "          ','.join(map(str, s['instruments_used'])) or '-', s['rate'])\n";
    WriteBytes(dir / "read.py", std::vector<uint8_t>(script.begin(), script.end()));
    const TProcessResult read = RunProgram("/usr/bin/python3", {dir / "read.py", dir / "info.json"}, dir);
    ASSERT_EQ(read.status, 0) << read.err << info.out;
    std::istringstream lines(read.out);
    for (const std::string& module : modules) {
        // Converts with default options, which puts the WAV beside the module under the same name.
        ASSERT_EQ(Cli({module}).status, 0);
        const std::vector<uint8_t> wav = ReadBytes(std::filesystem::path(module).replace_extension(".wav"));
        std::string file, ends, tracks, percussion_mode, tremolo, four_op, instruments, rate;
        uint64_t frames = 0;
        lines >> file >> frames >> ends >> tracks >> percussion_mode >> tremolo >> four_op >> instruments >> rate;
        EXPECT_EQ(file, module);
        // The length that --info reports without writing audio must equal what a real conversion
        // writes.
        EXPECT_EQ(frames, (wav.size() - kWavHeaderBytes) / kFrameBytes);
        EXPECT_EQ(ends, "True");
        EXPECT_EQ(instruments, "1");
        EXPECT_EQ(rate, "44100");
        const bool drums = module == modules[2];
        EXPECT_EQ(tracks, drums ? "20" : module == modules[0] ? "3" : "1");
        EXPECT_EQ(percussion_mode, drums ? "True" : "False");
        EXPECT_EQ(tremolo, drums ? "True" : "False");
        EXPECT_EQ(four_op, drums ? "2" : "-");
    }
    std::string file, word, text;
    lines >> file >> word >> text;
    EXPECT_EQ(word, "error");
    // The message is "A2T-File not found", with the underscores put in by the script.
    EXPECT_EQ(text, "A2T-File_not_found");
    // The same facts for a person.
    const TProcessResult plain = Cli({"--info", modules[2]});
    EXPECT_EQ(plain.status, 0);
    // The runs of spaces are part of the check, so a change to the column width needs a change
    // here.
    for (const char* part : {"tracks          20", "percussion_mode", "4-op tracks     2", "ends            yes"})
        EXPECT_NE(plain.out.find(part), std::string::npos) << part << "\n" << plain.out;
}

// A batch converted two at a time gives every file byte for byte as one at a
// time does, and its messages in the order of the files.
TEST_F(CliRenderOptionsTest, ParallelBatchIsTheSameAsOneAtATime) {
    std::vector<std::string> modules;
    for (int k = 0; k < 6; ++k) {
        SongBuilder song = Tune();
        // Tempos from 40 to 85 in steps of 9 make the six songs differ, so outputs swapped between
        // jobs would be noticed.
        song.Tempo(static_cast<uint8_t>(40 + 9 * k));
        modules.push_back(Module("song" + std::to_string(k) + ".a2t", song));
    }
    WriteBytes(dir / "broken.a2t", {1, 2, 3});
    // The broken file goes between song2 and song3, so the batch has to carry on after a failure
    // in its middle.
    modules.insert(modules.begin() + 3, dir / "broken.a2t");
    std::map<std::string, std::vector<uint8_t>> first;
    std::string first_out, first_err;
    for (const char* jobs : {"1", "2", "4"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        // Each job count has its own folder, so no round can pass on files left by another.
        const std::string out = dir / (std::string("out") + jobs);
        std::filesystem::create_directory(out);
        std::vector<std::string> args = {"-j", jobs, "--vgm", out, "-o", out};
        args.insert(args.end(), modules.begin(), modules.end());
        const TProcessResult result = Cli(args);
        EXPECT_EQ(result.status, 1) << "the broken module fails";
        std::map<std::string, std::vector<uint8_t>> files;
        for (const auto& entry : std::filesystem::directory_iterator(out))
            files[entry.path().filename().string()] = ReadBytes(entry.path());
        EXPECT_EQ(files.size(), 2 * 6 + 1u) << "six WAVs and VGMs, and the broken module's empty WAV";
        std::string out_text = result.out, err_text = result.err;
        for (std::string* text : {&out_text, &err_text})
            for (size_t at; (at = text->find(out)) != std::string::npos;) text->replace(at, out.size(), "OUT");
        if (first.empty()) {
            // The round with one job comes first and becomes the reference for the other two.
            first = files;
            first_out = out_text;
            first_err = err_text;
            // In the order of the files.
            for (size_t k = 1; k < 6; ++k)
                EXPECT_LT(out_text.find("song" + std::to_string(k - 1)), out_text.find("song" + std::to_string(k)));
        } else {
            // File names and contents are compared together, as the map holds both.
            EXPECT_TRUE(files == first);
            EXPECT_EQ(out_text, first_out);
            EXPECT_EQ(err_text, first_err);
        }
    }
}

// The VGM counts its waits in 44,100 Hz samples at every rate: at 48,000 Hz
// it holds the same writes at the same times, to the sample.
TEST_F(CliRenderOptionsTest, VgmKeepsItsOwnSampleRate) {
    const std::string module = Module("tune.a2t", Tune());
    ASSERT_EQ(Cli({"--vgm", dir / "44.vgm", module, dir / "44.wav"}).status, 0);
    ASSERT_EQ(Cli({"--rate", "48000", "--vgm", dir / "48.vgm", module, dir / "48.wav"}).status, 0);
    const testing::TVgmLog at44 = testing::ReadVgm(ReadBytes(dir / "44.vgm"));
    const testing::TVgmLog at48 = testing::ReadVgm(ReadBytes(dir / "48.vgm"));
    ASSERT_TRUE(at48.complete);
    const uint64_t frames48 = (ReadBytes(dir / "48.wav").size() - kWavHeaderBytes) / kFrameBytes;
    // Multiplying before dividing loses only the final fraction: 96,001 frames give 88,200.9,
    // counted as 88,200.
    EXPECT_EQ(at48.total_samples, frames48 * 44100 / 48000);
    // The casts matter, since subtracting unsigned counts could wrap round. One sample is the room
    // that rounding to the 44,100 Hz count needs.
    EXPECT_NEAR(double(at48.total_samples), double(at44.total_samples), 1.0);
    ASSERT_EQ(at48.writes.size(), at44.writes.size());
    for (size_t i = 0; i < at44.writes.size(); ++i) {
        EXPECT_EQ(at48.writes[i].reg, at44.writes[i].reg);
        EXPECT_NEAR(double(at48.writes[i].sample), double(at44.writes[i].sample), 1.0) << "write " << i;
        // The final stop writes the frequencies the player has when it stops,
        // after its last pass of frames: those differ with the rate.
        if (at44.writes[i].sample < at44.total_samples) {
            // Register and time are checked for every write, the value only for those before the
            // end of the song.
            EXPECT_EQ(at48.writes[i].value, at44.writes[i].value);
        }
    }
}

// Two tracks on separate channels, one panned left: soloing each and adding
// the two files gives the whole mix within a few steps.
TEST_F(CliRenderOptionsTest, SoloedTracksAddUpToTheMix) {
    SongBuilder song;
    a2::TInstrument left = modbuilder::kSimpleInstrument;
    left.panning = 1;
    song.Speed(3).PatternLength(16).Tracks(2).Instrument(1, modbuilder::kSimpleInstrument).Instrument(2, left);
    song.Order({0})
        .Row(0, 0, {{Note("C-4"), 1}, {Note("G-4"), 2}})
        .Row(0, 8, {{Note("E-4"), 1}, {modbuilder::kKeyOff}});
    const std::string module = Module("duo.a2t", song);
    ASSERT_EQ(Cli({module, dir / "all.wav"}).status, 0);
    ASSERT_EQ(Cli({"--solo", "1", module, dir / "one.wav"}).status, 0);
    // With two tracks, muting the first equals soloing the second, so this run covers --mute as
    // well.
    ASSERT_EQ(Cli({"--mute", "1", module, dir / "two.wav"}).status, 0);
    const TWav all = ReadWav(ReadBytes(dir / "all.wav"));
    const TWav one = ReadWav(ReadBytes(dir / "one.wav"));
    const TWav two = ReadWav(ReadBytes(dir / "two.wav"));
    ASSERT_EQ(one.samples.size(), all.samples.size());
    ASSERT_EQ(two.samples.size(), all.samples.size());
    double worst = 0, loudest_one = 0;
    for (size_t i = 0; i < all.samples.size(); ++i) {
        // Each of the three files is rounded to 16 bits on its own, so the sum can miss the mix
        // slightly even when the split is right.
        worst = std::max(worst, std::fabs(one.samples[i] + two.samples[i] - all.samples[i]) * 32768);
        loudest_one = std::max(loudest_one, std::fabs(one.samples[i]));
    }
    EXPECT_LE(worst, 3.0);
    // Together with the next check this rules out a hollow pass: one file silent and the other
    // holding the full mix would also add up. 0.01 is about 328 steps.
    EXPECT_GT(loudest_one, 0.01);
    EXPECT_NE(one.samples, all.samples);
}

// Stems: the mix is the plain conversion byte for byte, and beside it one
// file per track that sounds, all of one length, adding up to the mix.
TEST_F(CliRenderOptionsTest, StemsBesideTheMix) {
    SongBuilder song = Tune();
    song.Tracks(4);  // track 4 plays nothing
    const std::string module = Module("tune.a2t", song);
    std::filesystem::create_directory(dir / "stems");
    ASSERT_EQ(Cli({module, dir / "plain.wav"}).status, 0);
    // No output file is named here, so the mix goes into the stems folder too, as tune-mix.wav.
    const TProcessResult result = Cli({"--stems", dir / "stems", module});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadBytes(dir / "stems/tune-mix.wav"), ReadBytes(dir / "plain.wav"));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "stems"))
        names.push_back(entry.path().filename());
    // A directory is listed in no particular order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"tune-mix.wav", "tune-track01.wav", "tune-track02.wav", "tune-track03.wav"}))
        << "no file for the silent track 4";
    const TWav mix = ReadWav(ReadBytes(dir / "stems/tune-mix.wav"));
    // Collects the stems sample by sample, which is why each must have exactly the mix's length.
    std::vector<double> sum(mix.samples.size(), 0.0);
    for (int t = 1; t <= 3; ++t) {
        const TWav stem = ReadWav(ReadBytes(dir / ("stems/tune-track0" + std::to_string(t) + ".wav")));
        ASSERT_EQ(stem.samples.size(), mix.samples.size()) << "track " << t;
        for (size_t i = 0; i < sum.size(); ++i) sum[i] += stem.samples[i];
    }
    double worst = 0;
    for (size_t i = 0; i < sum.size(); ++i) worst = std::max(worst, std::fabs(sum[i] - mix.samples[i]) * 32768);
    EXPECT_LE(worst, 4.0) << "within a step per stem (and the idle channels' steps)";
}

// A stems folder that is missing or cannot be written fails the module with
// its reason, and leaves neither the mix nor any stem.
TEST_F(CliRenderOptionsTest, StemsFolderThatCannotTakeThemFailsCleanly) {
    const std::string module = Module("tune.a2t", Tune());
    // Only this folder is made. The one called "missing" must stay absent for the first case to
    // fail.
    std::filesystem::create_directory(dir / "full");
    const struct {
        std::vector<std::string> args;
        std::string reason;
        rlim_t file_size;
    } cases[] = {
        {{"--stems", dir / "missing", module}, "No such file or directory", 0},
        // The file-size limit lets the mix start and stops a stem part way.
        {{"--stems", dir / "full", module}, "File too large", 200000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // Calls RunProgram directly, since the case needs to pass a file-size limit along with the
        // arguments.
        const TProcessResult result = RunProgram(BRINDLECAST_CLI, c.args, dir, c.file_size);
        EXPECT_EQ(result.status, 1);
        // The whole error text is compared, so the failure must be reported once, with the
        // module's name and the system's reason.
        EXPECT_EQ(result.err, module + ": Cannot write WAV-File: " + c.reason + "\n");
        EXPECT_TRUE(!std::filesystem::exists(dir / "full") || std::filesystem::is_empty(dir / "full"));
    }
}

TEST_F(CliRenderOptionsTest, DashWritesAStreamToStandardOutputButNotToATerminal) {
    const std::string module = Module("tune.a2t", Tune());
    ASSERT_EQ(Cli({module, dir / "tune.wav"}).status, 0);
    const std::vector<uint8_t> file = ReadBytes(dir / "tune.wav");
    const TProcessResult result = Cli({module, "-"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<uint8_t> streamed(result.out.begin(), result.out.end());
    ASSERT_EQ(streamed.size(), file.size());
    // A pipe cannot be rewound to fill in the sizes once they are known, so both size fields hold
    // a fixed value. The header is therefore left out of the byte comparison below.
    EXPECT_EQ(Le32(streamed, 4), kStreamingSize);
    EXPECT_EQ(Le32(streamed, 40), kStreamingSize);
    EXPECT_TRUE(std::equal(file.begin() + 44, file.end(), streamed.begin() + 44));
    // The messages go to standard error, because standard output carries the audio.
    EXPECT_NE(result.err.find("Conversion finished"), std::string::npos);

    int terminal = -1;
    // Gives the child a pseudo-terminal as its standard output, which a pipe could not imitate.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execl(BRINDLECAST_CLI, BRINDLECAST_CLI, module.c_str(), "-", static_cast<char*>(nullptr));
        // Reached only if the program could not be started. _exit skips the exit handlers and
        // buffers copied from the test process, and 127 cannot be taken for the expected 2.
        _exit(127);
    }
    std::string shown;
    char buffer[1024];
    // Reading comes before waiting, because a child blocked on a full terminal buffer would never
    // exit. On Linux the read fails once the child's side is closed, so an error ends the loop
    // just as end of file does.
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<size_t>(n));
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(shown.find("standard output, which is a terminal"), std::string::npos) << shown;
}

}  // namespace
}  // namespace brindlecast
