// A player paced frame by frame with the conversion run's own arithmetic:
// it tells, without rendering anything, how many frames a conversion of a
// module writes and at which frame every row is played. The player is the
// real one, so the song's flow (speeds, jumps, loops, delays, tempo changes)
// is the sequencer's, not a second reading of the song.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "A2replay/song/player.h"
#include "Unit1/run_pacing.h"
#include "ymf262/ymf262.h"

namespace songclock {

// A row the player played: the frame its PlayerTick came before, and where.
struct TPlayedRow {
    uint64_t frame;
    uint8_t order;
    uint8_t pattern;
    uint8_t row;
};

class TSongClock {
public:
    // A clock with a freshly started player of its own whose register writes
    // go to `hook` (nowhere by default).
    explicit TSongClock(TOplWrite hook = NullWrite);

    // Starts the module; false when it does not load or its order list
    // reaches no pattern (the run then writes no frames either).
    bool Start(const uint8_t* image, uint32_t size);

    // Runs the pacing tick due before the next frame, if one is; true when
    // that frame belongs to the song, false when the song ended before it.
    // A caller that renders does so for every frame this allows.
    bool NextFrame();

    // Frames allowed so far: after the end, the frames the WAV holds.
    uint64_t frames() const { return frame_; }
    const std::vector<TPlayedRow>& rows() const { return rows_; }
    a2::TPlayer& player() { return *player_; }

private:
    void PacingTick();

    std::unique_ptr<a2::TPlayer> player_;
    std::vector<TPlayedRow> rows_;
    uint64_t frame_ = 0;
    brindlecast::TRunPacing pacing_;
};

// What a conversion of a module writes.
struct TPrediction {
    bool playable = false;     // loaded, and the order list reaches a pattern
    bool ended = false;        // the song came back before `frame_limit`
    uint64_t frames = 0;       // frames in the WAV
    std::vector<TPlayedRow> rows;
};

// Paces the module to its end (or to `frame_limit` frames) into the null hook.
TPrediction PredictConversion(const std::vector<uint8_t>& image, uint64_t frame_limit);
TPrediction PredictConversion(const std::vector<uint8_t>& image);

}  // namespace songclock
