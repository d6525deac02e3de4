// The output resampler: level, aliases and delay measured with pure tones,
// and the behaviour of its state (reset, pass-through, clipping, rates).
#include "ymf262/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "tests/resampler/tone_measure.h"

namespace {

using opl3::Resampler;
using namespace resampler_test;

constexpr uint32_t kChipRate = 50000;
constexpr uint32_t kOutputRate = 44100;

// Test tones run 0.8 dB below full scale, high enough that the 16-bit
// rounding of input and output stays far below the levels measured.
constexpr double kToneAmplitude = 30000.0;

// Starting phase of the input tones, in radians: away from zero so that a
// tone at the chip's Nyquist frequency is not sampled at its zero crossings.
constexpr double kTonePhase = 1.0;

// A tone above the output's Nyquist frequency leaves almost nothing in the
// output, and rounding so small a signal to 16 bits would swamp what is left
// with patterns of its own. A quieter in-band companion (24 dB down, at a
// frequency that shares no short period with the output rate) keeps the
// rounding error spread out like noise; it is fitted and taken away like a
// test tone.
constexpr uint32_t kCompanionFreq = 997;
constexpr double kCompanionAmplitude = 2000.0;

struct ToneCase {
    uint32_t in_rate;
    uint32_t out_rate;
    uint32_t freq;
};

constexpr ToneCase kToneCases[] = {
    {kChipRate, kOutputRate, 20},    {kChipRate, kOutputRate, 100},   {kChipRate, kOutputRate, 1000},
    {kChipRate, kOutputRate, 5000},  {kChipRate, kOutputRate, 10000}, {kChipRate, kOutputRate, 15000},
    {kChipRate, kOutputRate, 17000}, {kChipRate, kOutputRate, 18000}, {kChipRate, kOutputRate, 19000},
    {kChipRate, kOutputRate, 20000}, {kChipRate, kOutputRate, 21000}, {kChipRate, kOutputRate, 22000},
    {kChipRate, kOutputRate, 22100}, {kChipRate, kOutputRate, 23000}, {kChipRate, kOutputRate, 24000},
    {kChipRate, kOutputRate, 24900}, {kChipRate, kOutputRate, 25000},
    // Other pairs: a chip on a 14.318 MHz clock, a 48 kHz source, a lower output rate.
    {49716, kOutputRate, 1000},      {49716, kOutputRate, 18000},     {49716, kOutputRate, 23000},
    {48000, kOutputRate, 1000},      {48000, kOutputRate, 18000},     {48000, kOutputRate, 23000},
    {kChipRate, 22050, 1000},        {kChipRate, 22050, 9000},        {kChipRate, 22050, 12000},
    {kChipRate, 22050, 24000},
};

// What the measurements below can resolve: a bare 1 kHz tone, rounded to
// 16 bits at the output rate, through the same fit and the same DFT.
TEST(ResamplerTone, MeasurementFloorIsFarBelowTheLimit) {
    std::vector<int16_t> frames(2 * kOutputRate);
    for (size_t n = 0; n < kOutputRate; ++n)
        frames[2 * n] = frames[2 * n + 1] = Round16(kToneAmplitude * Tone(1000, n, kOutputRate));
    const std::vector<double> units = InSampleUnits(frames);
    const ToneFit fit = FitTone(units, 0, 0, 1000, kOutputRate);
    const double residual_db = Db(fit.residual_rms / (kToneAmplitude / std::numbers::sqrt2));
    double spectral_db = -INFINITY;
    for (const double landing : AliasFrequencies(kChipRate, kOutputRate, 1000))
        spectral_db = std::max(spectral_db, Db(SpectralAmplitude(units, 0, 0, landing, kOutputRate) / kToneAmplitude));
    std::printf("Measurement floor from 16-bit rounding: rest %.1f dB, at the alias frequencies %.1f dB\n",
                residual_db, spectral_db);
    EXPECT_LT(residual_db, -95.0);
    EXPECT_LT(spectral_db, -100.0);
}

// For every tone: its level and delay in the pass band, and everything else
// in the output (aliases, images, what is left of a tone above the output's
// Nyquist frequency) at least 80 dB below the tone's input level, both in
// total (the rest after the fitted tone is taken away, which also catches
// what lands where no alias is expected) and at each alias frequency.
TEST(ResamplerTone, FlatPassBandAndNoAliases) {
    std::printf("   in Hz   out Hz  tone Hz   level dB  rest dB  alias dB  delay error (chip samples)\n");
    for (const ToneCase& c : kToneCases) {
        SCOPED_TRACE(testing::Message() << c.in_rate << " -> " << c.out_rate << " Hz, tone " << c.freq << " Hz");
        Resampler r(c.in_rate, c.out_rate);
        const size_t frames = c.out_rate;  // one second
        const bool in_output_band = 2 * c.freq < c.out_rate;
        // Left and right carry the tones in opposite phase, so that a mix-up
        // of the channels cannot pass.
        const auto out = InSampleUnits(Render(r, frames, [&](uint64_t n) {
            double s = kToneAmplitude * Tone(c.freq, n, c.in_rate, kTonePhase);
            if (!in_output_band) s += kCompanionAmplitude * Tone(kCompanionFreq, n, c.in_rate);
            return std::pair<int16_t, int16_t>{Round16(s), Round16(-s)};
        }));
        const size_t settled = 4 * static_cast<size_t>(r.DelayInSamples()) + 16;
        const double tone_rms = kToneAmplitude / std::numbers::sqrt2;
        for (int channel = 0; channel < 2; ++channel) {
            SCOPED_TRACE(channel == 0 ? "left" : "right");
            const ToneFit fit = FitTone(out, channel, settled, in_output_band ? c.freq : kCompanionFreq, c.out_rate);
            const double rest_db = Db(fit.residual_rms / tone_rms);
            double level_db = -INFINITY, delay_error = 0;
            if (in_output_band) {
                level_db = Db(fit.amplitude / kToneAmplitude);
                // Expected: the input tone, DelayInSamples() chip samples late.
                const double expected = kTonePhase + (channel == 0 ? 0.0 : std::numbers::pi) -
                                        2.0 * std::numbers::pi * c.freq * r.DelayInSamples() / c.in_rate;
                delay_error = -WrapPhase(fit.phase - expected) * c.in_rate / (2.0 * std::numbers::pi * c.freq);
            }
            double alias_db = -INFINITY;
            for (const double landing : AliasFrequencies(c.in_rate, c.out_rate, c.freq))
                alias_db = std::max(alias_db,
                                    Db(SpectralAmplitude(out, channel, settled, landing, c.out_rate) / kToneAmplitude));
            if (channel == 0)
                std::printf("%8u %8u %8u %10.4f %8.1f %9.1f %10.5f\n", c.in_rate, c.out_rate, c.freq, level_db,
                            rest_db, alias_db, delay_error);
            EXPECT_LT(rest_db, -80.0);
            EXPECT_LT(alias_db, -80.0);
            if (c.freq * 44100.0 <= 18000.0 * c.out_rate) {
                EXPECT_NEAR(level_db, 0.0, 0.1);
                EXPECT_NEAR(delay_error, 0.0, 0.01);
            }
        }
    }
}

// Reset returns to the power-on state: after any history, the same input
// gives the same frames as from a new resampler, with a row for every frame
// position or interpolated rows, lower or higher output rates.
TEST(ResamplerState, ResetMatchesANewResampler) {
    std::mt19937 noise(7);
    auto random_sample = [&](uint64_t) {
        return std::pair<int16_t, int16_t>{static_cast<int16_t>(noise()), static_cast<int16_t>(noise())};
    };
    for (const auto& [in_rate, out_rate] : {std::pair{kChipRate, kOutputRate}, std::pair{48000u, 44100u},
                                            std::pair{kChipRate, 44101u}, std::pair{kChipRate, 96000u}}) {
        Resampler used(in_rate, out_rate);
        Render(used, 777, random_sample);
        used.Reset();
        Resampler fresh(in_rate, out_rate);
        const std::mt19937 start = noise;
        const auto after_reset = Render(used, 3000, random_sample);
        noise = start;
        EXPECT_EQ(after_reset, Render(fresh, 3000, random_sample)) << in_rate << " -> " << out_rate;
    }
}

// The delay is the stated number of chip samples (36, 0.72 ms): a single
// full-scale chip sample comes out as a pulse centred that far behind it.
TEST(ResamplerState, ImpulseComesOutAfterTheStatedDelay) {
    Resampler r(kChipRate, kOutputRate);
    EXPECT_EQ(r.DelayInSamples(), 36);
    // An impulse at chip sample 1000, which meets output frame 882 exactly.
    const auto out = Render(r, 2000, [](uint64_t n) {
        return std::pair<int16_t, int16_t>{n == 1000 ? int16_t{32767} : int16_t{0}, 0};
    });
    const double peak_frame = 882 + r.DelayInSamples() * double(kOutputRate) / kChipRate;
    double sum = 0, weighted = 0;
    int16_t peak = 0;
    size_t peak_at = 0;
    for (size_t n = 0; n < 2000; ++n) {
        sum += out[2 * n];
        weighted += out[2 * n] * double(n);
        if (out[2 * n] > peak) peak = out[2 * n], peak_at = n;
    }
    EXPECT_NEAR(weighted / sum, peak_frame, 0.05);
    EXPECT_LE(std::abs(double(peak_at) - peak_frame), 0.5);
}

// Equal rates pass every sample through unchanged and without delay.
TEST(ResamplerState, EqualRatesPassSamplesThrough) {
    Resampler r(kChipRate, kChipRate);
    EXPECT_EQ(r.DelayInSamples(), 0);
    std::vector<int16_t> input;
    std::mt19937 noise(3);
    const auto out = Render(r, 5000, [&](uint64_t) {
        input.push_back(static_cast<int16_t>(noise()));
        input.push_back(static_cast<int16_t>(noise()));
        return std::pair<int16_t, int16_t>{input[input.size() - 2], input.back()};
    });
    EXPECT_EQ(out, input);
}

// A full-scale square wave overshoots the 16-bit range at its edges: the
// frames must saturate there, not wrap. The same wave at half scale,
// doubled, shows what each frame should be.
TEST(ResamplerState, FullScaleOvershootSaturates) {
    auto square = [](int16_t high, int16_t low) {
        return [=](uint64_t n) {
            const int16_t s = (n / 137) % 2 ? high : low;
            return std::pair<int16_t, int16_t>{s, static_cast<int16_t>(high + low - s)};
        };
    };
    Resampler full(kChipRate, kOutputRate), half(kChipRate, kOutputRate);
    const auto full_out = Render(full, 4000, square(32767, -32768));
    const auto half_out = Render(half, 4000, square(16384, -16384));
    int clipped_high = 0, clipped_low = 0;
    for (size_t i = 0; i < full_out.size(); ++i) {
        const double expected = std::clamp(2.0 * half_out[i], -32768.0, 32767.0);
        ASSERT_NEAR(full_out[i], expected, 3.0) << "sample " << i;
        clipped_high += full_out[i] == 32767 && 2 * half_out[i] > 32767 + 3;
        clipped_low += full_out[i] == -32768 && 2 * half_out[i] < -32768 - 3;
    }
    EXPECT_GT(clipped_high, 0);
    EXPECT_GT(clipped_low, 0);
}

// Which rate pairs are served: both rates from 8,000 to 192,000 Hz, lower
// or higher, whatever their ratio, and equal nonzero rates (passed through);
// the constructor refuses the rest.
TEST(ResamplerState, SupportedRates) {
    struct RateCase {
        uint32_t in_rate, out_rate;
        bool supported;
    };
    constexpr RateCase kCases[] = {
        {50000, 44100, true},        {49716, 44100, true},    {48000, 44100, true},    {44100, 44100, true},
        {50000, 8000, true},         {44100, 50000, true},    {0, 44100, false},       {50000, 0, false},
        {0, 0, false},               {50000, 44099, true},    {4000000000u, 8000, false},
        {50000, 7999, false},        {50000, 192000, true},   {50000, 192001, false},  {50000, 50000, true},
        {50000, 44101, true},        {50000, 47999, true},    {50000, 191999, true},   {7999, 44100, false},
        {192001, 44100, false},      {192000, 8000, true},    {8000, 192000, true},    {1000, 1000, true},
        {4000000000u, 4000000000u, true},
    };
    for (const RateCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.in_rate << " -> " << c.out_rate);
        EXPECT_EQ(Resampler::Supports(c.in_rate, c.out_rate), c.supported);
        if (c.supported)
            EXPECT_NO_THROW(Resampler(c.in_rate, c.out_rate));
        else
            EXPECT_THROW(Resampler(c.in_rate, c.out_rate), std::invalid_argument);
    }
}

}  // namespace
