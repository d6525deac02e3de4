// Cost of the chip per sample at its own rate, on every reference vector:
// through the chip's ports one sample at a time (BM_Vector), through the
// engine in spans (BM_EngineSpans), with the per-voice parts
// (BM_EngineParts, BM_EngineSpansParts), on each kernel (BM_EngineKernel);
// on a silent chip, and at the output rate with the resampler.
//
// per_sample is the time per chip sample, x_realtime how many times faster
// than the chip's own 50,000 samples per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/opl3-render/stream.h"
#include "ymf262/engine.h"

namespace {

constexpr uint32_t kClock = 14'400'000;
constexpr uint32_t kChipRate = kClock / opl3::Ymf262::kClocksPerSample;
constexpr uint32_t kOutputRate = 44'100;

struct Vector {
    std::string name;
    std::vector<opl3::StreamCommand> commands;
};

void SetCounters(benchmark::State& state, uint64_t samples_per_iteration) {
    const double samples = static_cast<double>(samples_per_iteration) * static_cast<double>(state.iterations());
    state.counters["per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter(samples / kChipRate, benchmark::Counter::kIsRate);
}

// A whole vector at the chip's rate, register writes included.
void BM_Vector(benchmark::State& state, const Vector& v) {
    auto chip = std::make_unique<opl3::Ymf262>(kClock, kChipRate);
    for (auto _ : state) {
        chip->Reset();
        int32_t sum = 0;
        opl3::PlayStream(v.commands, *chip, [&](int16_t a, int16_t b) { sum += a ^ b; });
        benchmark::DoNotOptimize(sum);
    }
    SetCounters(state, opl3::StreamLength(v.commands));
}

// How BM_Engine drives the engine between two register writes.
enum class Drive { kClock, kRender, kClockParts, kRenderParts };

// A whole vector through the engine alone with the kernel for `isa`: one
// Engine::Clock (or ClockParts) call per sample, or each span between two
// register writes rendered by one Engine::Render (or RenderParts) call. The
// parts go to a buffer of one span's (at most kChunk samples, rendered by
// as many RenderParts calls as the span needs) that stays in cache, as a
// caller who takes the parts as they come would have them.
void BM_Engine(benchmark::State& state, const Vector& v, opl3::InstructionSet isa, Drive drive) {
    auto engine = std::make_unique<opl3::Engine>();
    if (!engine->UseInstructionSet(isa)) {
        state.SkipWithError("the processor lacks this instruction set");
        return;
    }
    constexpr int kSlots = opl3::Engine::kVoiceSlots;
    constexpr int kChunk = 64;
    std::vector<int16_t> ab;
    std::vector<int32_t> parts_a(kChunk * kSlots);
    std::vector<int32_t> parts_b(kChunk * kSlots);
    for (auto _ : state) {
        engine->Reset();
        int32_t sum = 0;
        for (const opl3::StreamCommand& c : v.commands) {
            if (c.samples == 0) {
                engine->WriteRegister(c.reg, c.value);
                continue;
            }
            const int n = static_cast<int>(c.samples);
            ab.resize(2 * size_t{c.samples});
            switch (drive) {
                case Drive::kClock:
                    for (int i = 0; i < n; ++i) engine->Clock(ab[2 * i], ab[2 * i + 1]);
                    break;
                case Drive::kRender: engine->Render(ab.data(), n); break;
                case Drive::kClockParts:
                    for (int i = 0; i < n; ++i) {
                        engine->ClockParts(ab[2 * i], ab[2 * i + 1], parts_a.data(), parts_b.data());
                        sum += parts_a[i % kSlots] ^ parts_b[i % kSlots];
                    }
                    break;
                case Drive::kRenderParts:
                    for (int done = 0; done < n; done += kChunk) {
                        const int chunk = std::min(kChunk, n - done);
                        engine->RenderParts(ab.data() + 2 * done, parts_a.data(), parts_b.data(), chunk);
                        sum += parts_a[done % kSlots] ^ parts_b[(chunk - 1) * kSlots];
                    }
                    break;
            }
            for (int i = 0; i < n; ++i) sum += ab[2 * i] ^ ab[2 * i + 1];
        }
        benchmark::DoNotOptimize(sum);
    }
    SetCounters(state, opl3::StreamLength(v.commands));
}

// A chip with nothing keyed on: what idle channels cost.
void BM_Silent(benchmark::State& state) {
    auto chip = std::make_unique<opl3::Ymf262>(kClock, kChipRate);
    constexpr int kSamples = 50'000;
    for (auto _ : state) {
        int32_t sum = 0;
        for (int i = 0; i < kSamples; ++i) {
            int16_t ab[2];
            chip->Generate(ab);
            sum += ab[0] ^ ab[1];
        }
        benchmark::DoNotOptimize(sum);
    }
    SetCounters(state, kSamples);
}

// A vector at the output rate: chip and resampler as a conversion runs
// them, one YMF262UpdateOne-sized frame at a time.
void BM_VectorAtOutputRate(benchmark::State& state, const Vector& v) {
    auto chip = std::make_unique<opl3::Ymf262>(kClock, kOutputRate);
    uint64_t frames = 0;
    for (auto _ : state) {
        chip->Reset();
        frames = 0;
        uint64_t chip_samples = 0;
        int16_t frame[2];
        for (const opl3::StreamCommand& c : v.commands) {
            if (c.samples == 0) {
                chip->WriteRegister(c.reg, c.value);
                continue;
            }
            chip_samples += c.samples;
            for (; frames * kChipRate < chip_samples * kOutputRate; ++frames) {
                chip->Render(frame, 1);
                benchmark::DoNotOptimize(frame);
            }
        }
    }
    const double total = static_cast<double>(frames) * static_cast<double>(state.iterations());
    state.counters["per_frame"] = benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter(total / kOutputRate, benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
    static std::vector<Vector> vectors;
    std::vector<std::filesystem::path> paths;
    std::error_code error_code;
    for (std::filesystem::directory_iterator it(OPL3_VECTOR_DIR, error_code), end; !error_code && it != end;
         it.increment(error_code))
        if (it->path().extension() == ".txt") paths.push_back(it->path());
    if (error_code) {
        std::fprintf(stderr, "bench_chip: cannot read the vector directory %s: %s\n", OPL3_VECTOR_DIR,
                     error_code.message().c_str());
        return 1;
    }
    std::sort(paths.begin(), paths.end());
    if (paths.empty()) {
        std::fprintf(stderr, "bench_chip: no vectors in %s\n", OPL3_VECTOR_DIR);
        return 1;
    }
    vectors.reserve(paths.size());
    for (const auto& path : paths) {
        Vector v{path.stem().string(), {}};
        std::string error;
        if (!opl3::ReadStreamFile(path.string(), v.commands, error)) {
            std::fprintf(stderr, "bench_chip: %s\n", error.c_str());
            return 1;
        }
        vectors.push_back(std::move(v));
    }

    for (const Vector& v : vectors)
        benchmark::RegisterBenchmark(("BM_Vector/" + v.name).c_str(), BM_Vector, std::cref(v))
            ->Unit(benchmark::kMillisecond);
    // Engine::Render over the spans between writes, and the per-voice parts
    // by ClockParts and RenderParts (64 samples a call at most), with the
    // best kernel.
    const opl3::InstructionSet best = opl3::Engine::BestInstructionSet();
    const std::pair<const char*, Drive> drives[] = {
        {"BM_EngineSpans/", Drive::kRender},
        {"BM_EngineParts/", Drive::kClockParts},
        {"BM_EngineSpansParts/", Drive::kRenderParts}};
    for (const auto& [prefix, drive] : drives)
        for (const Vector& v : vectors)
            benchmark::RegisterBenchmark((prefix + v.name).c_str(), BM_Engine, std::cref(v), best, drive)
                ->Unit(benchmark::kMillisecond);
    // Each kernel, clocked one sample at a time, on a sparse, a dense and a 4-operator vector.
    const std::pair<const char*, opl3::InstructionSet> isas[] = {{"generic", opl3::InstructionSet::kGeneric},
                                                                 {"avx512", opl3::InstructionSet::kAvx512}};
    for (const auto& [isa_name, isa] : isas)
        for (const Vector& v : vectors)
            if (v.name == "v01_sine" || v.name == "v07_fourop" || v.name == "v11_dense")
                benchmark::RegisterBenchmark(("BM_EngineKernel/" + std::string(isa_name) + "/" + v.name).c_str(),
                                             BM_Engine, std::cref(v), isa, Drive::kClock)
                    ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Silent", BM_Silent)->Unit(benchmark::kMillisecond);
    for (const Vector& v : vectors)
        if (v.name == "v11_dense")
            benchmark::RegisterBenchmark(("BM_VectorAtOutputRate/" + v.name).c_str(), BM_VectorAtOutputRate,
                                         std::cref(v))
                ->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
