#include "A2replay/sequencer/song_clock.h"

namespace a2 {

void TSongClock::StartPacing(const TPlayer& player, uint32_t rate) {
    Rate = rate;
    FrameInTick = 1;
    TickRate = kStartTickRate;
    FramesPerTick = Rate / kStartTickRate;
    PlayerDivider = 0;
    MacroDivider = 0;
    PrevOrder = 0;
    PrevRow = 0;
    Finished = false;
    EndOrder = kOrderPositions - 1;
    for (int i = 0; i < kOrderPositions; ++i) {
        if (player.song.order_list[i] >= 0x80) {
            EndOrder = static_cast<uint16_t>(i);
            break;
        }
    }
}

TClockTick TSongClock::PaceTick(TPlayer& player) {
    TClockTick tick;
    FrameInTick = 0;
    if (PlayerDivider == 0) {
        tick.player_ticked = true;
        tick.player = player.PlayerTick();
        const uint32_t pace = uint32_t{player.tempo} * player.macro_speedup;
        if (pace != TickRate) {
            TickRate = static_cast<uint16_t>(pace);
            // Tempo 18 stands for the PC timer's slowest rate, 18.2 Hz: 364
            // pacing ticks per second of which every 20th plays.
            if (player.tempo == 18) TickRate = 0;
            if (TickRate == 0) TickRate = kTempo18TickRate;
            FramesPerTick = Rate / TickRate;
        }
    }
    if (MacroDivider == 0) player.MacroTick();

    ++PlayerDivider;
    if (PlayerDivider >= TickRate / PaceFactor(player.tempo)) PlayerDivider = 0;
    ++MacroDivider;
    if (MacroDivider >= TickRate / (PaceFactor(player.tempo) * PaceFactor(player.macro_speedup)))
        MacroDivider = 0;

    // The end: the order falls back, or the row falls back within the last
    // order before the first jump marker.
    const uint8_t order = player.current_order;
    const uint8_t row = player.current_row;
    tick.fell_back =
        order < PrevOrder || (row < PrevRow && order == PrevOrder && int{order} == int{EndOrder} - 1);
    PrevOrder = order;
    PrevRow = row;
    if (tick.fell_back) Finished = true;
    return tick;
}

}  // namespace a2
