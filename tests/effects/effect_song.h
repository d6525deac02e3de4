// Songs for the effect tests: a lead-in row that sets the instrument, the
// rows under test after it, and per-tick traces of what one channel sends.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "A2replay/song/player.h"
#include "tests/support/opl_recorder.h"
#include "tools/modbuilder/song_builder.h"

namespace a2test {

constexpr uint16_t Word(int block, int fnum) { return static_cast<uint16_t>(block * 1024 + fnum); }
constexpr uint16_t On(uint16_t word) { return static_cast<uint16_t>(word | 0x2000); }

// In a frequency trace: a lone 0xB0 write of 0, the key going off before a strike.
constexpr int kKeyDrop = -1;

// What a trace shows of the traced channel on each tick.
enum class TProbe {
    kFrequency,     // frequency words sent (0xA0 and 0xB0 together), key-on bit included
    kCarrier,       // values written to the carrier's 0x40 register
    kModulator,     // values written to the modulator's 0x40 register
    kGlobalVolume,  // global_volume after the tick
};

// One track of a small song. Row 0 only sets the instrument, so that the
// start-up writes of the first row are over; `rows` are rows 1, 2, ...
struct TEffectSong {
    std::vector<modbuilder::Event> rows;
    uint8_t speed = 3;
    int track = 1;
    uint8_t flags = 0;  // the song's common flags
    a2::TInstrument instrument = modbuilder::kSimpleInstrument;
    uint8_t lock_flags = 0;
    uint16_t pattern_length = 64;
};

// One value per tick and a list of them per tick.
using TTrace = std::vector<std::vector<int>>;

// A player started on a TEffectSong, standing just before the tick of row 1.
class TEffectRun {
public:
    explicit TEffectRun(const TEffectSong& song);

    // Plays `ticks` player ticks and returns what `probe` shows of each.
    TTrace Trace(TProbe probe, int ticks);

    // Plays `ticks` player ticks and returns all register writes.
    std::vector<TRegWrite> Run(int ticks);

    a2::TPlayer& player() { return *player_; }
    a2::TChannelState& channel() { return player_->channels[track_]; }
    TOplRecorder& recorder() { return rec_; }

private:
    std::vector<int> Show(TProbe probe) const;

    TOplRecorder rec_;
    std::unique_ptr<a2::TPlayer> player_;
    int track_;
};

// The module image of a TEffectSong.
modbuilder::SongBuilder BuildEffectSong(const TEffectSong& song);

}  // namespace a2test
