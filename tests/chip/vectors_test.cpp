// The chip against the reference vectors: every vector's outputs A and B,
// compared at the chip's rate with the best shift of up to 8 samples and the
// first and last 16 samples left out, must reach 60 dB SNR. Prints the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tools/opl3-render/stream.h"

namespace {

constexpr uint32_t kClock = 14'400'000;
constexpr int kMaxShift = 8;
// Must not be less than kMaxShift: the skipped ends are what keeps a shifted index inside the
// buffer. With 16 and 8, index k + shift runs from 8 to n - 9.
constexpr size_t kSkip = 16;
constexpr double kMinSnr = 60.0;

struct Match {
    double snr = 0;        // dB; infinity when identical
    double identical = 0;  // share of identical samples
    int shift = 0;         // ours lags the reference by this many samples
};

// Compares one output (0: A, 1: B) of interleaved sample pairs.
Match Compare(const std::vector<int16_t>& ref, const std::vector<int16_t>& ours, int output) {
    // Counts sample pairs, from the reference alone, so the caller must first check that both
    // buffers have the same length.
    const size_t n = ref.size() / 2;
    Match best{-INFINITY, 0, 0};
    for (int shift = -kMaxShift; shift <= kMaxShift; ++shift) {
        double signal = 0, noise = 0;
        size_t same = 0;
        for (size_t k = kSkip; k + kSkip < n; ++k) {
            const double r = ref[2 * k + output];
            // A negative shift wraps when converted to size_t, but the sum wraps back, since k is
            // at least kSkip: 16 + (-8) gives 8.
            const double o = ours[2 * (k + shift) + output];
            signal += r * r;
            noise += (r - o) * (r - o);
            same += r == o;
        }
        // Equal samples leave no noise to divide by, and two silent outputs would give 0/0, so
        // both count as infinite. The 60 dB limit allows noise of one millionth of the signal's
        // power.
        const double snr = noise == 0 ? INFINITY : 10.0 * std::log10(signal / noise);
        const size_t compared = n - 2 * kSkip;
        // Silence or a repeating wave can match equally well at several shifts; the one nearest
        // zero wins. Of -3 and +3 the negative stays, being tried first.
        if (snr > best.snr || (snr == best.snr && std::abs(shift) < std::abs(best.shift)))
            best = {snr, static_cast<double>(same) / static_cast<double>(compared), shift};
    }
    return best;
}

std::string Describe(const Match& m) {
    char text[64];
    if (std::isinf(m.snr))
        std::snprintf(text, sizeof text, "   exact  %6.2f%%  %+d", 100.0 * m.identical, m.shift);
    else
        std::snprintf(text, sizeof text, "%6.1f dB  %6.2f%%  %+d", m.snr, 100.0 * m.identical, m.shift);
    return text;
}

std::vector<int16_t> ReadReference(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Unsigned bytes keep a low byte of 0x80 or more from sign-extending over the high byte. A
    // file that cannot be opened gives no samples, which the caller's length checks catch.
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<int16_t> samples(bytes.size() / 2);
    // Low byte first: 34 12 becomes 0x1234, and FF FF becomes -1.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return samples;
}

TEST(ChipVectors, EveryVectorReaches60DbOnBothOutputs) {
    std::vector<std::filesystem::path> streams;
    std::error_code error_code;
    // The error_code overloads end the loop instead of throwing, so a missing directory is
    // reported by the assertion below.
    for (std::filesystem::directory_iterator it(OPL3_VECTOR_DIR, error_code), end; !error_code && it != end;
         it.increment(error_code))
        if (it->path().extension() == ".txt") streams.push_back(it->path());
    ASSERT_FALSE(error_code) << "cannot read the vector directory " << OPL3_VECTOR_DIR << ": "
                             << error_code.message();
    // Directory order is unspecified; sorting keeps the table the same from run to run.
    std::sort(streams.begin(), streams.end());
    ASSERT_FALSE(streams.empty()) << "no vectors (*.txt) in " << OPL3_VECTOR_DIR;

    std::printf("%-18s %-27s %-27s\n", "vector", "A: SNR, identical, shift", "B: SNR, identical, shift");
    for (const auto& stream : streams) {
        const std::string name = stream.stem().string();
        std::vector<opl3::StreamCommand> commands;
        std::string error;
        ASSERT_TRUE(opl3::ReadStreamFile(stream.string(), commands, error)) << error;
        auto reference_path = stream;
        reference_path.replace_extension(".ref");
        ASSERT_TRUE(std::filesystem::is_regular_file(reference_path)) << "missing reference output " << reference_path;
        const std::vector<int16_t> ref = ReadReference(reference_path);

        auto chip = std::make_unique<opl3::Ymf262>(kClock, kClock / opl3::Ymf262::kClocksPerSample);
        std::vector<int16_t> ours;
        // Stores A and B interleaved, the layout that Compare indexes and the reference file uses.
        opl3::PlayStream(commands, *chip, [&](int16_t a, int16_t b) {
            ours.push_back(a);
            ours.push_back(b);
        });
        ASSERT_EQ(ours.size(), ref.size()) << name << ": the stream and its reference differ in length";
        // More than 40 pairs are needed, so Compare's subtraction of both skipped ends cannot wrap
        // and some samples remain to compare.
        ASSERT_GT(ref.size(), 2 * (2 * kSkip + kMaxShift)) << name;

        const Match a = Compare(ref, ours, 0);
        const Match b = Compare(ref, ours, 1);
        std::printf("%-18s %-27s %-27s\n", name.c_str(), Describe(a).c_str(), Describe(b).c_str());
        // EXPECT rather than ASSERT, so a low SNR still lets output B and the remaining vectors be
        // measured and printed.
        EXPECT_GE(a.snr, kMinSnr) << name << ", output A";
        EXPECT_GE(b.snr, kMinSnr) << name << ", output B";
    }
}

}  // namespace
