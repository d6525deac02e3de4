// Instruments into a channel's operators, notes on and off, channel reset,
// and the operator registers rebuilt from the decoded settings.
#include <array>

#include "A2replay/effects/effect_codes.h"
#include "A2replay/opl/arithmetic.h"
#include "A2replay/song/bounds.h"
#include "A2replay/song/player.h"

namespace a2 {

namespace {

// Output enables of register 0xC0 for panning centre, left and right.
constexpr std::array<uint8_t, 3> panning_bits = {0x30, 0x10, 0x20};

// Bit 5 of the high byte that goes to 0xB0. SetFrequencyRegs takes bits 13-15 from the stored
// freq_table and not from the word it is given, so the key state changes only by changing
// freq_table before a frequency write.
constexpr uint16_t kKeyOn = 0x2000;
// Set beside the note number, which stays readable in the low seven bits. A marked note is above
// 97, so StrikeNote does not key it on again.
constexpr uint8_t kKeyedOff = 0x80;

uint8_t PanningBits(uint8_t panning) { return panning_bits[PanningIndex(panning)]; }

bool HoldsKeepMacrosMarker(const TPatternEvent& e) {
    return IsKeepMacrosMarker(e.effect1, e.param1) || IsKeepMacrosMarker(e.effect2, e.param2);
}

// Restrike writes 0 to 0xB0 first, so a held key goes off and on and its envelopes start over;
// Legato leaves a held key down and changes only its pitch.
enum class TKeying { Restrike, Legato };

}  // namespace

void TPlayer::KeyOff(int ch) {
    TChannelState& c = channels[ch];
    c.freq_table &= static_cast<uint16_t>(~kKeyOn);
    SetFrequency(ch, c.freq_table);
    c.event_table.note |= kKeyedOff;
}

void TPlayer::ResetChannel(int ch) {
    TChannelState& c = channels[ch];
    OplOut(0x40 + modulator_regs[ch], 63);
    OplOut(0x40 + carrier_regs[ch], 63);
    TFmParams& fm = c.fm_params;
    fm.car_attack = fm.car_decay = fm.car_sustain = fm.car_release = fm.car_wave = 0;
    fm.mod_attack = fm.mod_decay = fm.mod_sustain = fm.mod_release = fm.mod_wave = 0;
    OplOut(0xB0 + channel_regs[ch], 0);
    // Fastest release and lowest sustain, so the operators fall silent at once.
    OplOut(0x60 + modulator_regs[ch], 0xFF);
    OplOut(0x60 + carrier_regs[ch], 0xFF);
    OplOut(0x80 + modulator_regs[ch], 0xFF);
    OplOut(0x80 + carrier_regs[ch], 0xFF);
    KeyOff(ch);
    c.event_table.instrument = 0;
    // Makes the next LoadInstrument do a full load whatever instrument number it is given.
    c.channel_reset = 1;
}

void TPlayer::LoadInstrument(uint8_t i, int ch) {
    TChannelState& c = channels[ch];
    TFmParams& fm = c.fm_params;
    // The same instrument on a channel that was not reset skips the register writes and the macro
    // start; only the key scale bits and, without a volume lock, the volume are renewed below.
    if (i != c.event_table.instrument || c.channel_reset) {
        const uint16_t mod = modulator_regs[ch];
        const uint16_t car = carrier_regs[ch];
        // Full attenuation keeps the half-changed voice quiet while its other registers are
        // written.
        OplOut(0x40 + mod, 63);
        OplOut(0x40 + car, 63);
        c.panning = c.pan_lock == 0 ? InstrumentByte(i, 11) : song.lock_flags[ch - 1] & 3;

        const uint8_t b0 = InstrumentByte(i, 0), b1 = InstrumentByte(i, 1);
        const uint8_t b2 = InstrumentByte(i, 2), b3 = InstrumentByte(i, 3);
        const uint8_t b4 = InstrumentByte(i, 4), b5 = InstrumentByte(i, 5);
        const uint8_t b6 = InstrumentByte(i, 6), b7 = InstrumentByte(i, 7);
        const uint8_t b8 = InstrumentByte(i, 8), b9 = InstrumentByte(i, 9);
        const uint8_t b10 = InstrumentByte(i, 10);
        OplOut(0x20 + mod, b0);
        OplOut(0x20 + car, b1);
        OplOut(0x60 + mod, b4);
        OplOut(0x60 + car, b5);
        OplOut(0x80 + mod, b6);
        OplOut(0x80 + car, b7);
        OplOut(0xE0 + mod, b8);
        OplOut(0xE0 + car, b9);
        OplOut(0xC0 + channel_regs[ch], b10 | PanningBits(c.panning));

        // Keeps the bytes just sent as separate fields, so that a macro can change one and have
        // the Write methods rebuild the register. A b0 of 0x61 gives multiple 1, sustain_keep 1
        // and vibrato 1, the rest 0.
        fm.connection = b10 & 1;
        fm.feedback = (b10 >> 1) & 7;
        fm.mod_multiple = b0 & 15;
        fm.mod_ksr = (b0 >> 4) & 1;
        fm.mod_sustain_keep = (b0 >> 5) & 1;
        fm.mod_vibrato = (b0 >> 6) & 1;
        fm.mod_tremolo = b0 >> 7;
        fm.car_multiple = b1 & 15;
        fm.car_ksr = (b1 >> 4) & 1;
        fm.car_sustain_keep = (b1 >> 5) & 1;
        fm.car_vibrato = (b1 >> 6) & 1;
        fm.car_tremolo = b1 >> 7;
        fm.mod_ksl = b2 >> 6;
        fm.car_ksl = b3 >> 6;
        fm.mod_attack = b4 >> 4;
        fm.mod_decay = b4 & 15;
        fm.car_attack = b5 >> 4;
        fm.car_decay = b5 & 15;
        fm.mod_sustain = b6 >> 4;
        fm.mod_release = b6 & 15;
        fm.car_sustain = b7 >> 4;
        fm.car_release = b7 & 15;
        fm.mod_wave = b8 & 7;
        fm.car_wave = b9 & 7;

        if (c.channel_reset == 0) {
            c.macro_keyoff_loop = 0;
        } else {
            c.channel_instrument = i;
            ApplyInstrumentVolume(ch);
            c.channel_reset = 0;
        }
        // Drops the key-off mark: 177 (0x80 + 49) starts the macros with note 49. A number outside
        // 1..97 becomes 0.
        const uint8_t n = c.event_table.note & 0x7F;
        StartMacros(ch, (n >= 1 && n <= 97) ? n : 0, i, c.freq_table);
    }
    // Modulator in the low byte, carrier in the high byte, each already at bits 6-7: levels 2 and
    // 1 give 128 + 64 * 256 = 16512.
    c.ksl_bits = MakeWord(static_cast<uint8_t>(fm.mod_ksl * 64), static_cast<uint8_t>(fm.car_ksl * 64));
    c.channel_instrument = i;
    // Read before it is overwritten: a volume lock holds only while the instrument stays the same.
    const uint8_t old = c.event_table.instrument;
    c.event_table.instrument = i;
    if (c.volume_lock == 0 || old != i) ApplyInstrumentVolume(ch);
}

void TPlayer::WriteModulatorEnvelope(int ch) {
    // Sums are not masked: a field wider than its bits spills into its
    // neighbours, as the effects that store such values expect.
    const TFmParams& fm = channels[ch].fm_params;
    // With attack 1 and decay 20 the sum is 36 (0x24), which the chip takes as attack 2, decay 4.
    OplOut(0x60 + modulator_regs[ch], fm.mod_attack * 16 + fm.mod_decay);
    OplOut(0x80 + modulator_regs[ch], fm.mod_sustain * 16 + fm.mod_release);
    OplOut(0xE0 + modulator_regs[ch], fm.mod_wave);
}

void TPlayer::WriteCarrierEnvelope(int ch) {
    const TFmParams& fm = channels[ch].fm_params;
    OplOut(0x60 + carrier_regs[ch], fm.car_attack * 16 + fm.car_decay);
    OplOut(0x80 + carrier_regs[ch], fm.car_sustain * 16 + fm.car_release);
    OplOut(0xE0 + carrier_regs[ch], fm.car_wave);
}

void TPlayer::WriteVoiceSettings(int ch) {
    TChannelState& c = channels[ch];
    const TFmParams& fm = c.fm_params;
    OplOut(0x20 + modulator_regs[ch], static_cast<uint16_t>(fm.mod_multiple + fm.mod_ksr * 16 + fm.mod_sustain_keep * 32 +
                                                            fm.mod_vibrato * 64 + fm.mod_tremolo * 128));
    OplOut(0x20 + carrier_regs[ch], static_cast<uint16_t>(fm.car_multiple + fm.car_ksr * 16 + fm.car_sustain_keep * 32 +
                                                          fm.car_vibrato * 64 + fm.car_tremolo * 128));
    OplOut(0xC0 + channel_regs[ch], static_cast<uint16_t>((fm.connection + fm.feedback * 2) | PanningBits(c.panning)));
    c.ksl_bits = MakeWord(static_cast<uint8_t>(fm.mod_ksl * 64), static_cast<uint8_t>(fm.car_ksl * 64));
    SetVolume(c.fm_volume & 0xFF, c.fm_volume >> 8, ch);
}

namespace {

// Sounds `note` on `ch`; a restrike shows the chip the key going off first.
void StrikeNote(TPlayer& p, uint8_t note, uint8_t i, int ch, bool restart, TKeying keying) {
    TChannelState& c = p.channels[ch];
    // Note 0 with a fine tune goes on, to shift the frequency already sounding.
    if (note == 0 && c.row_fine_tune == 0) return;
    uint16_t f;
    if (note >= 1 && note <= 97) {
        // Notes count from 1, semitones from 0: note 49 is index 48, 4 * 1024 + 342 = 4438, and a
        // fine tune byte of 0xFD (-3) makes it 4435.
        f = static_cast<uint16_t>(NoteFrequency(static_cast<uint8_t>(note - 1)) +
                                  static_cast<int8_t>(p.InstrumentByte(i, 12)));
        if (keying == TKeying::Restrike) p.OplOut(0xB0 + p.channel_regs[ch], 0);
        c.freq_table |= kKeyOn;
    } else {
        // Note 0 or a keyed-off note: pitch and key state stay as stored.
        f = c.freq_table;
    }
    f = static_cast<uint16_t>(f + c.row_fine_tune);
    p.SetFrequency(ch, f);
    if (note == 0) return;
    c.event_table.note = note;
    // A macro row's retrigger passes false; restarting here would send the macro back to its start
    // from within its own row.
    if (!restart) return;
    if (HoldsKeepMacrosMarker(c.event_table)) {
        // The macros run on from where they are; only the note that arpeggio steps add to changes,
        // as SetFrequency has already moved the vibrato's base.
        c.macro_table.note = note;
    } else {
        p.StartMacros(ch, note, i, f);
    }
}

}  // namespace

void TPlayer::NoteOn(uint8_t note, uint8_t i, int ch, bool restart) {
    StrikeNote(*this, note, i, ch, restart, TKeying::Restrike);
}

void TPlayer::NoteOnLegato(uint8_t note, uint8_t i, int ch, bool restart) {
    StrikeNote(*this, note, i, ch, restart, TKeying::Legato);
}

}  // namespace a2
