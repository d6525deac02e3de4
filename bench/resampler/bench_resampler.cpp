// Cost of the output resampler per output frame, chip rate to WAV rate.
#include "ymf262/resampler.h"

#include <benchmark/benchmark.h>

#include <array>
#include <random>

namespace {

// One output frame at a time, as the chip renders: the chip samples it
// needs, then the frame. Input is noise from a fixed table.
void BM_ResampleFrame(benchmark::State& state) {
    opl3::Resampler r(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    std::array<int16_t, 4096> noise;
    std::mt19937 random(1);
    for (int16_t& s : noise) s = static_cast<int16_t>(random());
    size_t next = 0;
    int16_t frame[2];
    for (auto _ : state) {
        for (int n = r.InputNeeded(); n > 0; --n) {
            r.Push(noise[next], noise[next + 1]);
            next = (next + 2) % noise.size();
        }
        r.Pop(frame);
        benchmark::DoNotOptimize(frame);
    }
    // Time per output frame, shown with its unit (e.g. 20.5ns).
    state.counters["per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["delay_chip_samples"] = r.DelayInSamples();
}

BENCHMARK(BM_ResampleFrame)->Args({50000, 44100})->Args({49716, 44100})->Args({48000, 44100});

// Building the filter, once per chip.
void BM_Construct(benchmark::State& state) {
    for (auto _ : state) {
        opl3::Resampler r(50000, 44100);
        benchmark::DoNotOptimize(&r);
    }
}

BENCHMARK(BM_Construct)->Unit(benchmark::kMillisecond);

}  // namespace
