// The player tick: row and effect ticks, pattern delays, the song position
// through patterns and the order list, and the tempo.
#include "A2replay/song/bounds.h"
#include "A2replay/song/player.h"
#include "A2replay/song/song_lookups.h"

namespace a2 {

namespace {

constexpr int kOrderSteps = kOrderPositions;  // a chain this long runs in a circle
constexpr uint8_t kLastOrder = kOrderPositions - 1;

}  // namespace

TTickReport TPlayer::PlayerTick() {
    TTickReport report;
    // tick_counter moves only on effect ticks, so without a delay at speed 6 a row tick is
    // followed by five effect ticks, and the next tick plays a row.
    const bool row_tick = pattern_delay == 0 && tick_counter - ticks_at_last_row + 1 >= static_cast<int32_t>(speed);
    if (row_tick) {
        if (IsJumpMarker(song.order_list[current_order]) && !FollowOrderJumps()) return report;
        current_pattern = song.order_list[current_order];
        // Filled in before the position can advance, so it names the row being played, not the
        // next.
        report = {true, current_order, current_pattern, current_row};
        PlayRow();
        TickEffects();
        // A delay in force holds the position here; the effect branch advances it on the delay's
        // last tick.
        if (pattern_delay == 0) AdvanceSongPosition();
        ticks_at_last_row = tick_counter;
    } else {
        TickEffects();
        ++tick_counter;
        if (pattern_delay == 1 && pattern_delay_ticks > 1) {
            --pattern_delay_ticks;
        } else {
            if (pattern_delay == 1) {
                // Restarting the count gives the next row a full wait after the delay: at speed 6,
                // five more effect ticks.
                ticks_at_last_row = tick_counter;
                AdvanceSongPosition();
            }
            pattern_delay = 0;
        }
    }
    if (++tick4_counter % 4 == 0) {
        ExtraFineEffects();
        tick4_counter -= 4;
    }
    return report;
}

void TPlayer::AdvanceSongPosition() {
    const bool loop_pending = pattern_break == 1 && jump_target.kind == TJumpKind::PatternLoop;
    const bool jump_pending = pattern_break == 1 && jump_target.kind == TJumpKind::PositionJump;

    if (current_row < PlayedRows(song.pattern_length) - 1 && pattern_break == 0) {
        ++current_row;
    } else {
        // A pending loop stays in this order and keeps its counters. A position jump steps on too,
        // but its target replaces the order below.
        if (!loop_pending && current_order < kLastOrder) {
            // Entering a new order position forgets every pattern loop.
            for (int ch = 1; ch <= kChannels; ++ch) {
                channels[ch].loop_start_row = 255;
                channels[ch].loop_counter.fill(255);
            }
            ++current_order;
        }
        if (loop_pending) {
            // The value is a track number up to here and the row to return to afterwards, so the
            // track must be read first.
            const int track = jump_target.value;
            uint8_t& counter = channels[track].loop_counter[current_row];
            jump_target.value = channels[track].loop_start_row;
            if (counter != 0) --counter;
        } else if (jump_pending) {
            current_order = JumpOrder(jump_target.value);
            // With the flag cleared, a position jump starts at row 0 instead of taking its order
            // value as a row.
            pattern_break = 0;
        } else if (current_order >= kLastOrder) {
            // Position 127 is only reached by a jump: the natural sequence
            // wraps from 126 to 0.
            current_order = 0;
        }
        if (IsJumpMarker(song.order_list[current_order]) && !FollowOrderJumps()) return;
        current_pattern = song.order_list[current_order];
        if (pattern_break == 0) {
            current_row = 0;
        } else {
            pattern_break = 0;
            current_row = jump_target.value;
        }
    }
    if (current_row == 0 && FollowingOrder(0) == current_order && song_tempo_on_restart == 1) {
        tempo = song.initial_tempo;
        speed = song.initial_speed;
        SetTempo(tempo);
    }
}

// Moves current_order along jump markers to a pattern. If order 5 points to 9 and 9 to 2, which
// holds a pattern, two steps suffice. A chain that uses up the steps is a circle: playback stops,
// and callers give up on false.
bool TPlayer::FollowOrderJumps() {
    int steps = 0;
    do {
        const uint8_t entry = song.order_list[current_order];
        if (IsJumpMarker(entry)) current_order = JumpMarkerTarget(entry);
        ++steps;
    } while (IsJumpMarker(song.order_list[current_order]) && steps < kOrderSteps);
    if (steps >= kOrderSteps) {
        StopPlaying();
        return false;
    }
    return true;
}

// Makes the same walk without changing the player; the -1 for a circle matches no current_order.
int TPlayer::FollowingOrder(int start) const {
    int position = start;
    for (int steps = 0; steps < kOrderSteps; ++steps) {
        const uint8_t entry = song.order_list[position];
        if (!IsJumpMarker(entry)) return position;
        position = JumpMarkerTarget(entry);
    }
    return -1;
}

void TPlayer::SetTempo(uint8_t t) {
    // Zero keeps the current tempo.
    if (t != 0) tempo = t;
}

}  // namespace a2
