// Lookups into the song record and the pattern memory by the song's own
// numbering: instruments and tables 1..255, tracks 1..20, rows 0..255, order
// positions 0..127. Callers test a table or instrument number for 0 (none)
// before they look it up; the instrument byte lookup of the player
// (TPlayer::InstrumentByte) is where instrument 0 is dealt with.
#pragma once

#include <cstdint>

#include "A2replay/song/song_data.h"

namespace a2 {

constexpr uint8_t kJumpMarker = 0x80;  // order entries from here on jump to entry - 0x80

// Instrument n (1..255).
inline const TInstrument& InstrumentRecord(const TSongData& song, uint8_t n)
{
    return song.instruments[n - 1];
}

// FM-register macro table of instrument n (1..255).
inline const TFmMacroTable& FmMacroTable(const TSongData& song, uint8_t n)
{
    return song.fm_macro_tables[n - 1];
}

// Arpeggio/vibrato table n (1..255).
inline const TArpVibTable& ArpVibTable(const TSongData& song, uint8_t n)
{
    return song.arpvib_tables[n - 1];
}

// True when instrument n (1..255) has FM-register macro column `column` (0..27) switched off.
inline bool IsColumnDisabled(const TSongData& song, uint8_t n, int column)
{
    return song.disabled_fm_columns[n - 1][column] != 0;
}

// Entry i (0..127) of the order list: a pattern number or a jump marker.
inline uint8_t OrderEntry(const TSongData& song, int i)
{
    return song.order_list[i];
}

inline bool IsJumpMarker(uint8_t entry)
{
    return entry >= kJumpMarker;
}

// Order position a jump marker continues at (0..127).
inline uint8_t JumpMarkerTarget(uint8_t entry)
{
    return static_cast<uint8_t>(entry - kJumpMarker);
}

// The cell of track t (1..20) at row r of pattern p (0..127).
inline const TPatternEvent& PatternCell(const TPatternData& patterns, uint8_t p, int t, uint8_t r)
{
    return patterns.patterns[p].cells[t - 1][r];
}

inline TPatternEvent& PatternCell(TPatternData& patterns, uint8_t p, int t, uint8_t r)
{
    return patterns.patterns[p].cells[t - 1][r];
}

}  // namespace a2
