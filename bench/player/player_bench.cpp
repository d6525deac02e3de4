// Time the player takes: a 2.6-minute, 18-channel song driven through
// PlayerTick and MacroTick at its own pace into the null hook, start to wrap.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "A2replay/effects/effect_codes.h"
#include "A2replay/song/player.h"
#include "tools/modbuilder/song_builder.h"

namespace {

using modbuilder::Event;
using modbuilder::Jump;
using modbuilder::kKeyOff;
using modbuilder::kSimpleInstrument;
using modbuilder::SongBuilder;

constexpr int kOrders = 20;
constexpr int kRows = 64;
constexpr int kTracks = 18;

// 20 patterns of 64 rows at speed 6 and tempo 50: 153.6 seconds. Every track
// strikes a note every other row, changes instrument every eighth, keys off
// now and then, and runs an effect on a quarter of its rows; instrument 2
// carries an FM-register macro with arpeggio and vibrato tables.
std::vector<uint8_t> LongSong() {
    SongBuilder b;
    b.Tempo(50).Speed(6).PatternLength(kRows).Tracks(kTracks);
    a2::TInstrument additive = kSimpleInstrument;
    additive.reg_c0 = 0x01;
    b.Instrument(1, kSimpleInstrument).Instrument(2, additive).Instrument(3, kSimpleInstrument);
    std::vector<a2::TFmMacroRow> rows(8);
    for (size_t r = 0; r < rows.size(); ++r) {
        rows[r] = a2::TFmMacroRow{};
        rows[r].car_reg40 = static_cast<uint8_t>(63 - 4 * r);
        rows[r].duration = 2;
    }
    b.FmMacro(2, {.loop_start = 3, .loop_length = 4, .arpeggio_table = 1, .vibrato_table = 1, .rows = rows});
    b.Arpeggio(1, {.speed = 2, .loop_start = 1, .loop_length = 3, .steps = {0, 4, 7}});
    b.Vibrato(1, {.speed = 1, .delay = 4, .loop_start = 1, .loop_length = 4, .steps = {2, 4, -2, -4}});

    constexpr uint8_t kEffects[][2] = {{a2::efVibrato, 0x48},     {a2::efVolumeSlide, 0x02},
                                       {a2::efArpeggio, 0x37},    {a2::efSlideUp, 0x04},
                                       {a2::efTonePortamento, 8}, {a2::efTremolo, 0x35}};
    for (int p = 0; p < kOrders; ++p) {
        b.OrderAt(p, static_cast<uint8_t>(p));
        for (int t = 1; t <= kTracks; ++t) {
            for (int r = 0; r < kRows; r += 2) {
                const int k = p * 7 + t * 3 + r;
                const uint8_t note = (r % 16 == 14) ? kKeyOff : static_cast<uint8_t>(25 + k % 48);
                const uint8_t instrument = r % 8 == 0 ? static_cast<uint8_t>(1 + k % 3) : 0;
                const auto& effect = kEffects[k % 6];
                const bool with_effect = r % 4 == 0;
                b.Cell(p, t, r, Event(note, instrument, with_effect ? effect[0] : 0, with_effect ? effect[1] : 0));
            }
        }
    }
    b.OrderAt(kOrders, Jump(0));
    return b.Build();
}

void PlayerSong(benchmark::State& state) {
    const std::vector<uint8_t> image = LongSong();
    auto player = std::make_unique<a2::TPlayer>();  // writes go to NullWrite
    int64_t player_ticks = 0;
    double song_seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        player->StartPlaying(image.data(), static_cast<uint32_t>(image.size()));
        if (player->LoadStatus != 0 || player->play_status != 0) {
            state.SkipWithError("the song did not start");
            return;
        }
        state.ResumeTiming();
        int previous_order = player->current_order;
        for (;;) {
            player->PlayerTick();
            for (unsigned m = 0; m < player->macro_speedup; ++m) player->MacroTick();
            ++player_ticks;
            song_seconds += 1.0 / player->tempo;
            if (player->current_order < previous_order) break;
            previous_order = player->current_order;
        }
    }
    using benchmark::Counter;
    // Seconds per player tick, and seconds of player time per second of song.
    state.counters["per_player_tick"] = Counter(static_cast<double>(player_ticks), Counter::kIsRate | Counter::kInvert);
    state.counters["per_song_second"] = Counter(song_seconds, Counter::kIsRate | Counter::kInvert);
    state.counters["song_seconds"] = Counter(song_seconds, Counter::kAvgIterations);
}
BENCHMARK(PlayerSong)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
