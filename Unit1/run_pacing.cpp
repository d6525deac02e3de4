#include "Unit1/run_pacing.h"

#include "Unit1/run_limits.h"

namespace brindlecast {

void TRunPacing::StartPacing(const a2::TPlayer& player) {
    FrameInTick = 1;
    TickRate = kStartTickRate;
    FramesPerTick = kStartFramesPerTick;
    PlayerDivider = 0;
    MacroDivider = 0;
    PrevOrder = 0;
    PrevRow = 0;
    Finished = false;
    EndOrder = a2::kOrderPositions - 1;
    for (int i = 0; i < a2::kOrderPositions; ++i) {
        if (player.song.order_list[i] >= 0x80) {
            EndOrder = static_cast<uint16_t>(i);
            break;
        }
    }
}

bool TRunPacing::PaceTick(a2::TPlayer& player) {
    FrameInTick = 0;
    if (PlayerDivider == 0) {
        player.PlayerTick();
        const uint32_t pace = uint32_t{player.tempo} * player.macro_speedup;
        if (pace != TickRate) {
            TickRate = static_cast<uint16_t>(pace);
            // Tempo 18 stands for the PC timer's slowest rate, 18.2 Hz: 364
            // pacing ticks per second of which every 20th plays.
            if (player.tempo == 18) TickRate = 0;
            if (TickRate == 0) TickRate = kTempo18TickRate;
            FramesPerTick = static_cast<uint16_t>(kOutputRate / TickRate);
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
    const bool fell = order < PrevOrder || (row < PrevRow && order == PrevOrder && int{order} == int{EndOrder} - 1);
    PrevOrder = order;
    PrevRow = row;
    if (!fell || Finished) return false;
    Finished = true;
    return true;
}

}  // namespace brindlecast
