// A whole conversion, module file to WAV file, through the conversion run:
// player, macros, chip and file writes together. Reports milliseconds per
// conversion and how many seconds of song are converted per second.
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "Unit1/conversion_run.h"
#include "Unit1/program_modules.h"
#include "bench/support/quiet_window.h"
#include "tools/modbuilder/song_builder.h"

namespace {

using namespace brindlecast;
using bench::TQuietWindow;

// 18 tracks striking notes every other row: about 61 seconds of song.
std::vector<uint8_t> DenseSong() {
    modbuilder::SongBuilder song;
    song.Tempo(50).Speed(6).PatternLength(64).Tracks(18).Instrument(1, modbuilder::kSimpleInstrument);
    song.Order({0, 1, 2, 0, 1, 2, 0, 1});
    for (int pattern = 0; pattern < 3; ++pattern)
        for (int track = 1; track <= 18; ++track)
            for (int row = 0; row < 64; row += 2)
                song.Cell(pattern, track, row,
                          {static_cast<uint8_t>(25 + (track * 5 + row + pattern * 7) % 60), 1, 0, 0, 0, 0});
    return song.Build();
}

void BM_ConvertDenseSong(benchmark::State& state) {
    const std::string base =
        (std::filesystem::temp_directory_path() / ("bench_run_" + std::to_string(getpid()))).string();
    const std::string module = base + ".a2t";
    const std::string wav = base + ".wav";
    {
        const std::vector<uint8_t> image = DenseSong();
        std::FILE* f = std::fopen(module.c_str(), "wb");
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
    }
    double song_seconds = 0;
    for (auto _ : state) {
        TProgramModules modules;
        auto run = std::make_unique<TConversionRun>(*modules.player, modules.ChipHandle);
        TQuietWindow window(module, wav);
        if (run->Run(window) != TRunOutcome::Finished) state.SkipWithError(window.last_message.c_str());
        song_seconds = static_cast<double>(run->FramesWritten) / kOutputRate;
    }
    state.counters["song_s"] = song_seconds;
    state.counters["song_s_per_s"] =
        benchmark::Counter(song_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    std::remove(module.c_str());
    std::remove(wav.c_str());
}
BENCHMARK(BM_ConvertDenseSong)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
