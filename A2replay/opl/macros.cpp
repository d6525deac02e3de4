// Instrument macros: the FM-register macro and the arpeggio and vibrato
// tables of each channel, started with a note and stepped per macro tick.
#include <array>

#include "A2replay/opl/arithmetic.h"
#include "A2replay/song/bounds.h"
#include "A2replay/song/player.h"
#include "A2replay/song/song_lookups.h"

namespace a2 {

namespace {

constexpr uint16_t kKeyOn = 0x2000;
constexpr uint8_t kRetrigger = 0x80;  // bit 7 of a row's reg_c0

// Columns of an FM-register macro row that are not plain fm_params fields.
constexpr int kModulatorVolumeColumn = 5;
constexpr int kCarrierVolumeColumn = 17;
constexpr int kFreqSlideColumn = 26;
constexpr int kPanningColumn = 27;

// Where a column's fm_params field sits in a macro row: byte, shift, mask.
struct TFmColumn {
    uint8_t column;
    uint8_t TFmParams::*field;
    uint8_t row_byte;
    uint8_t shift;
    uint8_t mask;
};

// The fm_params fields a macro row sets, in column order.
constexpr std::array<TFmColumn, 24> fm_columns = {{
    {0, &TFmParams::mod_attack, 4, 4, 15},
    {1, &TFmParams::mod_decay, 4, 0, 15},
    {2, &TFmParams::mod_sustain, 6, 4, 15},
    {3, &TFmParams::mod_release, 6, 0, 15},
    {4, &TFmParams::mod_wave, 8, 0, 7},
    {6, &TFmParams::mod_ksl, 2, 6, 3},
    {7, &TFmParams::mod_multiple, 0, 0, 15},
    {8, &TFmParams::mod_tremolo, 0, 7, 1},
    {9, &TFmParams::mod_vibrato, 0, 6, 1},
    {10, &TFmParams::mod_ksr, 0, 4, 1},
    {11, &TFmParams::mod_sustain_keep, 0, 5, 1},
    {12, &TFmParams::car_attack, 5, 4, 15},
    {13, &TFmParams::car_decay, 5, 0, 15},
    {14, &TFmParams::car_sustain, 7, 4, 15},
    {15, &TFmParams::car_release, 7, 0, 15},
    {16, &TFmParams::car_wave, 9, 0, 7},
    {18, &TFmParams::car_ksl, 3, 6, 3},
    {19, &TFmParams::car_multiple, 1, 0, 15},
    {20, &TFmParams::car_tremolo, 1, 7, 1},
    {21, &TFmParams::car_vibrato, 1, 6, 1},
    {22, &TFmParams::car_ksr, 1, 4, 1},
    {23, &TFmParams::car_sustain_keep, 1, 5, 1},
    {24, &TFmParams::connection, 10, 0, 1},
    {25, &TFmParams::feedback, 10, 1, 7},
}};

// The head fields that decide how a macro walks: rows or steps in use, the
// loop and the first position of the release part.
struct TMacroWalk {
    uint8_t length;
    uint8_t loop_start;
    uint8_t loop_length;
    uint8_t keyoff_pos;
};

// Position of a macro one macro tick on. `end` is where a macro goes when it
// runs out (4095 when it waits for a key-off to resume, 65535 otherwise).
uint16_t WalkMacro(uint16_t pos, const TMacroWalk& walk, uint16_t end, bool key_on) {
    const int loop_end = walk.loop_start + walk.loop_length - 1;
    if (pos > walk.length) {
        pos = end;
    } else if (walk.loop_start != 0 && walk.loop_length != 0 && pos == loop_end) {
        pos = walk.loop_start;
    } else if (pos < walk.length) {
        ++pos;
    } else {
        pos = end;
    }
    if (walk.keyoff_pos != 0) {
        // While the key is held the release part is not entered; a key-off
        // jumps to it from anywhere before it and from a halt.
        if (key_on) {
            if (pos >= walk.keyoff_pos) pos = kMacroHalted;
        } else if (pos < walk.keyoff_pos || pos == kMacroHalted) {
            pos = walk.keyoff_pos;
        }
    }
    return pos;
}

// True for a position that names a row or step. Otherwise a position is 0
// (not started), the halt or the end, none of which applies anything.
bool IsPlayingPosition(uint16_t pos) { return pos >= 1 && pos <= kMacroRows; }

// Where the channel's macros go when they run out.
uint16_t MacroEnd(const TChannelState& c) { return c.macro_keyoff_loop ? kMacroHalted : kMacroFinished; }

// True while the channel's key is on, as last sent.
bool KeyIsOn(const TChannelState& c) { return (c.freq_table & kKeyOn) != 0; }

// Applies FM-register macro row `r` of the channel's instrument: the enabled
// columns into fm_params, panning and levels, then the operator registers,
// the retrigger and the frequency slide.
void ApplyFmRow(TPlayer& p, int ch, const TFmMacroRow& r) {
    TChannelState& c = p.channels[ch];
    const uint8_t instrument = c.macro_table.fm_table;
    const auto enabled = [&](int column) { return !IsColumnDisabled(p.song, instrument, column); };
    const auto* row_bytes = reinterpret_cast<const uint8_t*>(&r);

    for (const TFmColumn& k : fm_columns) {
        if (enabled(k.column)) c.fm_params.*k.field = (row_bytes[k.row_byte] >> k.shift) & k.mask;
    }
    if (enabled(kPanningColumn) && c.pan_lock == 0) c.panning = r.panning;
    // The row's level columns are volumes, 63 loudest.
    if (enabled(kModulatorVolumeColumn)) p.SetVolume(static_cast<uint8_t>(63 - (r.mod_reg40 & 63)), 255, ch);
    if (enabled(kCarrierVolumeColumn)) p.SetVolume(255, static_cast<uint8_t>(63 - (r.car_reg40 & 63)), ch);

    p.WriteModulatorEnvelope(ch);
    p.WriteCarrierEnvelope(ch);
    p.WriteVoiceSettings(ch);

    // Strikes the current note again without restarting the macros; a
    // keyed-off note only has its frequency sent again.
    if (r.reg_c0 & kRetrigger) p.NoteOn(c.event_table.note, c.event_table.instrument, ch, false);

    const int slide = r.FreqSlide();
    if (enabled(kFreqSlideColumn) && slide != 0) {
        if (slide > 0) {
            p.SlideFrequencyUp(ch, static_cast<uint16_t>(slide), NoteFrequency(97));
        } else {
            p.SlideFrequencyDown(ch, static_cast<uint16_t>(-slide), NoteFrequency(0));
        }
    }
}

// One macro tick of the channel's FM-register macro.
void FmMacroTick(TPlayer& p, int ch) {
    TChannelState& c = p.channels[ch];
    TChannelMacro& m = c.macro_table;
    if (m.fm_table == 0 || p.speed == 0) return;
    if (m.fm_duration > 1) {
        --m.fm_duration;
        return;
    }
    const TFmMacroTable& table = FmMacroTable(p.song, m.fm_table);
    m.fm_pos = WalkMacro(m.fm_pos, {table.length, table.loop_start, table.loop_length, table.keyoff_pos},
                         MacroEnd(c), KeyIsOn(c));
    if (!IsPlayingPosition(m.fm_pos)) return;
    const TFmMacroRow& row = table.rows[m.fm_pos - 1];
    m.fm_duration = row.duration;
    // A row of duration 0 is passed over; the next tick steps on again.
    if (m.fm_duration == 0) return;
    ApplyFmRow(p, ch, row);
}

// One macro tick of the channel's arpeggio table.
void ArpeggioMacroTick(TPlayer& p, int ch) {
    TChannelState& c = p.channels[ch];
    TChannelMacro& m = c.macro_table;
    if (m.arp_table == 0) return;
    const TArpeggioTable& arp = ArpVibTable(p.song, m.arp_table).arpeggio;
    if (arp.speed == 0) return;
    if (m.arp_count != arp.speed) {
        ++m.arp_count;
        return;
    }
    m.arp_count = 1;
    m.arp_pos = WalkMacro(m.arp_pos, {arp.length, arp.loop_start, arp.loop_length, arp.keyoff_pos}, MacroEnd(c),
                          KeyIsOn(c));
    if (!IsPlayingPosition(m.arp_pos)) return;

    const uint8_t v = arp.data[m.arp_pos - 1];
    const auto fine_tune = static_cast<int8_t>(p.InstrumentByte(c.event_table.instrument, 12));
    uint8_t index;
    if (v == 0) {
        index = static_cast<uint8_t>(m.note - 1);
    } else if (v <= 96) {
        // Raised notes stop at the top note, 97.
        index = static_cast<uint8_t>(MinWord(static_cast<uint16_t>(m.note + v), 97) - 1);
    } else if (v >= 128 && v <= 225) {
        index = static_cast<uint8_t>(v - 129);
    } else {
        return;
    }
    p.SetFrequency(ch, static_cast<uint16_t>(NoteFrequency(index) + fine_tune));
}

// One macro tick of the channel's vibrato table.
void VibratoMacroTick(TPlayer& p, int ch) {
    TChannelState& c = p.channels[ch];
    TChannelMacro& m = c.macro_table;
    if (m.vib_table == 0) return;
    const TVibratoTable& vib = ArpVibTable(p.song, m.vib_table).vibrato;
    if (vib.speed == 0) return;
    if (m.vib_count != vib.speed) {
        ++m.vib_count;
        return;
    }
    // The counter stays at the speed, so the delay counts macro ticks.
    if (m.vib_delay != 0) {
        --m.vib_delay;
        return;
    }
    m.vib_count = 1;
    m.vib_pos = WalkMacro(m.vib_pos, {vib.length, vib.loop_start, vib.loop_length, vib.keyoff_pos}, MacroEnd(c),
                          KeyIsOn(c));
    if (!IsPlayingPosition(m.vib_pos)) return;

    const int v = vib.data[m.vib_pos - 1];
    if (v > 0) {
        p.MacroSlideUp(ch, static_cast<uint16_t>(v));
    } else if (v < 0) {
        p.MacroSlideDown(ch, static_cast<uint16_t>(-v));
    } else {
        p.SetFrequencyRegs(ch, m.base_freq);
    }
}

}  // namespace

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

// Advances the three macros of every channel by one macro tick: the
// FM-register macro, then the arpeggio, then the vibrato.
void TPlayer::MacroTick() {
    for (int ch = 1; ch <= kChannels; ++ch) {
        FmMacroTick(*this, ch);
        ArpeggioMacroTick(*this, ch);
        VibratoMacroTick(*this, ch);
    }
}

// Sends the vibrato's frequency `step` above the macro base frequency, at
// most the top note's word; the base itself stays.
void TPlayer::MacroSlideUp(int ch, uint16_t step) {
    const uint16_t top = NoteFrequency(97);
    uint16_t f = FrequencyUp(channels[ch].macro_table.base_freq & 0x1FFF, step);
    if (f > top) f = top;
    SetFrequencyRegs(ch, f);
}

// Sends the vibrato's frequency `step` below the macro base frequency, at
// least the lowest note's word; the base itself stays.
void TPlayer::MacroSlideDown(int ch, uint16_t step) {
    const uint16_t bottom = NoteFrequency(0);
    uint16_t f = FrequencyDown(channels[ch].macro_table.base_freq & 0x1FFF, step);
    if (f < bottom) f = bottom;
    SetFrequencyRegs(ch, f);
}

}  // namespace a2
