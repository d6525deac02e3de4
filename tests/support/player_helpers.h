// Helpers for engine tests: players wired to a recorder, songs set up in
// memory, and a trace of the rows the tick driver plays.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "A2replay/song/player.h"
#include "tests/support/opl_recorder.h"

namespace a2test {

// A player after module initialisation, writing to `recorder`.
std::unique_ptr<a2::TPlayer> NewPlayer(TOplRecorder& recorder);

// Starts the module `image` on `player` and returns LoadStatus.
int32_t StartSong(a2::TPlayer& player, const std::vector<uint8_t>& image);

// Puts instrument n (1..255) into the song in memory.
void SetInstrument(a2::TPlayer& player, uint8_t n, const a2::TInstrument& instrument);

// A row the tick driver played: the PlayerTick call (counted from 1) and the
// order position and row it played.
struct TPlayedRow {
    int tick;
    int order;
    int row;
    bool operator==(const TPlayedRow&) const = default;
};
std::ostream& operator<<(std::ostream& out, const TPlayedRow& r);

// Calls PlayerTick `ticks` times and returns the rows played.
std::vector<TPlayedRow> TraceRows(a2::TPlayer& player, int ticks);

// The (order, row) pairs of the first `rows` rows played, ticking as long as
// needed (at most `max_ticks` calls).
std::vector<std::pair<int, int>> PlayedPositions(a2::TPlayer& player, int rows, int max_ticks = 100000);

}  // namespace a2test
