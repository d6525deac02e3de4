// Song facts for tests, benchmarks and song-levels, from the engine's own
// sequencer paced by the song's clock into the null hook (no chip): how many
// frames a conversion of a module writes and at which frame every row is
// played.
#pragma once

#include <cstdint>
#include <vector>

namespace songclock {

// A row the player played: the frame its PlayerTick came before, and where.
struct TPlayedRow {
    uint64_t frame;
    uint8_t order;
    uint8_t pattern;
    uint8_t row;
};

// What a conversion of a module writes.
struct TPrediction {
    bool playable = false;     // loaded, and the order list reaches a pattern
    bool ended = false;        // the song came back before `frame_limit`
    uint64_t frames = 0;       // frames in the WAV
    std::vector<TPlayedRow> rows;
};

// Paces the module to its end (or to `frame_limit` frames) at `rate` frames
// per second.
TPrediction PredictConversion(const std::vector<uint8_t>& image, uint64_t frame_limit, uint32_t rate = 44100);
TPrediction PredictConversion(const std::vector<uint8_t>& image);

}  // namespace songclock
