// Instrument macros: the FM-register macro and the arpeggio and vibrato
// tables of each channel, started with a note and stepped per macro tick.
#include "A2replay/song/bounds.h"
#include "A2replay/song/player.h"

namespace a2 {

void TPlayer::StartMacros(int ch, uint8_t note, uint8_t i, uint16_t f) {
    TChannelMacro& m = channels[ch].macro_table;
    const TFmMacroTable& fm_table = FmMacroTableOrEmpty(song, i);
    m.fm_pos = 0;
    m.arp_pos = 0;
    m.vib_pos = 0;
    m.fm_duration = 0;
    m.fm_table = i;
    m.arp_count = 1;
    m.vib_count = 1;
    m.arp_table = fm_table.arpeggio_table;
    m.vib_table = fm_table.vibrato_table;
    m.note = note;
    m.base_freq = f;
    m.vib_delay = ArpVibTableOrEmpty(song, m.vib_table).vibrato.delay;
}

// Advances the three macros of every channel by one macro tick.
void TPlayer::MacroTick() {}

}  // namespace a2
