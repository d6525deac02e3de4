// Cost of the output resampler per output frame, chip rate to WAV rate.
#include "ymf262/resampler.h"

#include <benchmark/benchmark.h>

#include <array>
#include <random>

namespace {

using opl3::Resampler;

// Noise from a fixed table, as chip samples.
class Noise {
public:
    Noise() {
        std::mt19937 random(1);
        for (int16_t& s : samples_) s = static_cast<int16_t>(random());
    }
    void PushInto(Resampler& r) {
        r.Push(samples_[next_], samples_[next_ + 1]);
        next_ = (next_ + 2) % samples_.size();
    }

private:
    std::array<int16_t, 4096> samples_;
    size_t next_ = 0;
};

// Runs the resampler one output frame at a time, as the chip renders: the
// chip samples it needs, then the frame, into a `Sample` (int16_t, int32_t
// or float). Arguments: chip rate, output rate, kernel.
template <typename Sample>
void BM_ResampleFrame(benchmark::State& state) {
    Resampler r(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    const auto kernel = static_cast<Resampler::Kernel>(state.range(2));
    if (!Resampler::KernelAvailable(kernel)) {
        state.SkipWithError("kernel not available on this machine");
        return;
    }
    r.UseKernel(kernel);
    Noise noise;
    Sample frame[2];
    for (auto _ : state) {
        for (int n = r.InputNeeded(); n > 0; --n) noise.PushInto(r);
        r.Pop(frame);
        benchmark::DoNotOptimize(frame);
    }
    // Time per output frame, shown with its unit (e.g. 20.5ns).
    state.counters["per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["delay_chip_samples"] = r.DelayInSamples();
    state.counters["heap_KiB"] = static_cast<double>(r.HeapBytes()) / 1024.0;
}

constexpr int64_t kPortable = static_cast<int64_t>(Resampler::Kernel::kPortable);
constexpr int64_t kAvx = static_cast<int64_t>(Resampler::Kernel::kAvx);

// 16-bit frames: the usual output rates (lower and higher than the chip's),
// a rate with no short ratio to the chip's (44,101: interpolated rows), and
// the ends of the range; each with both kernels.
void Rates(benchmark::internal::Benchmark* b) {
    for (const int64_t kernel : {kPortable, kAvx})
        for (const int64_t out : {44100, 48000, 96000, 44101, 47999, 8000, 192000}) b->Args({50000, out, kernel});
    // Other chip rates: a chip on a 14.318 MHz clock, a 48 kHz source.
    for (const int64_t in : {49716, 48000}) b->Args({in, 44100, kAvx});
}

BENCHMARK(BM_ResampleFrame<int16_t>)->Apply(Rates);
BENCHMARK(BM_ResampleFrame<int32_t>)->Args({50000, 44100, kAvx})->Args({50000, 44101, kAvx});
BENCHMARK(BM_ResampleFrame<float>)->Args({50000, 44100, kAvx})->Args({50000, 44101, kAvx});

// Building the filter, once per chip: 441 rows at 44,100, the interpolated
// table at 44,101.
void BM_Construct(benchmark::State& state) {
    for (auto _ : state) {
        Resampler r(50000, static_cast<uint32_t>(state.range(0)));
        benchmark::DoNotOptimize(&r);
    }
}

BENCHMARK(BM_Construct)->Arg(44100)->Arg(44101)->Unit(benchmark::kMillisecond);

}  // namespace
