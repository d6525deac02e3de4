// Cost of converting many channels at once (a song's tracks, stereo) per
// output frame, against separate stereo resamplers doing the same work.
#include "ymf262/multi_resampler.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "ymf262/resampler.h"

namespace {

using opl3::MultiResampler;
using opl3::Resampler;

// Noise from a fixed table, one chip sample of every channel at a time.
class ChannelNoise {
public:
    explicit ChannelNoise(int channels) : channels_(channels), samples_(kChipSamples * channels) {
        std::mt19937 random(1);
        for (float& s : samples_) s = static_cast<float>(static_cast<int16_t>(random()));
    }
    const float* Next() {
        const float* sample = &samples_[next_ * channels_];
        next_ = (next_ + 1) % kChipSamples;
        return sample;
    }

private:
    static constexpr size_t kChipSamples = 1024;
    size_t channels_;
    std::vector<float> samples_;
    size_t next_ = 0;
};

// Time per output frame, shown with its unit (e.g. 20.5ns).
void CountFrames(benchmark::State& state) {
    state.counters["per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Runs the resampler one output frame at a time, as a render with stems
// would: the chip samples it needs, then the frame. Arguments: output rate,
// channels, kernel.
void BM_MultiResampleFrame(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(1));
    MultiResampler m(50000, static_cast<uint32_t>(state.range(0)), channels);
    const auto kernel = static_cast<MultiResampler::Kernel>(state.range(2));
    if (!MultiResampler::KernelAvailable(kernel)) {
        state.SkipWithError("kernel not available on this machine");
        return;
    }
    m.UseKernel(kernel);
    ChannelNoise noise(channels);
    std::vector<float> frame(channels);
    for (auto _ : state) {
        for (int n = m.InputNeeded(); n > 0; --n) m.Push(noise.Next());
        m.Pop(frame.data());
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    CountFrames(state);
    state.counters["heap_KiB"] = static_cast<double>(m.HeapBytes()) / 1024.0;
}

constexpr int64_t kPortable = static_cast<int64_t>(MultiResampler::Kernel::kPortable);
constexpr int64_t kAvx2 = static_cast<int64_t>(MultiResampler::Kernel::kAvx2);
constexpr int64_t kAvx512 = static_cast<int64_t>(MultiResampler::Kernel::kAvx512);

// One track (2 channels), ten and twenty tracks (20 and 40 channels) at the
// usual rates, 40 channels at a rate with no short ratio to the chip's
// (44,101: interpolated rows) and at the ends of the range, and the most
// channels; the AVX-512 kernel, and 40 channels with the others.
void Shapes(benchmark::internal::Benchmark* b) {
    for (const int64_t out : {44100, 48000})
        for (const int64_t channels : {2, 20, 40}) b->Args({out, channels, kAvx512});
    for (const int64_t out : {44101, 8000, 192000}) b->Args({out, 40, kAvx512});
    b->Args({44100, 64, kAvx512});
    for (const int64_t kernel : {kAvx2, kPortable}) b->Args({44100, 40, kernel})->Args({44101, 40, kernel});
}

BENCHMARK(BM_MultiResampleFrame)->Apply(Shapes);

// The same work with one stereo Resampler per track, fed 16-bit samples and
// taking float frames. Arguments: output rate, tracks.
void BM_SeparateResamplersFrame(benchmark::State& state) {
    const int tracks = static_cast<int>(state.range(1));
    std::vector<Resampler> resamplers(tracks, Resampler(50000, static_cast<uint32_t>(state.range(0))));
    ChannelNoise noise(2 * tracks);
    std::vector<float> frame(2 * tracks);
    for (auto _ : state) {
        for (int n = resamplers[0].InputNeeded(); n > 0; --n) {
            const float* sample = noise.Next();
            for (int t = 0; t < tracks; ++t)
                resamplers[t].Push(static_cast<int16_t>(sample[2 * t]), static_cast<int16_t>(sample[2 * t + 1]));
        }
        for (int t = 0; t < tracks; ++t) resamplers[t].Pop(&frame[2 * t]);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    CountFrames(state);
}

BENCHMARK(BM_SeparateResamplersFrame)->Args({44100, 20})->Args({44101, 20});

// Building the filter and history for twenty tracks.
void BM_MultiConstruct(benchmark::State& state) {
    for (auto _ : state) {
        MultiResampler m(50000, static_cast<uint32_t>(state.range(0)), 40);
        benchmark::DoNotOptimize(&m);
    }
}

BENCHMARK(BM_MultiConstruct)->Arg(44100)->Arg(44101)->Unit(benchmark::kMillisecond);

}  // namespace
