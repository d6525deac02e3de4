// brindlecast-cli run as a separate process: exit statuses, batches from a
// fresh player and chip per file, the progress bar, and the VGM log checked
// against the WAV and the register writes the conversion made.
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Unit1/conversion_run.h"
#include "Unit1/program_modules.h"
#include "cli/vgm_writer.h"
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
using testing::ReadVgm;
using testing::TFakeWindow;
using testing::TProcessResult;
using testing::TRecordingLog;
using testing::TTempDir;
using testing::TVgmLog;
using testing::TVgmWrite;
using testing::WriteBytes;

// Runs the command line on a terminal; returns all it printed there.
std::string RunCliOnTerminal(std::vector<std::string> args) {
    // The child gets the terminal as standard input, output and error alike, so whatever it prints
    // on either output stream comes back mixed in one string.
    int master = -1;
    // The pointers refer into `program` and `args`, both of which live until the call returns.
    // `args` is taken by value because execv wants writable strings.
    std::vector<char*> argv;
    std::string program = BRINDLECAST_CLI;
    argv.push_back(program.data());
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    // execv comes back only when it failed. The child then leaves by _exit, so that it neither
    // goes on running the tests nor flushes buffers copied from the parent.
    if (pid == 0) {
        execv(BRINDLECAST_CLI, argv.data());
        _exit(127);
    }
    std::string seen;
    char buffer[4096];
    // On Linux the read fails with EIO once the child has closed its side, so -1 is the normal end
    // here as much as 0 is. All output is read before waitpid: a child blocked on a full terminal
    // buffer would never exit.
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<size_t>(n));
    close(master);
    // Reaps the child. Its exit status is dropped, so callers can judge only the text.
    waitpid(pid, nullptr, 0);
    return seen;
}

// A short song whose sound depends on the chip's vibrato and tremolo clock,
// so that a chip left running by an earlier conversion changes it.
SongBuilder Tune(const char* first, const char* second) {
    // Bits 7 and 6 of an OPL operator's register 0x20 turn on tremolo and vibrato; the low bits
    // give a frequency multiple of 1. Both operators get them, so the phase of the chip's clock
    // shows up in the samples.
    a2::TInstrument wobbly = modbuilder::kSimpleInstrument;
    wobbly.mod_reg20 = wobbly.car_reg20 = 0xC1;
    SongBuilder song;
    song.Speed(3).PatternLength(16).Flag(modbuilder::kTremoloDepth).Flag(modbuilder::kVibratoDepth);
    song.Instrument(1, wobbly).Order({0});
    song.Row(0, 0, {{Note(first), 1, 0, 0, 0, 0}, {Note(second), 1, 0, 0, 0, 0}});
    // Halfway through the pattern one note is released while the other cell strikes the first
    // pitch again.
    song.Row(0, 8, {{modbuilder::kKeyOff, 0, 0, 0, 0, 0}, {Note(first), 1, 0, 0, 0, 0}});
    return song;
}

// The window's conversion of `module` into `wav` by the given modules.
TRunOutcome ConvertInProcess(TProgramModules& modules, const std::string& module, const std::string& wav,
                             TRegisterLog* log = nullptr) {
    // The run works on the caller's modules. Two calls with the same `modules` therefore share a
    // player and a chip, and the second hears what the first left behind.
    auto run = std::make_unique<TConversionRun>(*modules.player, modules.ChipHandle);
    run->register_log = log;
    TFakeWindow window(module, wav);
    return run->Run(window);
}

// Sets the files written by the separate program against a conversion made inside the test
// process. Both sides start from a fresh player and chip, so they can be compared byte for byte.
class CliTest : public testing::TCliFixture {
protected:
    // The WAV the window's first conversion after start-up writes for `module`.
    std::vector<uint8_t> FreshWav(const std::string& module) {
        // New modules on each call, so no earlier conversion can colour the reference.
        TProgramModules modules;
        const std::string wav = dir / ".reference.wav";
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not
        // compile in a function that returns one.
        EXPECT_EQ(ConvertInProcess(modules, module, wav), TRunOutcome::Finished);
        return ReadBytes(wav);
    }
};

TEST_F(CliTest, UsageErrorsExitWithTwoAndTouchNothing) {
    // This module is good, so the cases that name it fail for their arguments alone.
    const std::string module = Module("a.a2t", Tune("C-4", "E-4"));
    // Two inputs called a.a2t in different folders would both become a.wav in the output
    // directory. Neither input is created, so status 2 also shows that the clash is found from the
    // names.
    std::filesystem::create_directories(dir / "x");
    std::filesystem::create_directories(dir / "y");
    // Covers missing modules, unknown options, too many names, options without a value, and limits
    // that are zero, not a number or one second more than a day (86400 + 1).
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--bogus", module},
        {module, dir / "one.wav", dir / "two.wav"},
        {"-o", dir / "no-such-folder", module},
        {"-o"},
        {module, "--vgm"},
        {"--vgm=", module},
        {"-o", dir.path().string(), dir / "x/a.a2t", dir / "y/a.a2t"},
        {"-o", dir.path().string(), "--vgm", module, module},
        {"--quiet"},
        {"--limit", "0", module},
        {"-t", "ten", module},
        {"--limit=86401", module},
        {module, "--limit"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const TProcessResult result = Cli(args);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find("Try 'brindlecast-cli --help'"), std::string::npos) << result.err;
        // a.wav is the name the module gets when no output is named, so finding it would mean that
        // a conversion had begun despite the bad arguments.
        EXPECT_FALSE(std::filesystem::exists(dir / "a.wav"));
    }
}

TEST_F(CliTest, HelpExplainsEveryOption) {
    const TProcessResult result = Cli({"--help"});
    EXPECT_EQ(result.status, 0);
    for (const char* part : {"Usage:", "-o, --output-dir DIR", "--vgm PATH", "NAME.vgm", "-t, --limit SECONDS",
                             "-q, --quiet", "Exit status"})
        EXPECT_NE(result.out.find(part), std::string::npos) << part;
}

TEST_F(CliTest, OneModuleGivesTheWavOfTheWindowsFirstConversion) {
    const std::string module = Module("tune.a2t", Tune("C-4", "E-4"));
    const std::vector<uint8_t> expected = FreshWav(module);
    // The WAV's name in turn: derived from the module's, given as the second argument, and given
    // after `--`, which ends the options.
    const struct {
        std::vector<std::string> args;
        std::string wav;
    } cases[] = {
        {{module}, dir / "tune.wav"},
        {{module, dir / "named.wav"}, dir / "named.wav"},
        {{"--", module, dir / "after-dashes.wav"}, dir / "after-dashes.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wav);
        const TProcessResult result = Cli(c.args);
        EXPECT_EQ(result.status, 0) << result.err;
        // Compared whole, so a second line on standard output fails the test too.
        EXPECT_EQ(result.out, module + " -> " + c.wav + ": Conversion finished\n");
        EXPECT_EQ(result.err, "") << "no progress bar when standard error is not a terminal";
        EXPECT_EQ(ReadBytes(c.wav), expected);
    }
}

TEST_F(CliTest, BatchConvertsEachFileFromAFreshStartAndGoesOnAfterFailures) {
    const std::string first = Module("first.a2t", Tune("C-4", "G-4"));
    const std::string second = Module("second.a2t", Tune("D-4", "A-4"));
    const std::string broken = dir / "broken.a2t";
    WriteBytes(broken, {'n', 'o', 't', ' ', 'a', '2'});
    const std::string missing = dir / "missing.a2t";
    std::filesystem::create_directory(dir / "out");

    // One player and chip for both would change the second song: the check has teeth.
    {
        TProgramModules shared;
        ConvertInProcess(shared, first, dir / ".a.wav");
        ConvertInProcess(shared, second, dir / ".b.wav");
        // A fatal check: if the shared chip made no difference, the comparisons of second.wav
        // below would pass even for a batch that reuses one.
        ASSERT_NE(ReadBytes(dir / ".b.wav"), FreshWav(second));
    }

    // The two bad files stand between the good ones, so second.wav can only appear if the batch
    // went on. One failure is enough for status 1, whatever else succeeded.
    const TProcessResult result = Cli({"-o", dir / "out", first, broken, missing, second});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(ReadBytes(dir / "out/first.wav"), FreshWav(first));
    EXPECT_EQ(ReadBytes(dir / "out/second.wav"), FreshWav(second));
    // A file that opens but is no module leaves a WAV of just the header; one that cannot be
    // opened leaves no WAV.
    EXPECT_EQ(ReadBytes(dir / "out/broken.wav").size(), kWavHeaderBytes) << "as the window leaves it";
    EXPECT_FALSE(std::filesystem::exists(dir / "out/missing.wav"));
    EXPECT_NE(result.err.find(broken + ": Incorrect module data!\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(missing + ": A2T-File not found\n"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find(second + " -> " + (dir / "out/second.wav") + ": Conversion finished"), std::string::npos);
}

TEST_F(CliTest, QuietKeepsStandardOutputEmptyButReportsFailures) {
    const std::string module = Module("tune.a2t", Tune("C-4", "E-4"));
    const TProcessResult good = Cli({"--quiet", module});
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.out, "");
    const TProcessResult bad = Cli({"-q", dir / "missing.a2t"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("A2T-File not found"), std::string::npos);
}

TEST_F(CliTest, OutputThatIsTheInputIsRefused) {
    // The default output swaps the extension for .wav, so a module already called tune.wav would
    // be written over itself.
    const std::string module = Module("tune.wav", Tune("C-4", "E-4"));
    const std::vector<uint8_t> before = ReadBytes(module);
    const TProcessResult result = Cli({module});
    // Status 1, not 2: the command line is well formed and only this file is refused.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Output would replace the A2T-File"), std::string::npos);
    EXPECT_EQ(ReadBytes(module), before);
}

// Files a user may get wrong or a system may refuse: each ends with status 1,
// one line naming the module and saying what went wrong, and no WAV that
// claims more than it holds (a module that does not load leaves the window's
// 44-byte WAV; a WAV that could not be written whole is removed).
TEST_F(CliTest, FailingFilesEndWithTheirMessage) {
    const std::string module = Module("tune.a2t", Tune("C-4", "E-4"));
    std::filesystem::create_directory(dir / "folder.a2t");
    std::filesystem::create_directory(dir / "folder.wav");
    WriteBytes(dir / "empty.a2t", {});
    // A good module padded with zeros to 100 bytes past the limit, so its size is the only thing
    // wrong with it.
    std::vector<uint8_t> huge = SongBuilder().Order({0}).Build();
    huge.resize(kInputImageBytes + 100, 0);
    WriteBytes(dir / "huge.a2t", huge);
    SongBuilder no_order;
    // Position 0 jumps to 1 and position 1 back to 0, so following the order never reaches a
    // pattern.
    no_order.Order({modbuilder::Jump(1), modbuilder::Jump(0)});
    const std::string unplayable = Module("unplayable.a2t", no_order);

    const std::string cannot_write = "Cannot write WAV-File: ";
    // On Linux /proc/self/mem opens, but reading it from offset 0 fails with EIO as nothing is
    // mapped there: a file that opens and cannot be read.
    const struct {
        std::vector<std::string> args;
        std::string message;
        std::string wav;   // the WAV the run was to write
        bool header_left;  // a 44-byte WAV stays, as in the window
        // Only the full.wav case sets this. The tune lasts 16 rows x 3 ticks x 882 frames, about
        // 42,300 frames of 4 bytes or 169,000 bytes, so a limit of 100000 stops the writing
        // partway.
        rlim_t file_size = 0;
    } cases[] = {
        {{dir / "folder.a2t", dir / "a.wav"}, "A2T-File not found", dir / "a.wav", false},
        {{"/proc/self/mem", dir / "a.wav"}, "Cannot read A2T-File: Input/output error", dir / "a.wav", false},
        {{dir / "empty.a2t"}, "Incorrect module data!", dir / "empty.wav", true},
        {{dir / "huge.a2t"}, "A2T-File too large (more than 1 MiB)", dir / "huge.wav", true},
        {{unplayable}, "No playable order in module!", dir / "unplayable.wav", true},
        {{module, dir / "no-such-folder/a.wav"}, cannot_write + "No such file or directory", "", false},
        {{module, dir / "folder.wav"}, cannot_write + "Is a directory", "", false},
        {{module, "/dev/full"}, cannot_write + "No space left on device", "", false},
        {{module, dir / "full.wav"}, cannot_write + "File too large", dir / "full.wav", false, 100000},
        {{"--vgm", module, module, dir / "b.wav"}, "VGM-File would replace the A2T-File", dir / "b.wav", false},
        {{"--vgm", dir / "c.wav", module, dir / "c.wav"}, "VGM-File would replace the WAV-File", dir / "c.wav", false},
    };
    const std::vector<uint8_t> module_bytes = ReadBytes(module);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // The module is the first argument, or the third when `--vgm PATH` comes before it.
        const std::string input = c.args[c.args[0] == "--vgm" ? 2 : 0];
        const TProcessResult result = Cli(c.args, c.file_size);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, input + ": " + c.message + "\n");
        // No path is given where the output is a directory, a device or inside a folder that does
        // not exist; the first two are checked after the loop.
        if (!c.wav.empty()) {
            EXPECT_EQ(std::filesystem::exists(c.wav), c.header_left);
            if (c.header_left) {
                EXPECT_EQ(ReadBytes(c.wav).size(), kWavHeaderBytes);
            }
        }
        // Checked after every case, as one of them names the module itself as the VGM file.
        EXPECT_EQ(ReadBytes(module), module_bytes);
    }
    // Removing a WAV that could not be written whole must not extend to a device or directory the
    // user named as output.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.wav"));
}

// A song that never comes back to its start: cut at --limit, told on
// standard error, the WAV complete up to there.
TEST_F(CliTest, SongThatNeverEndsIsCutAtTheLimit) {
    SongBuilder endless;
    endless.PatternLength(1).Order({0});
    const std::string module = Module("endless.a2t", endless);
    const TProcessResult result = Cli({"--limit", "2", module});
    // Being cut at the limit still counts as success; the message goes to standard error in place
    // of the usual line on standard output.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, module + ": Song does not end: WAV-File stopped at the length limit\n");
    const std::vector<uint8_t> wav = ReadBytes(dir / "endless.wav");
    // 2 s x 44100 frames x 4 bytes + 44 = 352844 bytes.
    ASSERT_EQ(wav.size(), kWavHeaderBytes + 2 * 44100 * kFrameBytes);
    // The RIFF size leaves out its own first 8 bytes and the data size the whole header, so both
    // must have been filled in for the shortened length.
    EXPECT_EQ(Le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(Le32(wav, 40), wav.size() - kWavHeaderBytes);
}

TEST_F(CliTest, ProgressBarAppearsOnATerminalUnlessQuiet) {
    SongBuilder long_song = Tune("C-4", "E-4");
    long_song.Order({0, 0, 0, 0, 0, 0, 0, 0});  // about eight seconds: several passes
    const std::string module = Module("long.a2t", long_song);
    const std::string shown = RunCliOnTerminal({module, dir / "a.wav"});
    EXPECT_NE(shown.find(module + " ["), std::string::npos) << shown;
    EXPECT_NE(shown.find("#"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Conversion finished"), std::string::npos);
    // The terminal carries both output streams, so an empty string rules out the bar and the final
    // line together.
    const std::string quiet = RunCliOnTerminal({"--quiet", module, dir / "b.wav"});
    EXPECT_EQ(quiet, "");
}

TEST_F(CliTest, VgmHoldsTheConversionsWritesTimedToTheWav) {
    const std::string module = Module("tune.a2t", Tune("C-4", "E-4"));
    // Collects the writes of a conversion in this process; the log from the separate program must
    // hold the same ones at the same frames.
    TRecordingLog log;
    {
        TProgramModules modules;
        ASSERT_EQ(ConvertInProcess(modules, module, dir / ".reference.wav", &log), TRunOutcome::Finished);
    }
    const TProcessResult result = Cli({"--vgm", dir / "tune.vgm", module});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<uint8_t> wav = ReadBytes(dir / "tune.wav");
    // VGM counts time in samples of 1/44100 s, the WAV's own rate, so one VGM sample is one WAV
    // frame.
    const uint64_t frames = (wav.size() - kWavHeaderBytes) / kFrameBytes;
    const std::vector<uint8_t> bytes = ReadBytes(dir / "tune.vgm");
    const TVgmLog vgm = ReadVgm(bytes);

    // VGM offsets count from the field that holds them: the end of file from byte 4, the data from
    // 0x34.
    EXPECT_EQ(vgm.eof_offset, bytes.size() - 4);
    // Version 1.51 is the first whose header has a clock field for the OPL3.
    EXPECT_GE(vgm.version, 0x151u);
    EXPECT_EQ(vgm.chip_clock, 14400000u);
    EXPECT_EQ(vgm.data_offset, kVgmHeaderBytes - 0x34);
    // Zero marks a part as absent: no loop and no GD3 tag.
    EXPECT_EQ(vgm.loop_offset, 0u);
    EXPECT_EQ(vgm.gd3_offset, 0u);
    // The header's total and the sum of the waits are separate values, and both must match the
    // WAV.
    EXPECT_EQ(vgm.total_samples, frames);
    EXPECT_EQ(vgm.samples_waited, frames);
    EXPECT_TRUE(vgm.complete);
    std::vector<TVgmWrite> expected;
    for (const auto& w : log.writes) expected.push_back({w.frame, w.reg, w.value});
    EXPECT_EQ(vgm.writes, expected);
    ASSERT_GE(vgm.writes.size(), 3u);
    EXPECT_EQ(vgm.writes.front().sample, 0u);
    // The closing write falls at `frames`, just past the last frame, so the waits must run to the
    // very end of the WAV.
    EXPECT_EQ(vgm.writes.back(), (TVgmWrite{frames, 0x105, 0}));
    // At speed 3 the first row is played by the third PlayerTick, 880 + 2 x 882 frames in.
    const auto first_row =
        std::find_if(vgm.writes.begin(), vgm.writes.end(), [](const TVgmWrite& w) { return w.sample > 0; });
    // Writes at sample 0 belong to the start of the song; the first later one is row 0, at 880 +
    // 1764 = 2644.
    ASSERT_NE(first_row, vgm.writes.end());
    EXPECT_EQ(first_row->sample, 880u + 2 * 882);
}

TEST_F(CliTest, BatchVgmFilesGoToTheirDirectoryNamedAfterTheWavs) {
    const std::string first = Module("first.a2t", Tune("C-4", "G-4"));
    const std::string broken = dir / "broken.a2t";
    WriteBytes(broken, {0});
    std::filesystem::create_directory(dir / "wav");
    std::filesystem::create_directory(dir / "vgm");
    // With `-o`, the VGM path names a directory as well, and first.wav is matched by first.vgm.
    const TProcessResult result = Cli({"-o", dir / "wav", "--vgm", dir / "vgm", first, broken});
    EXPECT_EQ(result.status, 1);
    const TVgmLog vgm = ReadVgm(ReadBytes(dir / "vgm/first.vgm"));
    EXPECT_EQ(vgm.total_samples, (ReadBytes(dir / "wav/first.wav").size() - kWavHeaderBytes) / kFrameBytes);
    EXPECT_TRUE(vgm.complete);
    EXPECT_FALSE(std::filesystem::exists(dir / "vgm/broken.vgm")) << "no log of a song that did not load";
}

// The writer's encoding on its own: waits, banks, the end.
TEST(VgmWriter, EncodesWaitsAndBanks) {
    TTempDir dir;
    const std::string path = dir / "log.vgm";
    TVgmWriter writer(path);
    // Frames count from the start of the song and the writer encodes the gaps between them: 751 -
    // 16 = 735, 1633 - 751 = 882, 71633 - 1633 = 70000.
    const struct {
        uint64_t frame;
        uint16_t reg;
        uint8_t value;
    } writes[] = {
        {0, 0x20, 0xF1},    {16, 0x105, 0x01},   {751, 0xB0, 0x22},
        {1633, 0xA0, 0x44}, {71633, 0xA1, 0x45}, {71634, 0x104, 0x00},  // the final stop at the WAV's end
    };
    for (const auto& w : writes) writer.Write(w.frame, w.reg, w.value);
    // The end falls on the frame of the last write, so no wait is added, only the end command
    // 0x66.
    writer.Finish(71634);
    ASSERT_TRUE(writer.Close());
    EXPECT_FALSE(writer.Truncated());

    const std::vector<uint8_t> bytes = ReadBytes(path);
    const std::vector<uint8_t> commands(bytes.begin() + kVgmHeaderBytes, bytes.end());
    // 0x70 to 0x7F wait 1 to 16 samples, and 0x62 and 0x63 have fixed lengths. 0x61 takes a 16-bit
    // count, low byte first, so 70000 needs two: 65535, then 4465 = 0x1171, stored as 71 11.
    // Register 0x105 becomes command 0x5F with register 05, while low-bank registers use 0x5E.
    const std::vector<uint8_t> expected = {
        0x5E, 0x20, 0xF1,                                      // frame 0
        0x7F, 0x5F, 0x05, 0x01,                                // wait 16, high bank
        0x62, 0x5E, 0xB0, 0x22,                                // wait 735
        0x63, 0x5E, 0xA0, 0x44,                                // wait 882
        0x61, 0xFF, 0xFF, 0x61, 0x71, 0x11, 0x5E, 0xA1, 0x45,  // wait 70000 = 65535 + 0x1171
        0x70, 0x5F, 0x04, 0x00,                                // wait 1, then the stop
        0x66,
    };
    EXPECT_EQ(commands, expected);
    EXPECT_EQ(Le32(bytes, 0x18), 71634u);
    EXPECT_EQ(Le32(bytes, 0x04), bytes.size() - 4);
}

// A log that reaches the largest size its header can describe stops whole
// commands before it, ends with the end command, and counts the samples it
// waited: a valid VGM, shorter than the WAV. Shown with a small limit; the
// real one is the 32-bit end-of-file field.
TEST(VgmWriter, StopsAtItsSizeLimitAndStaysValid) {
    // The end-of-file field holds the size less 4, so the largest file is 4 bytes longer than the
    // field's highest value.
    EXPECT_EQ(kVgmMaxBytes - 4, 0xFFFFFFFFull);
    TTempDir dir;
    const std::string path = dir / "log.vgm";
    // Room for 40 bytes of commands. The first write takes 3 bytes, each later one 3 more for its
    // wait of 1000, and the end command 1: at most 3 + 6 x 6 + 1 = 40, or seven of the hundred
    // writes below.
    constexpr uint64_t kLimit = kVgmHeaderBytes + 40;
    TVgmWriter writer(path, kLimit);
    for (uint64_t frame = 0; frame < 100000; frame += 1000) writer.Write(frame, 0xA0, 0x11);
    writer.Finish(100000);
    // Stopping at the limit is not a write error: Close still succeeds and Truncated tells the two
    // apart.
    ASSERT_TRUE(writer.Close());
    EXPECT_TRUE(writer.Truncated());
    const std::vector<uint8_t> bytes = ReadBytes(path);
    EXPECT_LE(bytes.size(), kLimit);
    const TVgmLog vgm = ReadVgm(bytes);
    EXPECT_TRUE(vgm.complete) << "every command whole, the end command last";
    EXPECT_EQ(vgm.eof_offset, bytes.size() - 4);
    // The header must count the samples really waited, not the 100000 passed to Finish, or a
    // player would expect a longer song than the commands hold.
    EXPECT_EQ(vgm.total_samples, vgm.samples_waited);
    EXPECT_LT(vgm.total_samples, 100000u);
    // Guards against a writer that stays within the limit by giving up almost at once.
    EXPECT_GT(vgm.writes.size(), 2u);
}

}  // namespace
}  // namespace brindlecast
