// Row-time sub-commands of efExtended, efExtended2 and efExtended3: the
// high nibble of the parameter chooses, the low nibble is the value.
#include "A2replay/effects/effect_codes.h"
#include "A2replay/opl/arithmetic.h"
#include "A2replay/song/bounds.h"
#include "A2replay/song/player.h"

namespace a2 {

namespace {

// efExtended 0xF6 and 0xF7: the volume slides move the modulator (0xF6) or
// the carrier (0xF7), or both when the other column holds the other one.
constexpr uint8_t kSlideModulator = 0xF6;
constexpr uint8_t kSlideCarrier = 0xF7;

bool Holds(uint8_t code, uint8_t p, uint8_t extended_p) { return code == efExtended && p == extended_p; }

}  // namespace

// efExtended: depth bits, single operator settings, panning, pattern loops,
// the macros' key-off mode, locks and volume-slide type; nothing keeps running.
void TPlayer::ExtendedEffect(int column, int ch, uint8_t p, uint8_t other_code, uint8_t other_p) {
    const uint8_t x = p >> 4;
    const uint8_t y = p & 15;
    TChannelState& c = channels[ch];
    TFmParams& fm = c.fm_params;
    switch (x) {
        // The depth bits start from the song's value each time, so one of
        // them undoes an earlier change of the other.
        case 0x0:
            if (y == 0) OplOut(0xBD, depth_rhythm_value & 0x7F);
            if (y == 1) OplOut(0xBD, depth_rhythm_value | 0x80);
            break;
        case 0x1:
            if (y == 0) OplOut(0xBD, depth_rhythm_value & 0xBF);
            if (y == 1) OplOut(0xBD, depth_rhythm_value | 0x40);
            break;
        case 0x2:
            fm.mod_attack = y;
            WriteModulatorEnvelope(ch);
            break;
        case 0x3:
            fm.mod_decay = y;
            WriteModulatorEnvelope(ch);
            break;
        case 0x4:
            fm.mod_sustain = y;
            WriteModulatorEnvelope(ch);
            break;
        case 0x5:
            fm.mod_release = y;
            WriteModulatorEnvelope(ch);
            break;
        case 0x6:
            fm.car_attack = y;
            WriteCarrierEnvelope(ch);
            break;
        case 0x7:
            fm.car_decay = y;
            WriteCarrierEnvelope(ch);
            break;
        case 0x8:
            fm.car_sustain = y;
            WriteCarrierEnvelope(ch);
            break;
        case 0x9:
            fm.car_release = y;
            WriteCarrierEnvelope(ch);
            break;
        case 0xA:
            fm.feedback = FmFieldValue(y);
            WriteVoiceSettings(ch);
            break;
        case 0xB:
            c.panning = y;
            WriteVoiceSettings(ch);
            break;

        // Pattern loop on this track: y = 0 marks the first row; otherwise
        // the row repeats back to it y times. 0xD re-arms itself once spent,
        // so that it loops again inside an outer loop.
        case 0xC:
        case 0xD: {
            if (y == 0) {
                c.loop_start_row = current_row;
                break;
            }
            if (c.loop_start_row == 0xFF) break;
            uint8_t& counter = c.loop_counter[current_row];
            if (counter == 0xFF) counter = y;
            if (counter != 0) {
                pattern_break = 1;
                jump_target = TJumpTarget{TJumpKind::PatternLoop, static_cast<uint8_t>(ch)};
            } else if (x == 0xD) {
                counter = 0xFF;
            }
            break;
        }
        case 0xE:
            c.macro_keyoff_loop = y != 0 ? 1 : 0;
            break;
        case 0xF:
            switch (y) {
                case 0x0:
                    ResetChannel(ch);
                    break;
                case 0x1:
                    ApplyInstrumentVolume(ch);
                    break;
                case 0x2:
                    c.volume_lock = 1;
                    break;
                case 0x3:
                    c.volume_lock = 0;
                    break;
                case 0x4:
                    c.peak_lock = 1;
                    break;
                case 0x5:
                    c.peak_lock = 0;
                    break;
                // Column 1 has already made the pair of 0xF6 and 0xF7 into
                // type 3; the second column then leaves it so.
                case 0x6:
                    if (column == 1 && Holds(other_code, other_p, kSlideCarrier)) break;
                    c.volslide_type = Holds(other_code, other_p, kSlideCarrier) ? 3 : 2;
                    break;
                case 0x7:
                    if (column == 1 && Holds(other_code, other_p, kSlideModulator)) break;
                    c.volslide_type = Holds(other_code, other_p, kSlideModulator) ? 3 : 1;
                    break;
                case 0x8:
                    c.volslide_type = 0;
                    break;
                case 0x9:
                    c.pan_lock = 1;
                    break;
                case 0xA:
                    c.pan_lock = 0;
                    break;
                case 0xB:
                    // The stored frequency again, and the macros' base with it.
                    SetFrequency(ch, c.freq_table);
                    break;
                case 0xC:
                    SetVolume(c.fm_volume & 0xFF, c.fm_volume >> 8, ch);
                    break;
                // 0xFD, 0xFE and 0xFF are markers read by the other column
                // and by the note output.
                default:
                    break;
            }
            break;
        default:
            break;
    }
}

// efExtended2: pattern delays, note delay and cut, row fine-tune, and the
// running codes of the global, fine and extra-fine slides.
void TPlayer::Extended2Effect(int column, int ch, uint8_t p) {
    const uint8_t x = p >> 4;
    const uint8_t y = p & 15;
    TChannelState& c = channels[ch];
    uint16_t& running = c.columns[column].effect_table;
    switch (x) {
        case 0x0:  // pattern delay in ticks
            pattern_delay = 1;
            pattern_delay_ticks = y;
            break;
        case 0x1:  // pattern delay in rows
            pattern_delay = 1;
            pattern_delay_ticks = speed * y;
            break;
        // Note delay and note cut count in the channel's shared counters;
        // the running code only tells the per-tick pass to count them.
        case 0x2:
            running = MakeWord(efNoteDelay, 0);
            c.note_delay = y;
            break;
        case 0x3:
            running = MakeWord(efNoteCut, 0);
            c.note_cut = y;
            break;
        case 0x4:
            c.row_fine_tune = static_cast<int8_t>(c.row_fine_tune + y);
            break;
        case 0x5:
            c.row_fine_tune = static_cast<int8_t>(c.row_fine_tune - y);
            break;
        // 0x6 to 0xF: the global and extra-fine slides, running codes 0xBA to 0xC3.
        default:
            running = MakeWord(static_cast<uint8_t>(0xB4 + x), y);
            break;
    }
}

// Sets one operator or channel setting to the value in the low nibble and
// rewrites the voice registers; sub-commands 0xD to 0xF do nothing.
void TPlayer::Extended3Effect(int ch, uint8_t p) {
    const uint8_t x = p >> 4;
    const uint8_t y = FmFieldValue(p & 15);
    TFmParams& fm = channels[ch].fm_params;
    switch (x) {
        case 0x0: fm.connection = y; break;
        case 0x1: fm.mod_multiple = y; break;
        case 0x2: fm.mod_ksl = y; break;
        case 0x3: fm.mod_tremolo = y; break;
        case 0x4: fm.mod_vibrato = y; break;
        case 0x5: fm.mod_ksr = y; break;
        case 0x6: fm.mod_sustain_keep = y; break;
        case 0x7: fm.car_multiple = y; break;
        case 0x8: fm.car_ksl = y; break;
        case 0x9: fm.car_tremolo = y; break;
        case 0xA: fm.car_vibrato = y; break;
        case 0xB: fm.car_ksr = y; break;
        case 0xC: fm.car_sustain_keep = y; break;
        default: return;
    }
    WriteVoiceSettings(ch);
}

}  // namespace a2
