// The resampler at the output rates it serves, lower and higher than the
// chip's: pass band, aliases and images measured on the float frames, the
// delay, frame counts over long runs, the kernels and the sample types
// against each other, memory, and the 44,100 Hz stream against the digest
// of the filter every 44,100 Hz song's golden digests were made with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "tests/resampler/tone_measure.h"
#include "ymf262/resampler.h"

namespace {

using opl3::Resampler;
using namespace resampler_test;

constexpr uint32_t kChipRate = 50000;

// Output rates measured: the usual ones, ones with no short ratio to the
// chip's rate (their coefficients come from the interpolated table), and the
// ends of the range.
constexpr uint32_t kRates[] = {22050, 32000, 44100, 48000, 96000, 44101, 47999, 8000, 8001, 192000, 191999};

// Test tones run 0.35 dB below full scale (with the companion below, the
// input stays within 16 bits). The float frames are not rounded, so what
// limits the measurement is the rounding of the input to 16 bits: noise
// about 98 dB below the tone, spread over the band.
constexpr double kToneAmplitude = 31500.0;

// Starting phase of the input tones, in radians: away from zero so that a
// tone at the chip's Nyquist frequency is not sampled at its zero crossings.
constexpr double kTonePhase = 1.0;

// A quieter companion (30 dB down, at a frequency that shares no short
// period with any rate) keeps the input's rounding error spread out like
// noise when the test tone alone would repeat after a few samples; it is
// fitted and taken away like a test tone where the test tone is not in the
// output band.
constexpr uint32_t kCompanionFreq = 997;
constexpr double kCompanionAmplitude = 1000.0;

// Everything but the tone must stay this far below it, in dB.
constexpr double kAliasLimitDb = -90.0;

// The band that must pass flat, in Hz: 0.4 of the output rate, at most 18 kHz.
uint32_t PassBandEdge(uint32_t out_rate) {
    return std::min<uint32_t>(out_rate * 2 / 5, 18000);
}

// Tones for one output rate: across the pass band up to its edge, in the
// transition band, and (when the output rate is the lower) above the
// output's Nyquist frequency up to the chip's, where nothing may come
// through. (A tone exactly at the Nyquist frequency is its own alias: the
// two add, up to 6 dB above the stop band there, and cannot be told apart
// from the tone; the first tone above it is 10 Hz higher.)
std::vector<uint32_t> TonesFor(uint32_t out_rate) {
    const uint32_t pass = PassBandEdge(out_rate);
    const uint32_t lower_nyquist = std::min(out_rate, kChipRate) / 2;
    std::vector<uint32_t> tones = {20, 1000, pass / 3, 2 * pass / 3, pass - 50, pass, (pass + lower_nyquist) / 2};
    if (out_rate < kChipRate) {
        // Finer near the Nyquist frequency, where the stop band's highest
        // side lobes are.
        const uint32_t nyquist = out_rate / 2;
        for (const uint32_t above : {10, 60, 130, 250, 400, 600, 900}) tones.push_back(nyquist + above);
        for (const uint32_t f : {(nyquist + 25000) / 2, 24900u, 25000u}) tones.push_back(f);
    } else {
        // Their images land from 25,040 Hz up.
        for (const uint32_t f : {20000u, 23000u, 24900u, 24960u}) tones.push_back(f);
    }
    return tones;
}

// Frames before the filter has only the test signal in its window.
size_t SettledFrames(const Resampler& r, uint32_t out_rate) {
    return (2 * static_cast<size_t>(r.DelayInSamples()) * out_rate + kChipRate - 1) / kChipRate + 16;
}

// For every rate and tone: the tone's level and delay across the pass band,
// and every alias and image (at the frequencies where they land) at least
// 90 dB below the tone, measured on the float frames; the rest of the output
// once the tone is taken away is checked against the same limit, which
// catches what lands where no alias is expected.
TEST(ResamplerRates, FlatPassBandAndAliasesNinetyDbDown) {
    std::printf("  out Hz  tone Hz   level dB   rest dB  alias dB  delay error (chip samples)\n");
    for (const uint32_t out_rate : kRates) {
        double lowest_level = INFINITY, highest_level = -INFINITY, worst_alias = -INFINITY;
        for (const uint32_t freq : TonesFor(out_rate)) {
            SCOPED_TRACE(testing::Message() << out_rate << " Hz, tone " << freq << " Hz");
            Resampler r(kChipRate, out_rate);
            const bool in_output_band = 2 * freq < out_rate;
            // Left and right carry the tone in opposite phase, so that a
            // mix-up of the channels cannot pass.
            const auto out = InSampleUnits(RenderAs<float>(r, out_rate, [&](uint64_t n) {
                double s = kToneAmplitude * Tone(freq, n, kChipRate, kTonePhase);
                s += kCompanionAmplitude * Tone(kCompanionFreq, n, kChipRate);
                return std::pair<int16_t, int16_t>{Round16(s), Round16(-s)};
            }));
            const size_t settled = SettledFrames(r, out_rate);
            const double tone_rms = kToneAmplitude / std::numbers::sqrt2;
            for (int channel = 0; channel < 2; ++channel) {
                SCOPED_TRACE(channel == 0 ? "left" : "right");
                // The companion comes out too (it is in every pass band):
                // it is fitted along with the tone and taken away.
                std::vector<uint32_t> fitted = {kCompanionFreq};
                if (in_output_band) fitted.push_back(freq);
                const TonesFit fit = FitTones(out, channel, settled, fitted, out_rate);
                double level_db = -INFINITY, delay_error = 0;
                if (in_output_band) {
                    level_db = Db(fit.tones[1].amplitude / kToneAmplitude);
                    // Expected: the input tone, DelayInSamples() chip samples late.
                    const double expected = kTonePhase + (channel == 0 ? 0.0 : std::numbers::pi) -
                                            2.0 * std::numbers::pi * freq * r.DelayInSamples() / kChipRate;
                    delay_error =
                        -WrapPhase(fit.tones[1].phase - expected) * kChipRate / (2.0 * std::numbers::pi * freq);
                }
                const double rest_db = Db(fit.residual_rms / tone_rms);
                std::vector<double> landings;
                for (const double landing : AliasFrequencies(kChipRate, out_rate, freq))
                    if (std::abs(landing - kCompanionFreq) > 50) landings.push_back(landing);
                double alias_db = -INFINITY;
                for (const double amplitude : SpectralAmplitudes(out, channel, settled, landings, out_rate))
                    alias_db = std::max(alias_db, Db(amplitude / kToneAmplitude));
                if (channel == 0)
                    std::printf("%8u %8u %10.4f %9.1f %9.1f %10.5f\n", out_rate, freq, level_db, rest_db, alias_db,
                                delay_error);
                EXPECT_LT(alias_db, kAliasLimitDb);
                EXPECT_LT(rest_db, kAliasLimitDb);
                worst_alias = std::max(worst_alias, alias_db);
                if (freq <= PassBandEdge(out_rate)) {
                    EXPECT_NEAR(level_db, 0.0, 0.1);
                    EXPECT_NEAR(delay_error, 0.0, 0.01);
                    lowest_level = std::min(lowest_level, level_db);
                    highest_level = std::max(highest_level, level_db);
                }
            }
        }
        std::printf("%8u: pass band up to %u Hz within %.4f dB, worst alias %.1f dB\n", out_rate,
                    PassBandEdge(out_rate), highest_level - lowest_level, worst_alias);
        EXPECT_LT(highest_level - lowest_level, 0.1) << out_rate << " Hz";
    }
}

// A single full-scale chip sample comes out as a pulse centred
// DelayInSamples() chip samples behind it, at every rate: the centre of
// mass of the frames, each at its own time in chip samples, and the
// strongest frame the one nearest that time.
TEST(ResamplerRates, ImpulseComesOutAfterTheStatedDelay) {
    for (const uint32_t out_rate : kRates) {
        SCOPED_TRACE(testing::Message() << out_rate << " Hz");
        Resampler r(kChipRate, out_rate);
        constexpr uint64_t kImpulseAt = 1000;
        const size_t frames = static_cast<size_t>((kImpulseAt + 4 * r.DelayInSamples()) * out_rate / kChipRate);
        const auto out = InSampleUnits(RenderAs<float>(r, frames, [](uint64_t n) {
            return std::pair<int16_t, int16_t>{n == kImpulseAt ? int16_t{32767} : int16_t{0}, 0};
        }));
        const double expected = static_cast<double>(kImpulseAt + r.DelayInSamples());
        double sum = 0, weighted = 0, peak = 0, peak_time = 0;
        for (size_t n = 0; n < frames; ++n) {
            const double time = static_cast<double>(n) * kChipRate / out_rate;  // in chip samples
            sum += out[2 * n];
            weighted += out[2 * n] * time;
            if (out[2 * n] > peak) peak = out[2 * n], peak_time = time;
        }
        EXPECT_NEAR(weighted / sum, expected, 0.02);
        EXPECT_LE(std::abs(peak_time - expected), 0.5 * kChipRate / out_rate + 1e-9);
        EXPECT_NEAR(sum * kChipRate / out_rate / 32767.0, 1.0, 1e-4);  // unity gain at 0 Hz
    }
}

// Frames that can be taken after `chip_samples` chip samples: frame n shows
// chip time n * in / out and needs chip samples up to floor(n * in / out),
// so ceil(chip_samples * out / in) of them.
uint64_t FramesAfter(uint64_t chip_samples, uint32_t in_rate, uint32_t out_rate) {
    return (chip_samples * out_rate + in_rate - 1) / in_rate;
}

// The frame count follows the exact ratio, with no drift, however long the
// run: after every chip sample pushed (taking a frame whenever one is
// ready), the frames taken are exactly FramesAfter; ten minutes of the chip
// at 48,000 Hz are 28,800,000 frames, at 44,101 Hz 26,460,600.
TEST(ResamplerRates, FrameCountFollowsTheExactRatio) {
    struct RunCase {
        uint32_t out_rate;
        uint64_t chip_samples;
        uint64_t frames;  // expected at the end; 0: FramesAfter only
    };
    constexpr RunCase kRuns[] = {
        {48000, 600ull * kChipRate, 28800000}, {44101, 600ull * kChipRate, 26460600},
        {44100, 60ull * kChipRate, 2646000},   {8000, 60ull * kChipRate, 480000},
        {8001, 60ull * kChipRate, 0},          {96000, 60ull * kChipRate, 5760000},
        {191999, 60ull * kChipRate, 0},        {192000, 60ull * kChipRate, 11520000},
        {kChipRate, 60ull * kChipRate, 3000000},
    };
    for (const RunCase& c : kRuns) {
        SCOPED_TRACE(testing::Message() << c.out_rate << " Hz");
        Resampler r(kChipRate, c.out_rate);
        uint64_t frames = 0, off_count = 0;
        float frame[2];
        for (uint64_t pushed = 0; pushed < c.chip_samples;) {
            while (r.InputNeeded() == 0) r.Pop(frame), ++frames;
            r.Push(0, 0);
            ++pushed;
            // A frame that is ready is taken before the count is checked.
            while (r.InputNeeded() == 0) r.Pop(frame), ++frames;
            off_count += frames != FramesAfter(pushed, kChipRate, c.out_rate);
        }
        EXPECT_EQ(off_count, 0u);
        EXPECT_EQ(frames, FramesAfter(c.chip_samples, kChipRate, c.out_rate));
        if (c.frames != 0) {
            EXPECT_EQ(frames, c.frames);
        }
    }
}

// FramesWithin, for a caller that renders the chip's samples for a run of
// frames in one go: the frames it counts take exactly the samples it says
// when pushed as each needs them, at least one frame and at most the frames
// asked for, and one frame more would have taken more samples than allowed.
TEST(ResamplerState, FramesWithinCountsTheSamplesOfARun) {
    struct Run {
        int frames;   // asked for
        int samples;  // allowed
    };
    constexpr Run kRuns[] = {{1, 0}, {7, 1024}, {300, 64}, {5000, 1024}, {64, 3}, {2, 1}};
    for (const uint32_t out_rate : {44100u, 48000u, 44101u, 8000u, 8001u, 192000u, 191999u, 50000u}) {
        SCOPED_TRACE(testing::Message() << out_rate << " Hz");
        Resampler r(kChipRate, out_rate);
        float frame[2];
        int wrong_count = 0, wrong_samples = 0, too_few = 0;
        for (int round = 0; round < 600; ++round) {
            const Run& run = kRuns[round % std::size(kRuns)];
            int needed = -1;
            const int frames = r.FramesWithin(run.frames, run.samples, needed);
            wrong_count += frames < 1 || frames > run.frames || (frames > 1 && needed > run.samples);
            int pushed = 0;
            for (int k = 0; k < frames; ++k) {
                for (int n = r.InputNeeded(); n > 0; --n, ++pushed) r.Push(0, 0);
                r.Pop(frame);
            }
            wrong_samples += pushed != needed;
            // What the next frame needs, now that these are done.
            too_few += frames < run.frames && needed + r.InputNeeded() <= run.samples;
        }
        EXPECT_EQ(wrong_count, 0);
        EXPECT_EQ(wrong_samples, 0);
        EXPECT_EQ(too_few, 0);
    }
}

// Chip samples that exercise every part of a frame: noise at full scale,
// and stretches of full-scale square wave whose overshoot must saturate.
std::pair<int16_t, int16_t> NoiseAndSquares(uint64_t n, std::mt19937& noise) {
    if (n % 3000 < 400) {
        const int16_t square = (n / 40) % 2 ? int16_t{32767} : int16_t{-32768};
        return {square, static_cast<int16_t>(-1 - square)};
    }
    return {static_cast<int16_t>(noise()), static_cast<int16_t>(noise())};
}

template <typename Sample>
std::vector<Sample> RenderNoise(uint32_t out_rate, Resampler::Kernel kernel, size_t frames) {
    Resampler r(kChipRate, out_rate);
    r.UseKernel(kernel);
    std::mt19937 noise(11);
    return RenderAs<Sample>(r, frames, [&](uint64_t n) { return NoiseAndSquares(n, noise); });
}

template <typename Sample>
bool SameBits(const std::vector<Sample>& a, const std::vector<Sample>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Sample)) == 0;
}

// The AVX kernel makes the portable kernel's float operations in the same
// order: the same frames, bit for bit, in every sample type, for rates with
// a row per position and for interpolated rows, lower and higher rates.
TEST(ResamplerKernels, AvxMatchesPortableBitForBit) {
    if (!Resampler::KernelAvailable(Resampler::Kernel::kAvx)) GTEST_SKIP() << "this machine has no AVX";
    for (const uint32_t out_rate : {44100u, 48000u, 96000u, 44101u, 47999u, 8000u, 8001u, 22050u, 191999u, 50000u}) {
        SCOPED_TRACE(testing::Message() << out_rate << " Hz");
        constexpr size_t kFrames = 20000;
        const auto portable = Resampler::Kernel::kPortable, avx = Resampler::Kernel::kAvx;
        EXPECT_TRUE(
            SameBits(RenderNoise<float>(out_rate, portable, kFrames), RenderNoise<float>(out_rate, avx, kFrames)));
        EXPECT_TRUE(
            SameBits(RenderNoise<int16_t>(out_rate, portable, kFrames), RenderNoise<int16_t>(out_rate, avx, kFrames)));
        EXPECT_TRUE(
            SameBits(RenderNoise<int32_t>(out_rate, portable, kFrames), RenderNoise<int32_t>(out_rate, avx, kFrames)));
    }
}

// Rounds to the nearest integer, halves to even, and saturates at [low, high].
double RoundAndSaturate(double value, double low, double high) {
    return std::clamp(std::nearbyint(value), low, high);
}

// The three Pops give one frame in three forms: the float frame (1.0 =
// 32768) rounded and saturated to 16 bits is the 16-bit frame, and scaled
// by 2^31 to 32 bits the 32-bit frame; the input drives the output past
// full scale so that saturation is seen too.
TEST(ResamplerState, SampleTypesAgree) {
    for (const uint32_t out_rate : {44100u, 44101u, 96000u, 8000u}) {
        SCOPED_TRACE(testing::Message() << out_rate << " Hz");
        constexpr size_t kFrames = 30000;
        for (const Resampler::Kernel kernel : {Resampler::Kernel::kPortable, Resampler::Kernel::kAvx}) {
            if (!Resampler::KernelAvailable(kernel)) continue;
            const auto floats = RenderNoise<float>(out_rate, kernel, kFrames);
            const auto shorts = RenderNoise<int16_t>(out_rate, kernel, kFrames);
            const auto longs = RenderNoise<int32_t>(out_rate, kernel, kFrames);
            size_t short_mismatches = 0, long_mismatches = 0, saturated = 0;
            for (size_t i = 0; i < floats.size(); ++i) {
                const double f = floats[i];
                short_mismatches += shorts[i] != RoundAndSaturate(f * 32768.0, -32768.0, 32767.0);
                long_mismatches += longs[i] != RoundAndSaturate(f * 2147483648.0, -2147483648.0, 2147483647.0);
                saturated += std::abs(f) > 1.0;
            }
            EXPECT_EQ(short_mismatches, 0u);
            EXPECT_EQ(long_mismatches, 0u);
            EXPECT_GT(saturated, 0u);
        }
    }
}

// No pair of rates makes the resampler hold more than its coefficient
// table's limit (128 KiB) and its two sample histories, however awkward
// their ratio; the rates below 44,100 Hz and the awkward ones share the
// interpolated table's bound.
TEST(ResamplerState, MemoryStaysBounded) {
    constexpr size_t kLimit = 136 * 1024;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (uint32_t out_rate = Resampler::kMinRate; out_rate <= Resampler::kMaxRate; out_rate += 1999)
        pairs.emplace_back(kChipRate, out_rate);
    for (const uint32_t out_rate : kRates) pairs.emplace_back(kChipRate, out_rate);
    for (const auto& pair : {std::pair{49716u, 44100u}, std::pair{192000u, 8001u}, std::pair{8001u, 192000u},
                             std::pair{191999u, 8000u}, std::pair{8000u, 191999u}})
        pairs.push_back(pair);
    for (const auto& [in_rate, out_rate] : pairs) {
        const Resampler r(in_rate, out_rate);
        EXPECT_LE(r.HeapBytes(), kLimit) << in_rate << " -> " << out_rate << " Hz";
    }
    for (const uint32_t out_rate : {44100u, 48000u, 44101u, 192000u, 8000u, 8001u, 22050u})
        std::printf("%6u Hz: %7zu bytes\n", out_rate, Resampler(kChipRate, out_rate).HeapBytes());
}

// Chip samples for the digest: a tone on each channel, noise, and every
// 9,000 samples a stretch of full-scale square wave that drives the output
// past full scale.
std::pair<int16_t, int16_t> DigestInput(uint64_t n, std::mt19937& noise) {
    const double left = 12000.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(n % 50000) * 440.0 / 50000.0);
    const double right = 9000.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(n % 50000) * 3001.0 / 50000.0);
    const int jitter = static_cast<int>(noise() % 8001) - 4000;
    if (n % 9000 < 700) {
        const int16_t square = (n / 50) % 2 ? int16_t{32767} : int16_t{-32768};
        return {square, static_cast<int16_t>(-1 - square)};
    }
    return {static_cast<int16_t>(std::lrint(left) + jitter), static_cast<int16_t>(std::lrint(right) - jitter)};
}

// FNV-1a over the frames' bytes, little-endian.
uint64_t Fnv1a(const std::vector<int16_t>& frames) {
    uint64_t hash = 14695981039346656037ull;
    for (const int16_t s : frames) {
        for (const uint8_t byte : {static_cast<uint8_t>(s & 0xFF), static_cast<uint8_t>((s >> 8) & 0xFF)}) {
            hash ^= byte;
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

// The 16-bit frames at 44,100 Hz (and from a 48 kHz source, and equal rates)
// are what the first filter made, bit for bit, with either kernel: the
// digests of 200,000 frames were taken from it. Every golden digest of a
// 44,100 Hz song rests on them.
TEST(ResamplerState, FramesMatchTheFirstFilterBitForBit) {
    struct DigestCase {
        uint32_t in_rate, out_rate;
        uint64_t digest;
    };
    constexpr DigestCase kDigests[] = {
        {50000, 44100, 0xbfd11b68864a3489ull},
        {48000, 44100, 0x05a705f031db7122ull},
        {50000, 50000, 0xa7e571b4126168a1ull},
    };
    for (const DigestCase& c : kDigests) {
        for (const Resampler::Kernel kernel : {Resampler::Kernel::kPortable, Resampler::Kernel::kAvx}) {
            if (!Resampler::KernelAvailable(kernel)) continue;
            Resampler r(c.in_rate, c.out_rate);
            r.UseKernel(kernel);
            std::mt19937 noise(2024);
            const auto frames = Render(r, 200000, [&](uint64_t n) { return DigestInput(n, noise); });
            EXPECT_EQ(Fnv1a(frames), c.digest) << c.in_rate << " -> " << c.out_rate << " Hz, kernel "
                                               << static_cast<int>(kernel);
        }
    }
}

}  // namespace
