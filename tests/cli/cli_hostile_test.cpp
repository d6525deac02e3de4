// brindlecast-cli against what a careless command line, a signal or a
// hostile file system does to it: modules taken for output paths, interrupts,
// links and devices in the VGM's place, standard output as the WAV, closed
// standard streams, dense register logs, and memory running out.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Unit1/wav_format.h"
#include "cli/cli_app.h"
#include "tests/cli/cli_fixture.h"
#include "tests/run/run_support.h"
#include "tests/support/process_vgm.h"
#include "tools/modbuilder/song_builder.h"

// Allocation failure on demand: while armed, the n-th allocation of the
// whole process throws std::bad_alloc, as it does when memory runs out.
#include "tests/support/allocation_hook.h"

namespace brindlecast {
namespace {

using modbuilder::Note;
using modbuilder::SongBuilder;
using testing::Le32;
using testing::ReadBytes;
using testing::ReadVgm;
using testing::RunProgram;
using testing::StartProgram;
using testing::TProcessResult;
using testing::TTempDir;
using testing::TVgmLog;
using testing::WaitForProgram;
using testing::WriteBytes;

SongBuilder Tune() {
    SongBuilder song;
    song.Speed(3).PatternLength(16).Tracks(2).Instrument(1, modbuilder::kSimpleInstrument).Order({0});
    song.Row(0, 0, {{Note("C-4"), 1, 0, 0, 0, 0}, {Note("E-4"), 1, 0, 0, 0, 0}});
    return song;
}

// A song that never comes back to its start, with a note held throughout.
SongBuilder Endless() {
    SongBuilder song = Tune();
    song.PatternLength(1);
    return song;
}

// True when the WAV's two size fields describe exactly the file.
bool SizesMatch(const std::vector<uint8_t>& wav) {
    return wav.size() >= kWavHeaderBytes && Le32(wav, 4) == wav.size() - 8 && Le32(wav, 40) == wav.size() - 44;
}

using CliHostileTest = testing::TCliFixture;

// `brindlecast-cli *.a2t` with two modules in the folder must not turn the
// second into the first one's WAV.
TEST_F(CliHostileTest, ModuleIsNeverTakenForTheWavPath) {
    const std::string a = Module("a.a2t", Tune());
    const std::string b = Module("b.a2t", Tune());
    const std::string disguised = Module("song.wav", Tune());  // a module under a WAV's name
    std::filesystem::create_symlink("b.a2t", dir / "link.wav");
    const std::vector<uint8_t> module_bytes = ReadBytes(b);
    const struct {
        std::string output, kept;
    } cases[] = {
        {b, b},
        {dir / "new.A2T", ""},  // the name alone says module, in any case
        {disguised, disguised},
        {dir / "link.wav", b},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const TProcessResult result = Cli({a, c.output});
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find("is an A2T module"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("-o DIR"), std::string::npos) << result.err;
        if (!c.kept.empty()) {
            EXPECT_EQ(ReadBytes(c.kept), module_bytes);
        } else {
            EXPECT_FALSE(std::filesystem::exists(c.output));
        }
    }
    EXPECT_NE(Cli({"--help"}).out.find("brindlecast-cli -o DIR *.a2t"), std::string::npos);
}

// Polls until `path` holds more than `bytes` bytes; false after 60 s.
bool WaitForGrowth(const std::string& path, uintmax_t bytes) {
    for (int i = 0; i < 6000; ++i) {
        std::error_code ignored;
        if (std::filesystem::file_size(path, ignored) > bytes && !ignored) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// An interrupt stops the run between two passes: the WAV's sizes describe
// what it holds, the unfinished VGM is gone, and the status is 128 + signal.
TEST_F(CliHostileTest, InterruptFinishesTheWavAndRemovesTheVgm) {
    const std::string module = Module("endless.a2t", Endless());
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string wav = dir / "endless.wav";
        const std::string vgm = dir / "endless.vgm";
        std::filesystem::remove(wav);
        const pid_t pid = StartProgram(BRINDLECAST_CLI, {"--vgm", vgm, module, wav}, dir);
        const bool grew = WaitForGrowth(wav, 1 << 20);
        kill(pid, grew ? signal : SIGKILL);
        const TProcessResult result = WaitForProgram(pid, dir);
        ASSERT_TRUE(grew);
        EXPECT_EQ(result.status, 128 + signal);
        EXPECT_NE(result.err.find(module + ": Conversion interrupted"), std::string::npos) << result.err;
        const std::vector<uint8_t> bytes = ReadBytes(wav);
        EXPECT_GT(bytes.size(), 1u << 20);
        EXPECT_TRUE(SizesMatch(bytes));
        EXPECT_FALSE(std::filesystem::exists(vgm));
    }
}

TEST_F(CliHostileTest, CtrlCOnATerminalStopsLikeSigint) {
    const std::string module = Module("endless.a2t", Endless());
    const std::string wav = dir / "endless.wav";
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execl(BRINDLECAST_CLI, BRINDLECAST_CLI, module.c_str(), wav.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const bool grew = WaitForGrowth(wav, 1 << 20);
    const char ctrl_c = 3;
    if (grew)
        write(master, &ctrl_c, 1);
    else
        kill(pid, SIGKILL);
    std::string shown;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<size_t>(n));
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(grew);
    ASSERT_TRUE(WIFEXITED(status)) << shown;
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_NE(shown.find("Conversion interrupted"), std::string::npos) << shown;
    EXPECT_TRUE(SizesMatch(ReadBytes(wav)));
}

// When the run fails after the VGM was opened, only a regular file this run
// created is removed: a device stays, a link stays (its target is emptied, so
// that no half-written log is left), and nothing else is touched.
TEST_F(CliHostileTest, FailedRunRemovesOnlyAVgmFileItCreated) {
    const std::string module = Module("tune.a2t", Tune());
    // A copy of /dev/null where the system lets us make one; /dev/null itself otherwise.
    std::string device = dir / "null";
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) device = "/dev/null";
    WriteBytes(dir / "target.bin", {1, 2, 3});
    std::filesystem::create_symlink("target.bin", dir / "link.vgm");
    const struct {
        std::string vgm;
        bool kept;
    } cases[] = {{device, true}, {dir / "link.vgm", true}, {dir / "plain.vgm", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vgm);
        // The WAV fails at its first pass: the file-size limit.
        const TProcessResult result = Cli({"--vgm", c.vgm, module, dir / "tune.wav"}, 100000);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(c.vgm)), c.kept);
    }
    EXPECT_TRUE(std::filesystem::is_character_file(device));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.vgm"));
    EXPECT_EQ(std::filesystem::file_size(dir / "target.bin"), 0u) << "no half-written log through the link";
}

// The VGM and the WAV are compared where they lead, links followed, also
// when the place does not exist yet.
TEST_F(CliHostileTest, VgmThatLeadsToTheWavIsRefused) {
    const std::string module = Module("tune.a2t", Tune());
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_symlink("out.wav", dir / "dangling.vgm");
    std::filesystem::create_symlink("../out.wav", dir / "sub/up.vgm");
    std::filesystem::create_directory_symlink(".", dir / "here");
    const std::vector<std::string> vgms = {dir / "dangling.vgm", dir / "sub/up.vgm", dir / "here/out.wav"};
    for (const std::string& vgm : vgms) {
        SCOPED_TRACE(vgm);
        const TProcessResult result = Cli({"--vgm", vgm, module, dir / "out.wav"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, module + ": VGM-File would replace the WAV-File\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
    }
}

// The WAV of a normal conversion of `module`, for comparison.
std::vector<uint8_t> ReferenceWav(const std::string& module, const TTempDir& dir) {
    const std::string wav = dir / ".reference.wav";
    EXPECT_EQ(RunProgram(BRINDLECAST_CLI, {"--quiet", module, wav}, dir).status, 0);
    return ReadBytes(wav);
}

TEST_F(CliHostileTest, WavOnStandardOutputKeepsTheMessagesOut) {
    const std::string module = Module("tune.a2t", Tune());
    const std::vector<uint8_t> reference = ReferenceWav(module, dir);
    // Standard output redirected to a file, named as /dev/stdout.
    const TProcessResult result = Cli({module, "/dev/stdout"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(std::vector<uint8_t>(result.out.begin(), result.out.end()), reference);
    EXPECT_NE(result.err.find("Conversion finished"), std::string::npos);
}

TEST_F(CliHostileTest, WavIntoAPipeGetsAStreamingHeader) {
    const std::string module = Module("tune.a2t", Tune());
    const std::vector<uint8_t> reference = ReferenceWav(module, dir);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        dup2(open((dir / ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
        close(pipe_fds[0]);
        execl(BRINDLECAST_CLI, BRINDLECAST_CLI, module.c_str(), "/dev/stdout", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_fds[1]);
    std::vector<uint8_t> streamed;
    uint8_t buffer[65536];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        streamed.insert(streamed.end(), buffer, buffer + n);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << testing::ReadText(dir / ".stderr");
    ASSERT_EQ(streamed.size(), reference.size());
    EXPECT_EQ(Le32(streamed, 4), kStreamingSize);
    EXPECT_EQ(Le32(streamed, 40), kStreamingSize);
    EXPECT_TRUE(std::equal(streamed.begin() + 44, streamed.end(), reference.begin() + 44)) << "the same frames";
}

// With standard output and error closed, no file the run opens may take
// their descriptors and receive the messages.
TEST_F(CliHostileTest, ClosedStandardStreamsKeepMessagesOutOfTheFiles) {
    const std::string module = Module("tune.a2t", Tune());
    const std::vector<uint8_t> reference = ReferenceWav(module, dir);
    const pid_t pid = StartProgram(BRINDLECAST_CLI, {"--vgm", dir / "tune.vgm", module, dir / "tune.wav"}, dir,
                                   {0, {STDOUT_FILENO, STDERR_FILENO}});
    EXPECT_EQ(WaitForProgram(pid, dir).status, 0);
    EXPECT_EQ(ReadBytes(dir / "tune.wav"), reference);
    const TVgmLog vgm = ReadVgm(ReadBytes(dir / "tune.vgm"));
    EXPECT_TRUE(vgm.complete);
    EXPECT_EQ(vgm.total_samples, (reference.size() - kWavHeaderBytes) / kFrameBytes);
}

// A valid song whose macros write registers on every frame of every channel:
// the VGM's writes go to its file as the run goes, so the run's memory is
// about the same with and without the log.
TEST_F(CliHostileTest, DenseRegisterLogKeepsMemoryFlat) {
    a2::TInstrument instrument = modbuilder::kSimpleInstrument;
    std::vector<a2::TFmMacroRow> rows(255);
    for (int p = 1; p <= 255; ++p) {
        rows[p - 1].mod_reg60 = rows[p - 1].car_reg60 = static_cast<uint8_t>(p);
        rows[p - 1].mod_reg80 = rows[p - 1].car_reg80 = static_cast<uint8_t>(255 - p);
        rows[p - 1].duration = 1;
    }
    SongBuilder song;
    // A pace far above the output rate: a macro tick before every frame, for
    // about three seconds.
    song.Tempo(255).MacroSpeedup(255).Speed(255).PatternLength(2).Tracks(20);
    song.Instrument(1, instrument).FmMacro(1, {.loop_start = 1, .loop_length = 255, .rows = rows}).Order({0});
    for (int track = 1; track <= 20; ++track) song.Cell(0, track, 0, {Note("C-4"), 1});
    const std::string module = Module("dense.a2t", song);
    const TProcessResult plain = Cli({"--quiet", module, dir / "plain.wav"});
    const TProcessResult logged = Cli({"--quiet", "--vgm", dir / "dense.vgm", module, dir / "dense.wav"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(logged.status, 0) << logged.err;
    const uint64_t vgm_bytes = std::filesystem::file_size(dir / "dense.vgm");
    EXPECT_GT(vgm_bytes, 40u << 20) << "dense enough to show a log held in memory";
    EXPECT_LT(logged.max_rss_kib - plain.max_rss_kib, 8 * 1024) << "peak memory grew with the log";
    EXPECT_TRUE(ReadVgm(ReadBytes(dir / "dense.vgm")).complete);
}

// Every allocation of a batch of two, made to fail in turn: each failure ends
// its file with "Insufficient memory!" and status 1, leaves no unfinished WAV,
// and the batch goes on to the other file. The two are converted at once,
// so a failure may also fall in the second worker's start.
TEST_F(CliHostileTest, RunningOutOfMemoryEndsTheFileNotTheBatch) {
    const std::string a = Module("a.a2t", Tune());
    const std::string b = Module("b.a2t", Tune());
    const std::string out = dir / "out";
    std::filesystem::create_directory(out);
    const std::vector<std::string> args = {"--quiet", "-j", "2", "-o", out, a, b};

    // Standard error goes to a file while the command line runs in this process.
    const std::string err_path = dir / ".err";
    auto run = [&](long fail_at, std::string& err) {
        std::fflush(stderr);
        const int saved = dup(STDERR_FILENO);
        dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
        testing_allocation::failed = false;
        testing_allocation::allocations_until_failure = fail_at;
        const int status = RunCli(args);
        testing_allocation::allocations_until_failure = -1;
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        err = testing::ReadText(err_path);
        return status;
    };
    std::string err;
    long n = 0;
    for (;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        std::filesystem::remove_all(out);
        std::filesystem::create_directory(out);
        const int status = run(n, err);
        if (!testing_allocation::failed) {
            EXPECT_EQ(status, 0) << "a run with every allocation granted: " << err;
            break;
        }
        // A failure the program gets round without losing anything (a worker
        // that could not be started) may pass unnoticed; every other one is told.
        if (status == 0) {
            EXPECT_TRUE(SizesMatch(ReadBytes(out + "/a.wav")) && SizesMatch(ReadBytes(out + "/b.wav")));
            continue;
        }
        EXPECT_EQ(status, 1);
        EXPECT_NE(err.find("Insufficient memory!"), std::string::npos) << err;
        for (const auto& entry : std::filesystem::directory_iterator(out)) {
            const std::vector<uint8_t> wav = ReadBytes(entry.path());
            // A module whose pattern memory could not be had leaves the 44-byte WAV.
            EXPECT_TRUE(wav.size() == kWavHeaderBytes || SizesMatch(wav)) << entry.path();
        }
        // A failure while converting one file leaves the other converted;
        // one while reading the command line converts nothing.
        const bool failed_a = err.find(a + ": Insufficient memory!") != std::string::npos;
        const bool failed_b = err.find(b + ": Insufficient memory!") != std::string::npos;
        EXPECT_NE(failed_a && failed_b, true) << err;
        if (failed_a) {
            EXPECT_TRUE(SizesMatch(ReadBytes(out + "/b.wav")));
        }
        if (failed_b) {
            EXPECT_TRUE(SizesMatch(ReadBytes(out + "/a.wav")));
        }
    }
    EXPECT_GT(n, 20) << "the batch's allocations were all tried";
}

}  // namespace
}  // namespace brindlecast
