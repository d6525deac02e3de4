// The example song three ways: converted by the window's conversion run (one
// chip call per frame), rendered by the library through its C API (one chip
// call per span between pacing ticks), both writing the frames to a file in
// the temporary folder; and the library's length query, which runs the
// sequencer without the chip. Reports frames per second of each.
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Unit1/conversion_run.h"
#include "Unit1/program_modules.h"
#include "bench/support/quiet_window.h"
#include "brindlecast/brindlecast.h"

namespace {

using namespace brindlecast;
using bench::TQuietWindow;

// The braces choose the vector's iterator-pair constructor, so the file is copied byte by byte
// until its end. A file that cannot be opened gives an empty vector.
std::vector<uint8_t> ExampleSong() {
    std::ifstream in(EXAMPLE_MODULE, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The process id in the name keeps two benchmark runs at the same time from writing over each
// other's output.
std::string ScratchPath(const char* extension) {
    return (std::filesystem::temp_directory_path() / ("bench_render_" + std::to_string(getpid()) + extension)).string();
}

// `frames` is the count of one iteration, so it is multiplied by the iterations before kIsRate
// divides by the elapsed time: 1,000,000 frames in each of 10 iterations over 2 seconds report
// 5,000,000 per second.
void Report(benchmark::State& state, uint64_t frames) {
    state.counters["frames_per_s"] = benchmark::Counter(
        static_cast<double>(frames) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ConversionRun(benchmark::State& state) {
    const std::string wav = ScratchPath(".wav");
    uint64_t frames = 0;
    for (auto _ : state) {
        // The modules, run and window are built anew in each iteration, so their setup is part of
        // the measured time. The modules come before the run that is given their player, and so
        // are destroyed after it.
        TProgramModules modules;
        auto run = std::make_unique<TConversionRun>(*modules.player, modules.ChipHandle);
        TQuietWindow window(EXAMPLE_MODULE, wav);
        if (run->Run(window) != TRunOutcome::Finished) state.SkipWithError(window.last_message.c_str());
        frames = run->FramesWritten;
    }
    Report(state, frames);
    std::remove(wav.c_str());
}
BENCHMARK(BM_ConversionRun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibraryRender(benchmark::State& state) {
    const std::vector<uint8_t> image = ExampleSong();
    const std::string wav = ScratchPath(".raw");
    // Two samples, left and right, for each of the 65,536 frames asked for at a time.
    std::vector<int16_t> buffer(2 * 65536);
    uint64_t frames = 0;
    // Opening the song, creating the file and closing both are timed with the rendering.
    for (auto _ : state) {
        brindlecast_song* song = nullptr;
        if (brindlecast_open(image.data(), image.size(), nullptr, &song) != BRINDLECAST_OK) {
            state.SkipWithError("the example does not open");
            break;
        }
        std::FILE* out = std::fopen(wav.c_str(), "wb");
        frames = 0;
        // A count of 0 ends the song. The loop's step adds `got` after the write, and a short last
        // block writes just the frames it holds, at 4 bytes each.
        for (size_t got; (got = brindlecast_render_s16(song, buffer.data(), 65536)) > 0; frames += got)
            std::fwrite(buffer.data(), 4, got, out);
        std::fclose(out);
        brindlecast_close(song);
    }
    Report(state, frames);
    std::remove(wav.c_str());
}
BENCHMARK(BM_LibraryRender)->Unit(benchmark::kMillisecond)->UseRealTime();

// The example with every track's stem beside the mix, the stems kept in
// memory (20 tracks: 40 floats a frame).
void BM_LibraryRenderStems(benchmark::State& state) {
    const std::vector<uint8_t> image = ExampleSong();
    std::vector<int16_t> buffer(2 * 65536);
    std::vector<float> stems;
    uint64_t frames = 0;
    for (auto _ : state) {
        brindlecast_options options;
        brindlecast_options_init(&options);
        options.stems = 1;
        brindlecast_song* song = nullptr;
        if (brindlecast_open(image.data(), image.size(), &options, &song) != BRINDLECAST_OK) {
            state.SkipWithError("the example does not open");
            break;
        }
        brindlecast_song_info info;
        brindlecast_get_info(song, &info);
        // The size depends on the track count, which is known only once the song is open. With 20
        // tracks this is 2 * 20 * 65,536 = 2,621,440 floats; later iterations reuse the same
        // memory.
        stems.resize(2 * size_t{info.track_count} * 65536);
        frames = 0;
        // Each call overwrites both buffers and nothing goes to disk, so this time has no file
        // writes in it, unlike BM_LibraryRender's.
        for (size_t got; (got = brindlecast_render_stems_s16(song, buffer.data(), stems.data(), 65536)) > 0;)
            frames += got;
        brindlecast_close(song);
    }
    Report(state, frames);
}
BENCHMARK(BM_LibraryRenderStems)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LengthQuery(benchmark::State& state) {
    const std::vector<uint8_t> image = ExampleSong();
    brindlecast_song* song = nullptr;
    if (brindlecast_open(image.data(), image.size(), nullptr, &song) != BRINDLECAST_OK) {
        state.SkipWithError("the example does not open");
        return;
    }
    uint64_t frames = 0;
    // The song is opened once, before the loop, so only the query itself is timed.
    for (auto _ : state) brindlecast_length(song, &frames, nullptr);
    Report(state, frames);
    brindlecast_close(song);
}
BENCHMARK(BM_LengthQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
