// Row-time sub-commands of efExtended, efExtended2 and efExtended3: the
// high nibble of the parameter chooses, the low nibble is the value.
#include "A2replay/song/player.h"

namespace a2 {

void TPlayer::ExtendedEffect([[maybe_unused]] int column, int ch, uint8_t p, [[maybe_unused]] uint8_t other_code,
                             [[maybe_unused]] uint8_t other_p) {
    const uint8_t x = p >> 4;
    const uint8_t y = p & 15;
    TChannelState& c = channels[ch];
    switch (x) {
        case 0xC:  // pattern loop
        case 0xD:  // pattern loop that re-arms itself for an outer loop
        {
            if (y == 0) {
                c.loop_start_row = current_row;
                break;
            }
            if (c.loop_start_row == 0xFF) break;
            uint8_t& counter = c.loop_counter[current_row];
            if (counter == 0xFF) counter = y;
            if (counter != 0) {
                pattern_break = 1;
                jump_target = TJumpTarget{TJumpKind::PatternLoop, static_cast<uint8_t>(ch)};
            } else if (x == 0xD) {
                counter = 0xFF;
            }
            break;
        }
        // Depth bits, operator settings, panning, macro key-off mode and the
        // 0xF group are not written yet: they do nothing.
        default:
            break;
    }
}

void TPlayer::Extended2Effect([[maybe_unused]] int column, [[maybe_unused]] int ch, uint8_t p) {
    const uint8_t x = p >> 4;
    const uint8_t y = p & 15;
    switch (x) {
        case 0:  // pattern delay in ticks
            pattern_delay = 1;
            pattern_delay_ticks = y;
            break;
        case 1:  // pattern delay in rows
            pattern_delay = 1;
            pattern_delay_ticks = speed * y;
            break;
        // Note delay and cut, row fine-tune and the running codes 0xBA to
        // 0xC3 are not written yet: they do nothing.
        default:
            break;
    }
}

// Sets one operator or channel setting and rewrites the voice registers.
// Not written yet: does nothing.
void TPlayer::Extended3Effect([[maybe_unused]] int ch, [[maybe_unused]] uint8_t p) {}

}  // namespace a2
