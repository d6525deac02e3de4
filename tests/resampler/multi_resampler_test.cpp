// The many-channel resampler: every channel's frames against a Resampler fed
// that channel, its kernels against each other, samples past 16 bits, frame
// counts and delay, tracks that add up to the converted mix, reset, the
// frame's bounds, the rates and channel counts it takes, memory, and no
// allocation while converting.
#include "ymf262/multi_resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tests/resampler/tone_measure.h"
#include "ymf262/resampler.h"
#include "ymf262/resampler_filter.h"

// Every allocation of the test program is counted, so that a test can see
// that converting allocates nothing.
#include "tests/support/allocation_hook.h"

namespace {

using opl3::MultiResampler;
using opl3::Resampler;
using resampler_test::RenderAs;

constexpr uint32_t kChipRate = 50000;

// The output rates compared with Resampler: the usual ones, lower and higher
// than the chip's, and one with no short ratio to it (interpolated rows).
constexpr uint32_t kRates[] = {44100, 48000, 96000, 22050, 8000, 44101};

constexpr MultiResampler::Kernel kKernels[] = {MultiResampler::Kernel::kPortable, MultiResampler::Kernel::kAvx2,
                                               MultiResampler::Kernel::kAvx512};

const char* KernelName(MultiResampler::Kernel kernel) {
    switch (kernel) {
    case MultiResampler::Kernel::kPortable: return "portable";
    case MultiResampler::Kernel::kAvx2: return "AVX2";
    case MultiResampler::Kernel::kAvx512: return "AVX-512";
    }
    return "?";
}

// Runs `frames` output frames through `m`, taking chip samples from `input`
// (called with the chip sample's index and a channel); the frames come out
// one after another, Channels() values each.
template <typename Input>
std::vector<float> RenderMulti(MultiResampler& m, size_t frames, Input input) {
    const auto channels = static_cast<size_t>(m.Channels());
    std::vector<float> out(frames * channels), samples(channels);
    uint64_t chip_sample = 0;
    for (size_t f = 0; f < frames; ++f) {
        for (int n = m.InputNeeded(); n > 0; --n, ++chip_sample) {
            for (size_t c = 0; c < channels; ++c) samples[c] = input(chip_sample, static_cast<int>(c));
            m.Push(samples.data());
        }
        m.Pop(&out[f * channels]);
    }
    return out;
}

// Chip samples in 16 bits for every channel, each channel different: noise
// at full scale, and stretches of full-scale square wave (whose frames
// overshoot full scale), at times and periods that differ by channel.
class ChannelInput {
public:
    ChannelInput(int channels, size_t chip_samples) : channels_(channels), samples_(channels * chip_samples) {
        std::mt19937 noise(19);
        for (size_t n = 0; n < chip_samples; ++n) {
            for (int c = 0; c < channels; ++c) {
                const size_t period = 30 + 7 * c;
                int16_t s = static_cast<int16_t>(noise());
                if ((n + 311 * c) % 2500 < 300) s = (n / period) % 2 ? int16_t{32767} : int16_t{-32768};
                samples_[n * channels + c] = s;
            }
        }
    }
    int16_t operator()(uint64_t n, int channel) const { return samples_[n * channels_ + channel]; }

private:
    int channels_;
    std::vector<int16_t> samples_;
};

// Chip samples a run of `frames` frames takes at this ratio, with room to spare.
size_t ChipSamplesFor(size_t frames, uint32_t out_rate) { return frames * kChipRate / out_rate + 2; }

// Every channel's frames are exactly the float frames of a Resampler fed
// that channel as its left channel (its right carries the next channel),
// with every kernel, at the usual rates and an awkward one, for a channel
// count that fills whole vectors and one that does not. The tolerance is
// zero: the kernels make Resampler's float operations in Resampler's order,
// so no rounding can differ; the largest difference is printed all the same.
TEST(MultiResampler, EveryChannelMatchesAResamplerBitForBit) {
    constexpr size_t kFrames = 5000;
    for (const uint32_t out_rate : kRates) {
        for (const int channels : {40, 13}) {
            const ChannelInput input(channels, ChipSamplesFor(kFrames, out_rate));
            std::vector<std::vector<float>> expected;
            for (int c = 0; c < channels; ++c) {
                Resampler r(kChipRate, out_rate);
                expected.push_back(RenderAs<float>(r, kFrames, [&](uint64_t n) {
                    return std::pair<int16_t, int16_t>{input(n, c), input(n, (c + 1) % channels)};
                }));
            }
            for (const MultiResampler::Kernel kernel : kKernels) {
                if (!MultiResampler::KernelAvailable(kernel)) continue;
                SCOPED_TRACE(testing::Message()
                             << out_rate << " Hz, " << channels << " channels, " << KernelName(kernel));
                MultiResampler m(kChipRate, out_rate, channels);
                m.UseKernel(kernel);
                const auto frames = RenderMulti(m, kFrames, [&](uint64_t n, int c) { return float(input(n, c)); });
                size_t mismatches = 0;
                double largest = 0;
                for (size_t f = 0; f < kFrames; ++f) {
                    for (int c = 0; c < channels; ++c) {
                        const float got = frames[f * channels + c], want = expected[c][2 * f];
                        mismatches += std::memcmp(&got, &want, sizeof got) != 0;
                        largest = std::max(largest, 32768.0 * std::abs(double(got) - double(want)));
                    }
                }
                if (kernel == MultiResampler::Kernel::kPortable && channels == 40)
                    std::printf("%6u Hz: largest difference from Resampler %g (16-bit units)\n", out_rate, largest);
                EXPECT_EQ(mismatches, 0u);
                EXPECT_EQ(largest, 0.0);
            }
        }
    }
}

// Samples past the 16-bit range (a voice's part of an output before
// clipping) are neither clipped nor wrapped: 16-bit samples times 8 give
// exactly 8 times a Resampler's frames, since scaling by a power of two
// commutes with every float rounding.
TEST(MultiResampler, SamplesPastSixteenBitsAreNotClipped) {
    constexpr size_t kFrames = 4000;
    constexpr int kChannels = 3;
    for (const uint32_t out_rate : {44100u, 44101u}) {
        SCOPED_TRACE(testing::Message() << out_rate << " Hz");
        const ChannelInput input(kChannels, ChipSamplesFor(kFrames, out_rate));
        MultiResampler m(kChipRate, out_rate, kChannels);
        const auto frames = RenderMulti(m, kFrames, [&](uint64_t n, int c) { return 8.0f * input(n, c); });
        size_t mismatches = 0, past_full_scale = 0;
        for (int c = 0; c < kChannels; ++c) {
            Resampler r(kChipRate, out_rate);
            const auto expected = RenderAs<float>(r, kFrames, [&](uint64_t n) {
                return std::pair<int16_t, int16_t>{input(n, c), 0};
            });
            for (size_t f = 0; f < kFrames; ++f) {
                mismatches += frames[f * kChannels + c] != 8.0f * expected[2 * f];
                past_full_scale += std::abs(frames[f * kChannels + c]) > 4.0f;
            }
        }
        EXPECT_EQ(mismatches, 0u);
        EXPECT_GT(past_full_scale, 0u);
    }
}

// Random floats, fractional and up to 2^20 in size, on every channel.
std::vector<float> RandomFloatFrames(uint32_t out_rate, int channels, MultiResampler::Kernel kernel, size_t frames) {
    MultiResampler m(kChipRate, out_rate, channels);
    m.UseKernel(kernel);
    std::mt19937 noise(23);
    std::uniform_real_distribution<float> sample(-1048576.0f, 1048576.0f);
    return RenderMulti(m, frames, [&](uint64_t, int) { return sample(noise); });
}

// The AVX2 and AVX-512 kernels give the portable kernel's frames bit for
// bit on random float samples, at rates with a row per position and with
// interpolated rows, lower and higher, and for channel counts that make
// every shape of group the AVX-512 kernel sums in (up to three vectors of
// sixteen or eight channels, and two groups).
TEST(MultiResampler, KernelsMatchBitForBit) {
    constexpr size_t kFrames = 2500;
    constexpr int kChannelCounts[] = {1, 3, 9, 16, 17, 32, 33, 40, 48, 49, 57, 64};
    for (const uint32_t out_rate : {44100u, 48000u, 96000u, 44101u, 8000u, 191999u, 50000u}) {
        for (const int channels : kChannelCounts) {
            const auto portable = RandomFloatFrames(out_rate, channels, MultiResampler::Kernel::kPortable, kFrames);
            for (const auto kernel : {MultiResampler::Kernel::kAvx2, MultiResampler::Kernel::kAvx512}) {
                if (!MultiResampler::KernelAvailable(kernel)) continue;
                SCOPED_TRACE(testing::Message()
                             << out_rate << " Hz, " << channels << " channels, " << KernelName(kernel));
                const auto frames = RandomFloatFrames(out_rate, channels, kernel, kFrames);
                ASSERT_EQ(frames.size(), portable.size());
                EXPECT_EQ(std::memcmp(frames.data(), portable.data(), frames.size() * sizeof(float)), 0);
            }
        }
    }
}

// Kernels can be switched between any two frames: every kernel's Push
// keeps the history in the form every kernel reads (the AVX-512 kernel also
// reads the previous chip sample's last channels from a row). Switching to
// a kernel drawn at random every 13 frames (fewer chip samples than the
// window holds, so that every window mixes rows of several kernels) gives
// the portable kernel's frames, for channel counts whose last channels are
// paired and one whose are not.
TEST(MultiResampler, KernelsCanBeSwitchedBetweenFrames) {
    constexpr size_t kFrames = 3000;
    std::vector<MultiResampler::Kernel> available;
    for (const MultiResampler::Kernel kernel : kKernels)
        if (MultiResampler::KernelAvailable(kernel)) available.push_back(kernel);
    for (const uint32_t out_rate : {44100u, 44101u}) {
        for (const int channels : {5, 40, 56, 64}) {
            SCOPED_TRACE(testing::Message() << out_rate << " Hz, " << channels << " channels");
            const auto portable = RandomFloatFrames(out_rate, channels, MultiResampler::Kernel::kPortable, kFrames);
            MultiResampler m(kChipRate, out_rate, channels);
            std::mt19937 noise(23);
            std::uniform_real_distribution<float> sample(-1048576.0f, 1048576.0f);
            std::mt19937 choice(37);
            std::vector<float> frames(kFrames * channels), samples(channels);
            for (size_t f = 0; f < kFrames; ++f) {
                if (f % 13 == 0) m.UseKernel(available[choice() % available.size()]);
                for (int n = m.InputNeeded(); n > 0; --n) {
                    for (float& s : samples) s = sample(noise);
                    m.Push(samples.data());
                }
                m.Pop(&frames[f * channels]);
            }
            EXPECT_EQ(std::memcmp(frames.data(), portable.data(), frames.size() * sizeof(float)), 0);
        }
    }
}

// The chip samples wanted before every frame and the delay are Resampler's,
// over a long run and at every kind of ratio, equal rates included: a
// track's frames line up with the mix's frame for frame.
TEST(MultiResampler, FrameCountAndDelayAreResamplers) {
    for (const uint32_t out_rate : {44100u, 48000u, 96000u, 22050u, 8000u, 44101u, 47999u, 191999u, 50000u}) {
        SCOPED_TRACE(testing::Message() << out_rate << " Hz");
        Resampler r(kChipRate, out_rate);
        MultiResampler m(kChipRate, out_rate, 2);
        EXPECT_EQ(m.DelayInSamples(), r.DelayInSamples());
        const float samples[2] = {0, 0};
        float frame[2];
        uint64_t mismatches = 0, chip_samples = 0;
        const size_t frames = out_rate * 20;  // 20 seconds
        for (size_t f = 0; f < frames; ++f) {
            mismatches += m.InputNeeded() != r.InputNeeded();
            for (int n = r.InputNeeded(); n > 0; --n) r.Push(0, 0), ++chip_samples;
            while (m.InputNeeded() > 0) m.Push(samples);
            r.Pop(frame);
            m.Pop(frame);
        }
        EXPECT_EQ(mismatches, 0u);
        // Frame n shows chip time n * in / out and needs the chip samples up to it.
        EXPECT_EQ(chip_samples, (frames - 1) * uint64_t{kChipRate} / out_rate + 1);
    }
}

// The largest sum of a coefficient row's magnitudes: how much a frame can
// gather from samples of a given size. An interpolated frame's row lies
// between two rows, and its sum is no larger than theirs.
double LargestRowMagnitude(uint32_t out_rate) {
    const opl3::resampling::Filter filter = opl3::resampling::DesignFilter(kChipRate, out_rate);
    double largest = 0;
    for (size_t row = 0; row < filter.table->size(); row += filter.taps) {
        double sum = 0;
        for (uint32_t t = 0; t < filter.taps; ++t) sum += std::abs(filter.coefficients[row + t]);
        largest = std::max(largest, sum);
    }
    return largest;
}

// A song's twenty stereo tracks, converted as forty channels, add up to the
// converted mix (the tracks' sum, fed to a Resampler) within float rounding.
// A frame's value is a dot product in floats in which every product goes
// through at most taps / 8 + 4 roundings (its own, the adds of its lane and
// the three adds that join the lanes; the scaling by 2^-15 rounds nothing);
// with u = 2^-24 its error is at most g * sum |c x|, g = k u / (1 - k u) for
// k of those roundings. The difference is bounded by that for every track
// and for the mix, with sum |c| at most the largest row sum and |x| the
// largest sample; the tracks' frames are added in doubles, whose rounding is
// far below it. At 44,100 Hz (72 taps: k = 13) with tracks up to 1,600 and
// the mix up to 32,000 the bound is about 0.1 in 16-bit units.
TEST(MultiResampler, TracksAddUpToTheMix) {
    constexpr int kTracks = 20;
    constexpr size_t kFrames = 20000;
    constexpr float kTrackPeak = 1600.0f;  // twenty tracks at their peaks reach 32,000
    for (const uint32_t out_rate : kRates) {
        SCOPED_TRACE(testing::Message() << out_rate << " Hz");
        const size_t chip_samples = ChipSamplesFor(kFrames, out_rate);
        std::mt19937 noise(29);
        std::uniform_int_distribution<int> level(-static_cast<int>(kTrackPeak), static_cast<int>(kTrackPeak));
        std::vector<float> tracks(chip_samples * 2 * kTracks);
        for (float& s : tracks) s = static_cast<float>(level(noise));
        MultiResampler m(kChipRate, out_rate, 2 * kTracks);
        const auto track_frames =
            RenderMulti(m, kFrames, [&](uint64_t n, int c) { return tracks[n * 2 * kTracks + c]; });
        Resampler r(kChipRate, out_rate);
        auto mix = [&](uint64_t n, int side) {
            float sum = 0;
            for (int t = 0; t < kTracks; ++t) sum += tracks[n * 2 * kTracks + 2 * t + side];
            return static_cast<int16_t>(sum);
        };
        const auto mix_frames = RenderAs<float>(r, kFrames, [&](uint64_t n) {
            return std::pair<int16_t, int16_t>{mix(n, 0), mix(n, 1)};
        });

        const uint32_t taps = opl3::resampling::DesignFilter(kChipRate, out_rate).taps;
        const double k = taps / 8 + 4, u = std::ldexp(1.0, -24), g = k * u / (1 - k * u);
        const double row = LargestRowMagnitude(out_rate);
        const double bound = g * row * (kTracks * kTrackPeak + kTracks * kTrackPeak);
        double largest = 0;
        for (size_t f = 0; f < kFrames; ++f) {
            for (int side = 0; side < 2; ++side) {
                double sum = 0;
                for (int t = 0; t < kTracks; ++t) sum += track_frames[f * 2 * kTracks + 2 * t + side];
                largest = std::max(largest, 32768.0 * std::abs(sum - mix_frames[2 * f + side]));
            }
        }
        std::printf("%6u Hz: tracks against the mix, largest difference %.3g, bound %.3g (16-bit units)\n", out_rate,
                    largest, bound);
        EXPECT_LE(largest, bound);
    }
}

// Reset returns to the power-on state: after any history, the same input
// gives the same frames as a new resampler, with table rows or interpolated
// rows, lower or higher output rates.
TEST(MultiResampler, ResetMatchesANewResampler) {
    for (const uint32_t out_rate : {44100u, 44101u, 96000u}) {
        SCOPED_TRACE(testing::Message() << out_rate << " Hz");
        constexpr int kChannels = 21;
        std::mt19937 noise(31);
        auto random = [&](uint64_t, int) { return static_cast<float>(static_cast<int16_t>(noise())); };
        MultiResampler used(kChipRate, out_rate, kChannels);
        RenderMulti(used, 777, random);
        used.Reset();
        MultiResampler fresh(kChipRate, out_rate, kChannels);
        const std::mt19937 start = noise;
        const auto after_reset = RenderMulti(used, 3000, random);
        noise = start;
        EXPECT_EQ(after_reset, RenderMulti(fresh, 3000, random));
    }
}

// A frame is Channels() values and not one more: every kernel rounds the
// channels up to whole vectors inside, and must store only the real ones.
TEST(MultiResampler, PopWritesOnlyItsChannels) {
    for (const MultiResampler::Kernel kernel : kKernels) {
        if (!MultiResampler::KernelAvailable(kernel)) continue;
        for (const int channels : {1, 3, 5, 9, 17, 40, 57, 63, 64}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << KernelName(kernel));
            MultiResampler m(kChipRate, 44100, channels);
            m.UseKernel(kernel);
            constexpr float kGuard = 12345.0f;
            std::vector<float> samples(channels, 30000.0f), frame(channels + 16, kGuard);
            for (int f = 0; f < 100; ++f) {
                for (int n = m.InputNeeded(); n > 0; --n) m.Push(samples.data());
                m.Pop(frame.data());
            }
            for (int c = 0; c < channels; ++c) EXPECT_NEAR(frame[c], 30000.0f / 32768.0f, 1e-6f) << "channel " << c;
            for (int c = channels; c < channels + 16; ++c) EXPECT_EQ(frame[c], kGuard) << "past the frame at " << c;
        }
    }
}

// The pairs of rates are Resampler's, and 1 to 64 channels; the constructor
// refuses the rest. Every kernel the machine runs can be chosen.
TEST(MultiResampler, RatesChannelsAndKernels) {
    struct Case {
        uint32_t in_rate, out_rate;
        int channels;
        bool accepted;
    };
    constexpr Case kCases[] = {
        {50000, 44100, 1, true},   {50000, 44100, 64, true}, {50000, 44100, 0, false}, {50000, 44100, 65, false},
        {50000, 44100, -1, false}, {50000, 7999, 2, false},  {50000, 8000, 2, true},   {50000, 192000, 2, true},
        {50000, 192001, 2, false}, {0, 44100, 2, false},     {50000, 50000, 2, true},  {1000, 1000, 2, true},
        {50000, 0, 2, false},      {192000, 8000, 40, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.in_rate << " -> " << c.out_rate << ", " << c.channels << " channels");
        EXPECT_EQ(MultiResampler::Supports(c.in_rate, c.out_rate), Resampler::Supports(c.in_rate, c.out_rate));
        if (c.accepted)
            EXPECT_NO_THROW(MultiResampler(c.in_rate, c.out_rate, c.channels));
        else
            EXPECT_THROW(MultiResampler(c.in_rate, c.out_rate, c.channels), std::invalid_argument);
    }
    EXPECT_TRUE(MultiResampler::KernelAvailable(MultiResampler::Kernel::kPortable));
    MultiResampler m(kChipRate, 44100, 2);
    for (const MultiResampler::Kernel kernel : kKernels) {
        if (MultiResampler::KernelAvailable(kernel)) {
            m.UseKernel(kernel);
            EXPECT_EQ(m.CurrentKernel(), kernel);
        } else {
            EXPECT_THROW(m.UseKernel(kernel), std::invalid_argument);
        }
    }
}

// Memory stays bounded at every output rate from the chip's with 64
// channels: the coefficient table (at most 128 KiB, as Resampler's) and a
// history of the filter's length and seven rows more, in rows of 64 floats
// (102 KiB at the longest filter, 8,000 Hz with 400 taps, whose table is
// small).
TEST(MultiResampler, MemoryStaysBounded) {
    constexpr size_t kLimit = 192 * 1024;
    std::vector<uint32_t> out_rates = {8000, 8001, 22050, 44101, 47999, 191999};
    for (uint32_t out_rate = Resampler::kMinRate; out_rate <= Resampler::kMaxRate; out_rate += 3999)
        out_rates.push_back(out_rate);
    for (const uint32_t out_rate : out_rates) {
        const MultiResampler m(kChipRate, out_rate, MultiResampler::kMaxChannels);
        EXPECT_LE(m.HeapBytes(), kLimit) << out_rate << " Hz";
    }
    std::printf("64 channels at 44,100 Hz: %zu bytes, at 8,000 Hz: %zu bytes\n",
                MultiResampler(kChipRate, 44100, 64).HeapBytes(), MultiResampler(kChipRate, 8000, 64).HeapBytes());
}

// Push and Pop allocate nothing, with any kernel and either kind of table.
TEST(MultiResampler, ConvertingAllocatesNothing) {
    for (const MultiResampler::Kernel kernel : kKernels) {
        if (!MultiResampler::KernelAvailable(kernel)) continue;
        for (const uint32_t out_rate : {44100u, 44101u}) {
            SCOPED_TRACE(testing::Message() << out_rate << " Hz, " << KernelName(kernel));
            MultiResampler m(kChipRate, out_rate, 40);
            m.UseKernel(kernel);
            std::vector<float> samples(40, 1000.0f), frame(40);
            const long before = testing_allocation::allocations.load();
            for (int f = 0; f < 5000; ++f) {
                for (int n = m.InputNeeded(); n > 0; --n) m.Push(samples.data());
                m.Pop(frame.data());
            }
            EXPECT_EQ(testing_allocation::allocations.load(), before);
        }
    }
}

}  // namespace
