// The conversion run driven through a recording window: the checks and their
// messages, load failures, the pacing and end check measured by the frames
// written, the WAV header, and the run's behaviour on errors, songs that never
// end and songs with zero tempos.
#include <climits>
#include <csignal>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "Unit1/conversion_run.h"
#include "Unit1/program_modules.h"
#include "Unit1/run_messages.h"
#include "tests/run/run_support.h"
#include "tools/modbuilder/song_builder.h"

namespace brindlecast {
namespace {

using modbuilder::Jump;
using modbuilder::SongBuilder;
using testing::Le32;
using testing::ReadBytes;
using testing::TFakeWindow;
using testing::TRecordingLog;
using testing::TAsOrdinaryUser;
using testing::TTempDir;
using testing::WriteBytes;

const std::string kInfo = "info ";
const std::string kError = "error ";

// A song of empty patterns `rows` long, played through `order` (the rest of
// the order list jumps to position 0).
SongBuilder PacedSong(int tempo, int speed, int rows, const std::vector<uint8_t>& order = {0},
                      uint16_t speedup = 1) {
    SongBuilder song;
    song.Tempo(static_cast<uint8_t>(tempo)).Speed(static_cast<uint8_t>(speed)).PatternLength(
        static_cast<uint16_t>(rows));
    song.MacroSpeedup(speedup);
    for (size_t i = 0; i < order.size(); ++i) song.OrderAt(static_cast<int>(i), order[i]);
    return song;
}

// Frame at which the n-th PlayerTick comes (n from 1) when it comes on every
// pacing tick after the first, `frames_per_tick` apart.
constexpr uint64_t NthPlayerTickFrame(uint64_t n, uint64_t frames_per_tick) {
    return 880 + frames_per_tick * (n - 1);
}

void ExpectCompleteWav(const std::vector<uint8_t>& wav, uint64_t frames) {
    ASSERT_EQ(wav.size(), kWavHeaderBytes + kFrameBytes * frames);
    EXPECT_EQ(Le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(Le32(wav, 40), wav.size() - 44);
    std::vector<uint8_t> header(wav.begin(), wav.begin() + kWavHeaderBytes);
    for (size_t at : {size_t{4}, size_t{40}})
        for (size_t i = 0; i < 4; ++i) header[at + i] = 0;
    const TWavHeader empty = EmptyWavHeader();
    EXPECT_EQ(header, std::vector<uint8_t>(empty.begin(), empty.end()));
}

const std::vector<std::string> kDisableAll = {"disable Button1", "disable Button3", "disable Button4",
                                              "disable Edit1", "disable Edit2"};
const std::vector<std::string> kEnableAll = {"enable Button1", "enable Button3", "enable Button4",
                                             "enable Edit1", "enable Edit2"};

class ConversionRunTest : public ::testing::Test {
protected:
    TRunOutcome Convert(const std::vector<uint8_t>& image, TFakeWindow& window) {
        WriteBytes(input, image);
        return run->Run(window);
    }

    TRunOutcome Convert(const SongBuilder& song, TFakeWindow& window) { return Convert(song.Build(), window); }

    TProgramModules modules;
    std::unique_ptr<TConversionRun> run = std::make_unique<TConversionRun>(*modules.player, modules.ChipHandle);
    TTempDir dir;
    const std::string input = dir / "song.a2t";
    const std::string output = dir / "song.wav";
};

TEST(WavFormat, HeaderAndSizeLimit) {
    const TWavHeader h = EmptyWavHeader();
    const std::vector<uint8_t> bytes(h.begin(), h.end());
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
    EXPECT_EQ(Le32(bytes, 4), 0u);
    EXPECT_EQ(Le32(bytes, 16), 16u);
    EXPECT_EQ(Le32(bytes, 20), 0x00020001u);  // PCM, 2 channels
    EXPECT_EQ(Le32(bytes, 24), 44100u);
    EXPECT_EQ(Le32(bytes, 28), 176400u);
    EXPECT_EQ(Le32(bytes, 32), 0x00100004u);  // 4 bytes per frame, 16 bits
    EXPECT_EQ(Le32(bytes, 40), 0u);
    // The largest frame count whose whole file stays within 4 GiB - 1 bytes
    // (FAT32's largest file; its RIFF size, length - 8, then fits in 32 bits).
    EXPECT_LE(44 + kWavFrameLimit * 4, 0xFFFFFFFFull);
    EXPECT_GT(44 + (kWavFrameLimit + 1) * 4, 0xFFFFFFFFull);
}

TEST_F(ConversionRunTest, FailedChecksShowOneMessageAndTouchNoFile) {
    const std::string missing = dir / "missing.a2t";
    const std::string subdir = dir / "folder.a2t";
    std::filesystem::create_directory(subdir);
    const struct {
        std::string input, output, message;
    } cases[] = {
        {"", "", kInfo + kMsgSelectInput},
        {"", output, kInfo + kMsgSelectInput},
        {missing, "", kInfo + kMsgSelectOutput},
        {missing, output, kError + kMsgInputNotFound},
        {subdir, output, kError + kMsgInputNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " -> " + c.output);
        TFakeWindow window(c.input, c.output);
        EXPECT_EQ(run->Run(window), TRunOutcome::CheckFailed);
        EXPECT_EQ(window.calls, std::vector<std::string>{c.message});
        EXPECT_FALSE(std::filesystem::exists(output));
    }
}

TEST_F(ConversionRunTest, ModuleThatDoesNotLoadLeavesEmptyWav) {
    std::vector<uint8_t> good = PacedSong(50, 1, 2).Build();
    std::vector<uint8_t> bad_checksum = good;
    bad_checksum.back() ^= 0x55;
    const struct {
        const char* name;
        std::vector<uint8_t> image;
    } cases[] = {
        {"empty file", {}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"cut in half", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)},
        {"bad checksum", bad_checksum},
    };
    const TWavHeader empty = EmptyWavHeader();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeWindow window(input, output);
        EXPECT_EQ(Convert(c.image, window), TRunOutcome::LoadFailed);
        EXPECT_EQ(window.calls, std::vector<std::string>{kError + kMsgIncorrectModule});
        EXPECT_EQ(ReadBytes(output), std::vector<uint8_t>(empty.begin(), empty.end()));
    }
}

// Only the first 1 MiB is read; a longer file that does not load says so.
TEST_F(ConversionRunTest, InputIsReadUpToOneMebibyte) {
    const struct {
        size_t bytes;
        std::string message;
    } cases[] = {
        {kInputImageBytes, kError + kMsgIncorrectModule},
        {kInputImageBytes + 1, kError + kMsgInputTooLarge},
        {2 * kInputImageBytes, kError + kMsgInputTooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        TFakeWindow window(input, output);
        EXPECT_EQ(Convert(std::vector<uint8_t>(c.bytes, 0), window), TRunOutcome::LoadFailed);
        EXPECT_EQ(run->InputSize, kInputImageBytes);
        EXPECT_EQ(window.calls, std::vector<std::string>{c.message});
        EXPECT_EQ(ReadBytes(output).size(), kWavHeaderBytes);
    }
}

// Creating the WAV would empty the module: nothing is created or changed,
// whichever name reaches the module.
TEST_F(ConversionRunTest, OutputThatIsTheInputIsRefused) {
    const std::vector<uint8_t> module = PacedSong(50, 1, 2).Build();
    WriteBytes(input, module);
    std::filesystem::create_symlink(input, dir / "link.wav");
    std::filesystem::create_hard_link(input, dir / "hard.wav");
    std::filesystem::create_directory(dir / "sub");
    for (const std::string& same : {input, dir / "link.wav", dir / "hard.wav", dir / "sub/../song.a2t"}) {
        SCOPED_TRACE(same);
        TFakeWindow window(input, same);
        EXPECT_EQ(run->Run(window), TRunOutcome::CheckFailed);
        EXPECT_EQ(window.calls, std::vector<std::string>{kError + kMsgWouldReplaceInput});
        EXPECT_EQ(ReadBytes(input), module);
    }
}

TEST_F(ConversionRunTest, MissingPatternMemoryIsInsufficientMemory) {
    modules.player->pattern_data.reset();
    modules.player->LoadStatus = -2;
    TFakeWindow window(input, output);
    EXPECT_EQ(Convert(PacedSong(50, 1, 2), window), TRunOutcome::LoadFailed);
    EXPECT_EQ(window.calls, std::vector<std::string>{kError + kMsgInsufficientMemory});
    EXPECT_EQ(ReadBytes(output).size(), kWavHeaderBytes);
}

TEST_F(ConversionRunTest, OrderListWithoutPlayablePositionIsReported) {
    const std::vector<std::vector<uint8_t>> orders = {{Jump(0)}, {Jump(1), Jump(0)}, {Jump(1), Jump(1)}};
    for (const auto& order : orders) {
        TFakeWindow window(input, output);
        EXPECT_EQ(Convert(PacedSong(50, 1, 2, order), window), TRunOutcome::NoPlayableOrder);
        EXPECT_EQ(window.calls, std::vector<std::string>{kError + kMsgNoPlayableOrder});
        EXPECT_EQ(ReadBytes(output).size(), kWavHeaderBytes);
    }
}

// The song's end, and so the frames written, follows from the pacing: the
// first PlayerTick comes just before frame 880, then one every
// 44100 / (tempo x speed-up) frames x speed-up (121 x 20 at tempo 18).
TEST_F(ConversionRunTest, PacingAndEndCheckDecideTheFramesWritten) {
    const SongBuilder no_marker = PacedSong(50, 1, 2, std::vector<uint8_t>(a2::kOrderPositions, 0));
    const struct {
        const char* name;
        SongBuilder song;
        uint64_t frames;
        uint16_t tick_rate, frames_per_tick;
        int progress_max;
    } cases[] = {
        {"tempo 50", PacedSong(50, 1, 4), NthPlayerTickFrame(4, 882), 50, 882, 0},
        {"tempo 60 speed-up 2", PacedSong(60, 1, 4, {0}, 2), NthPlayerTickFrame(4, 2 * 367), 120, 367, 0},
        {"tempo 18", PacedSong(18, 1, 4), NthPlayerTickFrame(4, 2420), 364, 121, 0},
        {"tempo 18 speed-up 3", PacedSong(18, 1, 4, {0}, 3), NthPlayerTickFrame(4, 2420), 364, 121, 0},
        {"speed 6, six passes", PacedSong(50, 6, 64), NthPlayerTickFrame(6 * 64, 882), 50, 882, 0},
        {"wraps often within one pass", PacedSong(255, 1, 2), NthPlayerTickFrame(2, 172), 255, 172, 0},
        {"order falls back", PacedSong(50, 1, 2, {0, 1, 2}), NthPlayerTickFrame(6, 882), 50, 882, 2},
        {"row falls in the last order before the marker", PacedSong(50, 1, 2, {0, 1, Jump(1)}),
         NthPlayerTickFrame(4, 882), 50, 882, 1},
        {"no jump marker", no_marker, NthPlayerTickFrame(127 * 2, 882), 50, 882, 126},
        {"entry 0 a jump marker", PacedSong(50, 1, 2, {Jump(1), 0, 0}), NthPlayerTickFrame(4, 882), 50, 882, 0},
        {"end on a pass boundary", PacedSong(29, 1, 216), 5 * kPassFrames, 29, 1520, 0},
        {"tempo 0 plays as tempo 1", PacedSong(0, 1, 2), NthPlayerTickFrame(2, 364 * 121), 364, 121, 0},
        {"speed-up 0 plays as 1", PacedSong(50, 1, 2, {0}, 0), NthPlayerTickFrame(2, 7 * 121), 364, 121, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeWindow window(input, output);
        ASSERT_EQ(Convert(c.song, window), TRunOutcome::Finished);
        ExpectCompleteWav(ReadBytes(output), c.frames);
        EXPECT_EQ(run->FramesWritten, c.frames);
        EXPECT_EQ(run->TickRate, c.tick_rate);
        EXPECT_EQ(run->FramesPerTick, c.frames_per_tick);
        const std::vector<std::string> maxima = window.Calls("max ");
        EXPECT_EQ(maxima.size(), c.frames / kPassFrames + 1) << "one pass per 65,536 frames, the last maybe empty";
        EXPECT_EQ(maxima.front(), "max " + std::to_string(c.progress_max));
        EXPECT_EQ(window.messages, std::vector<std::string>{kInfo + kMsgFinished});
    }
}

TEST_F(ConversionRunTest, FinishedRunDrivesTheWindowInOrderAndUnhooksTheChip) {
    TFakeWindow window(input, output);
    ASSERT_EQ(Convert(PacedSong(50, 1, 2, {0, 1, 2}), window), TRunOutcome::Finished);
    std::vector<std::string> expected = kDisableAll;
    for (const char* call : {"max 2", "position 0", "info Conversion finished", "position 0"})
        expected.push_back(call);
    expected.insert(expected.end(), kEnableAll.begin(), kEnableAll.end());
    EXPECT_EQ(window.calls, expected);
    EXPECT_EQ(modules.player->OplWrite.routine, NullWrite.routine);
    EXPECT_EQ(modules.player->play_status, 2);
}

TEST_F(ConversionRunTest, EveryRunStartsFromTheSameRunState) {
    const struct {
        SongBuilder song;
        uint64_t frames;
    } runs[] = {
        {PacedSong(18, 1, 4), NthPlayerTickFrame(4, 2420)},
        {PacedSong(60, 1, 4, {0}, 2), NthPlayerTickFrame(4, 2 * 367)},
        {PacedSong(18, 1, 4), NthPlayerTickFrame(4, 2420)},
    };
    for (const auto& r : runs) {
        TFakeWindow window(input, output);
        ASSERT_EQ(Convert(r.song, window), TRunOutcome::Finished);
        EXPECT_EQ(ReadBytes(output).size(), kWavHeaderBytes + 4 * r.frames);
    }
}

// One row in one order: the row never falls and the order never changes.
TEST_F(ConversionRunTest, SongThatNeverEndsStopsAtTheFrameLimit) {
    const uint64_t song_end = NthPlayerTickFrame(4, 882);
    const struct {
        SongBuilder song;
        uint64_t limit;
        TRunOutcome outcome;
        uint64_t frames;
    } cases[] = {
        {PacedSong(50, 1, 1), 1000, TRunOutcome::SizeLimitReached, 1000},
        {PacedSong(50, 1, 1), kPassFrames, TRunOutcome::SizeLimitReached, kPassFrames},
        {PacedSong(50, 1, 1), 100000, TRunOutcome::SizeLimitReached, 100000},
        {PacedSong(50, 1, 1), 0, TRunOutcome::SizeLimitReached, 0},
        {PacedSong(50, 1, 4), song_end, TRunOutcome::Finished, song_end},
        {PacedSong(50, 1, 4), song_end - 1, TRunOutcome::SizeLimitReached, song_end - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        run->frame_limit = c.limit;
        TFakeWindow window(input, output);
        ASSERT_EQ(Convert(c.song, window), c.outcome);
        ExpectCompleteWav(ReadBytes(output), c.frames);
        EXPECT_EQ(window.messages,
                  std::vector<std::string>{kInfo + (c.outcome == TRunOutcome::Finished ? kMsgFinished : kMsgLengthLimit)});
        EXPECT_EQ(window.Calls("enable "), kEnableAll);
        EXPECT_EQ(modules.player->OplWrite.routine, NullWrite.routine);
    }
}

TEST_F(ConversionRunTest, UnreadableInputIsReportedWithTheSystemsReason) {
    TFakeWindow window("/proc/self/mem", output);  // exists, but reading offset 0 fails
    EXPECT_EQ(run->Run(window), TRunOutcome::InputError);
    EXPECT_EQ(window.calls, std::vector<std::string>{kError + kMsgCannotReadInput + ": Input/output error"});
    EXPECT_FALSE(std::filesystem::exists(output));
}

// Root reads any file, so the case that fails for everyone is /proc/self/mem above.
TEST_F(ConversionRunTest, InputWithoutReadPermissionIsReported) {
    WriteBytes(input, PacedSong(50, 1, 2).Build());
    std::filesystem::permissions(input, std::filesystem::perms::none);
    const TAsOrdinaryUser user(dir.path());
    TFakeWindow window(input, output);
    EXPECT_EQ(run->Run(window), TRunOutcome::InputError);
    EXPECT_EQ(window.calls, std::vector<std::string>{kError + kMsgCannotReadInput + ": Permission denied"});
    EXPECT_FALSE(std::filesystem::exists(output));
}

// A module that is there but cannot be looked at is not "not found": the
// user is told why it cannot be read. Run as an ordinary user, so that the
// folder's missing search permission counts.
TEST_F(ConversionRunTest, InputThatCannotBeReachedIsNotReportedAsMissing) {
    std::filesystem::create_directory(dir / "locked");
    WriteBytes(dir / "locked/song.a2t", PacedSong(50, 1, 2).Build());
    std::filesystem::create_symlink("loop.a2t", dir / "loop.a2t");
    std::string long_path = dir.path().string();
    while (long_path.size() <= PATH_MAX) long_path += "/x";
    const std::string prefix = kError + kMsgCannotReadInput + ": ";
    const struct {
        std::string input, message;
    } cases[] = {
        {dir / "locked/song.a2t", prefix + "Permission denied"},
        {dir / "loop.a2t", prefix + "Too many levels of symbolic links"},
        {long_path, prefix + "File name too long"},
        {dir / "locked/missing.a2t", prefix + "Permission denied"},
        {dir / "song.a2t/below.a2t", kError + kMsgInputNotFound},
    };
    WriteBytes(dir / "song.a2t", PacedSong(50, 1, 2).Build());
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_read);
    const TAsOrdinaryUser user(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 80));
        TFakeWindow window(c.input, output);
        run->Run(window);
        EXPECT_EQ(window.calls, std::vector<std::string>{c.message});
        EXPECT_FALSE(std::filesystem::exists(output));
    }
}

// The output cannot be created, or not even its header written: one message
// with the system's reason, and no file left behind (the devices stay).
TEST_F(ConversionRunTest, OutputThatCannotBeWrittenIsReportedWithTheSystemsReason) {
    WriteBytes(input, PacedSong(50, 1, 2).Build());
    std::filesystem::create_directory(dir / "folder.wav");
    const std::string prefix = kError + kMsgCannotWriteOutput + ": ";
    const struct {
        std::string output, reason;
    } cases[] = {
        {"/dev/full", "No space left on device"},
        {dir / "no-such-folder/song.wav", "No such file or directory"},
        {dir / "folder.wav", "Is a directory"},
        {input + "/song.wav", "Not a directory"},
        // sysfs takes no new files, not even from root: read-only for everyone
        // (the reason varies with how it is mounted).
        {"/sys/brindlecast.wav", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        TFakeWindow window(input, c.output);
        EXPECT_EQ(run->Run(window), TRunOutcome::OutputError);
        ASSERT_EQ(window.calls.size(), 1u);
        if (c.reason.empty()) {
            EXPECT_EQ(window.calls[0].rfind(prefix, 0), 0u) << window.calls[0];
        } else {
            EXPECT_EQ(window.calls[0], prefix + c.reason);
        }
    }
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.wav"));
    EXPECT_FALSE(std::filesystem::exists("/sys/brindlecast.wav"));
}

TEST_F(ConversionRunTest, OutputInAReadOnlyFolderIsReported) {
    WriteBytes(input, PacedSong(50, 1, 2).Build());
    std::filesystem::create_directory(dir / "read-only");
    std::filesystem::permissions(dir / "read-only", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                                        std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    {
        const TAsOrdinaryUser user(dir.path());
        TFakeWindow window(input, dir / "read-only/song.wav");
        EXPECT_EQ(run->Run(window), TRunOutcome::OutputError);
        EXPECT_EQ(window.calls, std::vector<std::string>{kError + kMsgCannotWriteOutput + ": Permission denied"});
    }
    std::filesystem::permissions(dir / "read-only", std::filesystem::perms::owner_all);
}

// A file size limit stands in for a disk that fills up: in the header, in
// the first pass, in a later pass. The run tidies up as a finished one does,
// and the unfinished WAV, whose header sizes would not match its length, is
// removed.
TEST_F(ConversionRunTest, WriteErrorTidiesUpAndLeavesNoUnfinishedWav) {
    WriteBytes(input, PacedSong(50, 6, 64).Build());
    const struct {
        rlim_t file_size;
        int passes_rendered;
    } cases[] = {{20, 0}, {100000, 1}, {kWavHeaderBytes + kPassBytes + 1000, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_size);
        WriteBytes(output, std::vector<uint8_t>(3000000, 1));  // an older WAV that is replaced
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = c.file_size;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        TFakeWindow window(input, output);
        const TRunOutcome outcome = run->Run(window);
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, saved_handler);

        EXPECT_EQ(outcome, TRunOutcome::OutputError);
        const std::string message = kError + kMsgCannotWriteOutput + ": File too large";
        std::vector<std::string> expected;
        if (c.passes_rendered == 0) {
            expected = {message};
        } else {
            expected = kDisableAll;
            for (int pass = 0; pass < c.passes_rendered; ++pass) {
                expected.push_back("max 0");
                expected.push_back("position 0");
            }
            expected.push_back(message);
            expected.push_back("position 0");
            expected.insert(expected.end(), kEnableAll.begin(), kEnableAll.end());
        }
        EXPECT_EQ(window.calls, expected);
        EXPECT_FALSE(std::filesystem::exists(output));
        EXPECT_EQ(modules.player->OplWrite.routine, NullWrite.routine);
        EXPECT_EQ(modules.player->play_status, 2);
    }
}

// The log hears the writes that belong to the WAV: the start before frame 0,
// every pacing tick at a frame the WAV holds, and the final stop at its end;
// not the tick that ends the song nor the ticks of the rest of the last pass.
TEST_F(ConversionRunTest, RegisterLogSeesTheWavsWritesWithTheFrameEachPrecedes) {
    const struct {
        const char* name;
        uint64_t frame_limit;
    } cases[] = {{"to the song's end", kDefaultFrameLimit}, {"cut at a limit", 100000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRecordingLog log;
        run->register_log = &log;
        run->frame_limit = c.frame_limit;
        TFakeWindow window(input, output);
        const uint64_t song_frames = NthPlayerTickFrame(6 * 64, 882);
        const uint64_t frames = std::min(song_frames, c.frame_limit);
        SongBuilder song = PacedSong(50, 6, 64);
        song.Tracks(1).Instrument(1, modbuilder::kSimpleInstrument);
        for (int row = 0; row < 64; ++row) song.Cell(0, 1, row, {modbuilder::Note(row % 2 ? "C-4" : "E-4"), 1});
        const TRunOutcome outcome = Convert(song, window);
        EXPECT_EQ(outcome, frames < song_frames ? TRunOutcome::SizeLimitReached : TRunOutcome::Finished);
        ASSERT_EQ(std::filesystem::file_size(output), kWavHeaderBytes + frames * kFrameBytes);
        EXPECT_EQ(log.finished, std::vector<uint64_t>{frames});

        ASSERT_GT(log.writes.size(), 6u);
        EXPECT_EQ(log.writes.front().frame, 0u) << "StartPlaying writes before the first frame";
        std::vector<uint64_t> tick_frames;
        for (const auto& w : log.writes)
            if (w.frame != 0 && w.frame != frames && (tick_frames.empty() || tick_frames.back() != w.frame))
                tick_frames.push_back(w.frame);
        ASSERT_GE(tick_frames.size(), 2u);
        EXPECT_EQ(tick_frames[0], NthPlayerTickFrame(6, 882)) << "the first row is played on the sixth tick";
        EXPECT_EQ(tick_frames[1] - tick_frames[0], 6 * 882u) << "a row every sixth tick";
        EXPECT_LT(tick_frames.back(), frames);
        EXPECT_GE(tick_frames.back() + 6 * 882, frames) << "every row's tick up to the end is heard";
        // The final stop comes last, at the WAV's end: 0xBD, 0x104, 0x105 := 0.
        const std::vector<TRecordingLog::TWrite> tail = {{frames, 0xBD, 0}, {frames, 0x104, 0}, {frames, 0x105, 0}};
        EXPECT_EQ(std::vector<TRecordingLog::TWrite>(log.writes.end() - 3, log.writes.end()), tail);
        // The tick that ends the song would strike row 0's note again: only
        // the stop's key-offs may come at the end.
        for (const auto& w : log.writes) {
            EXPECT_LE(w.frame, frames);
            if (w.frame == frames && w.reg >= 0xB0 && w.reg <= 0xB8) {
                EXPECT_EQ(w.value & 0x20, 0) << "a key-on at the end";
            }
        }
        run->register_log = nullptr;
    }
}

// A note whose FM-register macro sends its row number p to the modulator's
// attack/decay register on every macro tick shows when MacroTick runs: on
// every pacing tick that the macro divider allows, and after PlayerTick
// when both fall on one pacing tick.
TEST_F(ConversionRunTest, MacroTicksFollowTheMacroPace) {
    const struct {
        int tempo;
        uint16_t speedup;
        uint64_t frames_apart;
    } cases[] = {
        {50, 1, 882},      // with every PlayerTick
        {60, 2, 367},      // twice per PlayerTick
        {50, 4, 220},      // four times per PlayerTick
        {18, 1, 20 * 121}, // tempo 18: every 20th pacing tick of 121 frames
        {18, 3, 6 * 121},  // 364 / 54: every 6th
        {18, 11, 121},     // 364 / 198: every pacing tick
    };
    constexpr uint16_t kModulatorAttackDecay = 0x68;  // channel 1
    constexpr uint16_t kKeyOnRegister = 0xB3;
    for (const auto& c : cases) {
        SCOPED_TRACE("tempo " + std::to_string(c.tempo) + ", speed-up " + std::to_string(c.speedup));
        SongBuilder song = PacedSong(c.tempo, 1, 64, {0}, c.speedup);
        a2::TInstrument instrument = modbuilder::kSimpleInstrument;
        instrument.mod_reg60 = 0;
        std::vector<a2::TFmMacroRow> rows(255);
        for (int p = 1; p <= 255; ++p) {
            rows[p - 1].mod_reg60 = static_cast<uint8_t>(p);
            rows[p - 1].duration = 1;
        }
        song.Tracks(1).Instrument(1, instrument).FmMacro(1, {.rows = rows}).Cell(0, 1, 0, {modbuilder::Note("C-4"), 1});
        TRecordingLog log;
        run->register_log = &log;
        TFakeWindow window(input, output);
        ASSERT_EQ(Convert(song, window), TRunOutcome::Finished);

        std::vector<uint64_t> frames;
        std::vector<uint16_t> rows_sent;
        size_t first_key_on = 0, first_row = 0;
        for (size_t i = 0; i < log.writes.size(); ++i) {
            const auto& a = log.writes[i];
            // StartPlaying's channel resets come before frame 0, not on a pacing tick.
            if (a.frame == 0) continue;
            if (a.reg == kKeyOnRegister && (a.value & 0x20) && first_key_on == 0) first_key_on = i;
            if (a.reg == kModulatorAttackDecay && a.value != 0) {
                if (first_row == 0) first_row = i;
                frames.push_back(a.frame);
                rows_sent.push_back(a.value);
            }
        }
        ASSERT_GE(frames.size(), 20u);
        for (size_t k = 0; k < 20; ++k) {
            EXPECT_EQ(frames[k], 880 + k * c.frames_apart) << "macro tick " << k + 1;
            EXPECT_EQ(rows_sent[k], k + 1) << "macro tick " << k + 1;
        }
        EXPECT_LT(first_key_on, first_row) << "the row's note is struck before the first macro tick";
        run->register_log = nullptr;
    }
}

}  // namespace
}  // namespace brindlecast
