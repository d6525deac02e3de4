// The engine's answers where song data can point past the end of a table.
// Each is one named place, so that every access stays inside its table and
// register values stay the sums the player's rules give.
#pragma once

#include <cstdint>

#include "A2replay/song/song_data.h"

namespace a2 {

inline constexpr TInstrument kNoInstrument{};
inline constexpr TFmMacroTable kNoFmMacroTable{};
inline constexpr TArpVibTable kNoArpVibTable{};

// Instrument 0 (a channel with no instrument since its last reset) reads as
// an all-zero instrument: no fine-tune, FM connection, levels 0.
inline const TInstrument& InstrumentOrEmpty(const TSongData& song, uint8_t i) {
    return i == 0 ? kNoInstrument : song.instruments[i - 1];
}

// FM-register macro table 0 reads as an empty table, so notes struck with
// instrument 0 start no arpeggio or vibrato table.
inline const TFmMacroTable& FmMacroTableOrEmpty(const TSongData& song, uint8_t i) {
    return i == 0 ? kNoFmMacroTable : song.fm_macro_tables[i - 1];
}

// Arpeggio/vibrato table 0 (a swap to table 0, or no table) reads as an empty
// table: length 0 and vibrato delay 0.
inline const TArpVibTable& ArpVibTableOrEmpty(const TSongData& song, uint8_t t) {
    return t == 0 ? kNoArpVibTable : song.arpvib_tables[t - 1];
}

// Panning values above 2 have no output bits of their own: they sound centred.
inline uint8_t PanningIndex(uint8_t panning) { return panning <= 2 ? panning : 0; }

// A position jump past 127 continues at position p - 128, as an order entry
// of 0x80 + n continues at n.
inline uint8_t JumpOrder(uint8_t p) { return p & 0x7F; }

// A volume parameter above 63 plays at the loudest, 63: its level 63 - p
// would leave the operators' 0..63 range (64 would even read as "unchanged").
inline uint8_t VolumeParameterLevel(uint8_t p) { return static_cast<uint8_t>(63 - (p > 63 ? 63 : p)); }

// efSetGlobalVolume above 63 sets the full global volume 63, the most the
// slides and the level sums take.
inline uint8_t GlobalVolumeParameter(uint8_t p) { return p > 63 ? 63 : p; }

// efExtended 0xA and efExtended3 store their 4-bit value as given, also into
// narrower fields: the register sums then carry into the neighbouring bits,
// and the chip's data port keeps the low byte.
inline uint8_t FmFieldValue(uint8_t y) { return y; }

// A slide step that pushes the F-number out of its field (a step larger
// than the F-number, or a sum past 1367) leaves a word whose block bits took
// the spill; it is compared whole with the limit and sent as it is, and
// SetFrequencyRegs keeps its low 13 bits.
inline uint16_t SlideUpWord(uint16_t w, uint16_t limit) { return limit < w ? limit : w; }
inline uint16_t SlideDownWord(uint16_t w, uint16_t limit) { return limit > w ? limit : w; }

// A pattern_length above 256 plays the 256 rows a pattern holds.
inline int PlayedRows(uint16_t pattern_length) { return pattern_length > kPatternRows ? kPatternRows : pattern_length; }

// A track_count above 20 plays the 20 channels there are.
inline int PlayedTracks(uint8_t track_count) { return track_count > kChannels ? kChannels : track_count; }

}  // namespace a2
