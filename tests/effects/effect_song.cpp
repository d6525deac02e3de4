// Effect test songs and their per-tick traces.
#include "tests/effects/effect_song.h"

#include <stdexcept>

#include "tests/support/player_helpers.h"

namespace a2test {

// Row 0 loads instrument 1 without striking a note, so the rows under test start from a known
// voice. They begin at row 1, and the pattern length has to leave room for that extra row.
modbuilder::SongBuilder BuildEffectSong(const TEffectSong& song) {
    modbuilder::SongBuilder b;
    b.Speed(song.speed)
        .PatternLength(song.pattern_length)
        .Tracks(static_cast<uint8_t>(song.track))
        .Flags(song.flags)
        .Lock(song.track, song.lock_flags)
        .Order({0})
        .Instrument(1, song.instrument)
        .Cell(0, song.track, 0, {0, 1});
    for (std::size_t r = 0; r < song.rows.size(); ++r) b.Cell(0, song.track, static_cast<int>(r + 1), song.rows[r]);
    return b;
}

// The player is built around the recorder, so rec_ has to be constructed before player_.
TEffectRun::TEffectRun(const TEffectSong& song) : player_(NewPlayer(rec_)), track_(song.track) {
    if (StartSong(*player_, BuildEffectSong(song).Build()) != 0) throw std::runtime_error("song does not load");
    // Row 0 comes on call max(speed, 1); row 1 a row's ticks later.
    const int ticks_before_row1 = 2 * (song.speed > 1 ? song.speed : 1) - 1;
    // Stops so that the next tick plays row 1. At speed 1 that is one tick; at speed 4 it is
    // seven, with row 0 on the fourth and row 1 due on the eighth.
    for (int t = 0; t < ticks_before_row1; ++t) player_->PlayerTick();
    rec_.Clear();
}

std::vector<TRegWrite> TEffectRun::Run(int ticks) {
    rec_.Clear();
    for (int t = 0; t < ticks; ++t) player_->PlayerTick();
    return rec_.writes();
}

// Clearing before each tick gives every entry only its own tick's writes, where Run returns those
// of all its ticks together.
TTrace TEffectRun::Trace(TProbe probe, int ticks) {
    TTrace trace;
    for (int t = 0; t < ticks; ++t) {
        rec_.Clear();
        player_->PlayerTick();
        trace.push_back(Show(probe));
    }
    return trace;
}

std::vector<int> TEffectRun::Show(TProbe probe) const {
    const a2::TPlayer& p = *player_;
    std::vector<int> shown;
    const std::vector<TRegWrite>& writes = rec_.writes();
    switch (probe) {
        case TProbe::kFrequency: {
            const uint16_t a0 = static_cast<uint16_t>(0xA0 + p.channel_regs[track_]);
            const uint16_t b0 = static_cast<uint16_t>(0xB0 + p.channel_regs[track_]);
            for (std::size_t k = 0; k < writes.size(); ++k) {
                // A low byte directly followed by its high byte is one frequency: 0xAE then 0x1E
                // shows as 0x1EAE. The extra step keeps the second write from being counted again.
                if (writes[k].reg == a0 && k + 1 < writes.size() && writes[k + 1].reg == b0) {
                    shown.push_back(writes[k].value | writes[k + 1].value << 8);
                    ++k;
                } else if (writes[k].reg == b0) {
                    // A lone high byte is marked with a bit above 16, so it cannot be mistaken for
                    // a pair.
                    shown.push_back(writes[k].value == 0 ? kKeyDrop : 0x10000 | writes[k].value);
                }
            }
            break;
        }
        case TProbe::kCarrier:
        case TProbe::kModulator: {
            const uint16_t reg = static_cast<uint16_t>(
                0x40 + (probe == TProbe::kCarrier ? p.carrier_regs[track_] : p.modulator_regs[track_]));
            for (const TRegWrite& w : writes) {
                if (w.reg == reg) shown.push_back(w.value);
            }
            break;
        }
        case TProbe::kGlobalVolume:
            // Read from the player, so it appears even on ticks without writes.
            shown.push_back(p.global_volume);
            break;
    }
    return shown;
}

}  // namespace a2test
