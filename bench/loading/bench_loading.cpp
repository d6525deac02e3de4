// Loading and packing a module with all 16 pattern chunks (3,932,160 bytes of
// patterns unpacked), for three kinds of pattern data:
//   0 a busy song of 64-row patterns: a note on three rows in four on 18
//     tracks, effects now and then (rows 64..255 stay empty, as in most songs)
//   1 the same with 256-row patterns
//   2 every cell of every row and track random, which hardly compresses.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "A2replay/song/player.h"
#include "tools/modbuilder/a2t_writer.h"
#include "tools/modbuilder/song_builder.h"

namespace {

using modbuilder::SongBuilder;

SongBuilder Song(int kind)
{
    const bool random_cells = kind == 2;
    const int rows = kind == 0 ? 64 : 256;
    std::mt19937 rng(42);
    auto byte = [&] { return static_cast<uint8_t>(rng()); };
    SongBuilder b;
    b.Tracks(18).PatternLength(static_cast<uint16_t>(rows)).PatternCount(128);
    for (int n = 1; n <= 32; ++n)
        b.Instrument(n, modbuilder::kSimpleInstrument);
    for (int p = 0; p < 128; ++p) {
        b.OrderAt(p, static_cast<uint8_t>(p));
        for (int t = 1; t <= 20; ++t) {
            for (int r = 0; r < rows; ++r) {
                if (random_cells) {
                    b.Cell(p, t, r, {byte(), byte(), byte(), byte(), byte(), byte()});
                } else if (t <= 18 && rng() % 4 != 0) {
                    const bool effect = rng() % 3 == 0;
                    b.Cell(p, t, r,
                           {static_cast<uint8_t>(1 + rng() % 96), static_cast<uint8_t>(1 + rng() % 32),
                            static_cast<uint8_t>(effect ? rng() % 0x2C : 0), static_cast<uint8_t>(effect ? byte() : 0)});
                }
            }
        }
    }
    return b;
}

void ParseModule(benchmark::State& state)
{
    const SongBuilder song = Song(static_cast<int>(state.range(0)));
    const std::vector<uint8_t> image = song.Build();
    auto player = std::make_unique<a2::TPlayer>();
    for (auto _ : state) {
        player->ParseModule(image.data(), static_cast<uint32_t>(image.size()));
        benchmark::DoNotOptimize(player->LoadStatus);
    }
    if (player->LoadStatus != 0)
        state.SkipWithError("the module did not load");
    state.counters["image_bytes"] = static_cast<double>(image.size());
}
BENCHMARK(ParseModule)->ArgName("song")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void PackSongBlocks(benchmark::State& state)
{
    const SongBuilder song = Song(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        modbuilder::BlockStreams blocks = modbuilder::PackSongBlocks(song.song(), song.patterns(), 128);
        benchmark::DoNotOptimize(blocks.data());
    }
}
BENCHMARK(PackSongBlocks)->ArgName("song")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
