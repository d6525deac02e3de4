// The bundled example song: the committed module is what a2t-build makes of
// its text, and its conversion by brindlecast-cli has the predicted length,
// sound in every section, no clipping, and the WAV and register log whose
// digests are checked in (tests/e2e/brindle_showcase.golden). When a change
// of behaviour is meant to change them, `make update-golden` rewrites the
// digests (and the committed module); the commit says why.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tools/songclock/song_clock.h"

namespace brindlecast::e2e {
namespace {

using testing::Le32;
using testing::ReadBytes;
using testing::TTempDir;

const std::string kSource = std::string(EXAMPLES_DIR) + "/brindle_showcase.txt";
const std::string kModule = std::string(EXAMPLES_DIR) + "/brindle_showcase.a2t";

bool Updating() {
    const char* flag = std::getenv("BRINDLECAST_UPDATE_GOLDEN");
    return flag && std::string(flag) == "1";
}

// The digests recorded in the golden file: "vgm HEX" and "wav HEX" lines.
std::string GoldenDigest(const std::string& kind) {
    std::ifstream in(GOLDEN_FILE);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key, value;
        if (words >> key >> value && key == kind) return value;
    }
    return "";
}

void WriteGolden(const std::string& vgm, const std::string& wav) {
    std::ofstream out(GOLDEN_FILE, std::ios::trunc);
    out << "# FNV-1a 64 digests of `brindlecast-cli --vgm` on examples/brindle_showcase.a2t.\n"
           "# Rewritten by `make update-golden` when a change is meant to change them.\n"
        << "vgm " << vgm << "\nwav " << wav << "\n";
}

double RmsDb(const std::vector<int16_t>& samples, uint64_t first_frame, uint64_t end_frame) {
    double sum = 0;
    for (uint64_t i = 2 * first_frame; i < 2 * end_frame; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return 20 * std::log10(std::sqrt(sum / static_cast<double>(2 * (end_frame - first_frame))) / 32768 + 1e-12);
}

TEST(ExampleSong, CommittedModuleIsWhatA2tBuildMakesOfItsText) {
    TTempDir dir;
    const TProcessResult result = RunProgram(A2T_BUILD, {kSource, dir / "built.a2t"}, dir);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<uint8_t> committed = ReadBytes(kModule);
    ASSERT_FALSE(committed.empty()) << kModule;
    EXPECT_TRUE(ReadBytes(dir / "built.a2t") == committed)
        << "examples/brindle_showcase.a2t differs from its text: run `make update-golden`";
}

TEST(ExampleSong, ConvertsToItsPredictedLengthAndGoldenDigests) {
    TTempDir dir;
    const TProcessResult result =
        RunProgram(BRINDLECAST_CLI, {"--quiet", "--vgm", dir / "song.vgm", kModule, dir / "song.wav"}, dir);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<uint8_t> wav = ReadBytes(dir / "song.wav");
    const std::vector<uint8_t> vgm_bytes = ReadBytes(dir / "song.vgm");

    // The header of a complete 44,100 Hz 16-bit stereo file, and the length
    // the sequencer predicts.
    const songclock::TPrediction predicted = songclock::PredictConversion(ReadBytes(kModule));
    ASSERT_TRUE(predicted.ended);
    ASSERT_EQ(wav.size(), kWavHeaderBytes + kFrameBytes * predicted.frames);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(Le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(Le32(wav, 20), 0x00020001u);  // PCM, 2 channels
    EXPECT_EQ(Le32(wav, 24), 44100u);
    EXPECT_EQ(Le32(wav, 32), 0x00100004u);  // 4 bytes a frame, 16 bits
    EXPECT_EQ(Le32(wav, 40), wav.size() - kWavHeaderBytes);
    EXPECT_GE(predicted.frames, 60u * kOutputRate) << "the example plays for at least a minute";

    // Sound in every section (each order position played), and no clipping.
    const std::vector<int16_t> samples = WavSamples(wav);
    std::vector<uint64_t> starts;
    for (size_t i = 0; i < predicted.rows.size(); ++i)
        if (i == 0 || predicted.rows[i].order != predicted.rows[i - 1].order) starts.push_back(predicted.rows[i].frame);
    starts.push_back(predicted.frames);
    ASSERT_GE(starts.size(), 3u);
    for (size_t i = 0; i + 1 < starts.size(); ++i)
        EXPECT_GT(RmsDb(samples, starts[i], starts[i + 1]), -35.0) << "section " << i << " is too quiet";
    EXPECT_EQ(std::count_if(samples.begin(), samples.end(), [](int16_t s) { return s == 32767 || s == -32768; }), 0);

    const TVgmLog vgm = ReadVgm(vgm_bytes);
    EXPECT_TRUE(vgm.complete);
    EXPECT_EQ(vgm.total_samples, predicted.frames);

    const std::string vgm_digest = Fnv1a64(vgm_bytes);
    const std::string wav_digest = Fnv1a64(wav);
    if (Updating()) {
        WriteGolden(vgm_digest, wav_digest);
        std::cout << "Wrote " << GOLDEN_FILE << ": vgm " << vgm_digest << ", wav " << wav_digest << "\n";
        return;
    }
    EXPECT_EQ(vgm_digest, GoldenDigest("vgm")) << "the register log changed; if meant, run `make update-golden`";
    EXPECT_EQ(wav_digest, GoldenDigest("wav")) << "the WAV changed; if meant, run `make update-golden`";
}

}  // namespace
}  // namespace brindlecast::e2e
