// Row-time set-up of an effect column: decodes the column's code and
// parameter into the running word and the channel's effect state.
#include <initializer_list>

#include "A2replay/effects/effect_codes.h"
#include "A2replay/opl/arithmetic.h"
#include "A2replay/song/bounds.h"
#include "A2replay/song/player.h"

namespace a2 {

namespace {

uint8_t CodeOf(uint16_t word) { return word & 0xFF; }
uint8_t ParamOf(uint16_t word) { return word >> 8; }

// Running word of `code` with parameter `value`.
uint16_t Running(uint8_t code, uint8_t value) { return MakeWord(code, value); }

// The parameter a code with memory runs with: p itself, or, for p = 0, the
// previous row's parameter when that row ran one of `codes`; 0 when there is
// nothing to remember.
uint8_t Remembered(uint8_t p, uint16_t prev, std::initializer_list<uint8_t> codes) {
    if (p != 0) return p;
    for (const uint8_t code : codes) {
        if (CodeOf(prev) == code) return ParamOf(prev);
    }
    return 0;
}

// True when (note AND 0x7F) is a pitch, 1 to 97; a key-off keeps its pitch.
bool IsValidNote(uint8_t note) {
    const uint8_t n = note & 0x7F;
    return n >= 1 && n <= 97;
}

bool IsMarker(uint8_t code, uint8_t p, uint8_t marker) { return code == efExtended && p == marker; }

}  // namespace

// Sets up one column of the channel's row: code and parameter p, the
// column's previous running word, the row's note and the other column's code.
void TPlayer::SetupEffectColumn(int column, int ch, uint8_t code, uint8_t p, uint16_t prev, uint8_t note,
                                uint8_t other_code, uint8_t other_p) {
    TChannelState& c = channels[ch];
    TColumnState& col = c.columns[column];
    const uint8_t x = p >> 4;
    const uint8_t y = p & 15;
    const uint8_t prev_code = CodeOf(prev);

    switch (code) {
        // A: arpeggio. Its parameter holds the offsets, except for the two
        // with a volume slide, which run on the offsets an earlier arpeggio
        // of the column left.
        case efArpeggio:
        case efArpeggioVolSlide:
        case efArpeggioFineVolSlide:
        case efExtraFineArpeggio: {
            if (code == efArpeggio && p == 0) break;
            if (code == efArpeggio) {
                col.effect_table = Running(efArpeggioRunning, p);
            } else if (code == efExtraFineArpeggio) {
                col.effect_table = Running(efExtraFineArpeggio, p);
            } else if (const uint8_t q = Remembered(p, prev, {efArpeggioVolSlide, efArpeggioFineVolSlide}); q != 0) {
                col.effect_table = Running(code, q);
            }
            TArpeggioState& arpeggio = col.arpeggio_state;
            const bool sets_offsets = code == efArpeggio || code == efExtraFineArpeggio;
            uint8_t base;
            if (IsValidNote(note)) {
                arpeggio.state = 0;
                base = note;
            } else if (note == 0 && IsValidNote(c.event_table.note)) {
                // An arpeggio of this column that ran on the previous row
                // goes on from where it is.
                const bool goes_on = prev_code == efArpeggioVolSlide || prev_code == efArpeggioFineVolSlide ||
                                     prev_code == efExtraFineArpeggio || prev_code == efArpeggioRunning;
                if (!goes_on) arpeggio.state = 0;
                base = c.event_table.note;
            } else {
                col.effect_table = 0;
                break;
            }
            arpeggio.note = base & 0x7F;
            if (sets_offsets) {
                arpeggio.offset1 = x;
                arpeggio.offset2 = y;
            }
            break;
        }

        // B: tone portamento toward the row's note, or on toward the target
        // of the column's portamento of the previous row.
        case efTonePortamento: {
            const uint8_t speed = Remembered(p, prev, {efTonePortamento});
            TPortaTable& porta = col.porta_table;
            if (static_cast<uint8_t>(note - 1) < 97) {
                const auto fine_tune = static_cast<int8_t>(InstrumentByte(c.event_table.instrument, 12));
                col.effect_table = Running(efTonePortamento, speed);
                porta.speed = speed;
                porta.target = static_cast<uint16_t>(NoteFrequency(static_cast<uint8_t>(note - 1)) + fine_tune);
            } else if (prev_code == efTonePortamento) {
                col.effect_table = Running(efTonePortamento, speed);
                porta.speed = speed;
            }
            break;
        }

        // C: vibrato and tremolo always run, with parameter 0 when there is
        // nothing to remember; the position goes on from the previous row.
        case efVibrato:
        case efExtraFineVibrato:
        case efTremolo:
        case efExtraFineTremolo: {
            const bool vibrato = code == efVibrato || code == efExtraFineVibrato;
            const uint8_t q = vibrato ? Remembered(p, prev, {efVibrato, efExtraFineVibrato})
                                      : Remembered(p, prev, {efTremolo, efExtraFineTremolo});
            col.effect_table = Running(code, q);
            TVibratoState& state = vibrato ? col.vibrato_state : col.tremolo_state;
            if (IsMarker(other_code, other_p, vibrato ? kFineVibratoMarker : kFineTremoloMarker)) state.fine = 1;
            state.speed = q >> 4;
            state.depth = q & 15;
            break;
        }

        // D: vibrato with a volume slide. It remembers the parameter byte
        // still in the running word, which an empty row of the column has
        // cleared; speed, depth and position stay as they were.
        case efVibratoVolSlide:
        case efVibratoFineVolSlide: {
            if (p != 0) {
                col.effect_table = Running(code, p);
            } else if ((prev_code == efVibratoVolSlide || prev_code == efVibratoFineVolSlide) &&
                       ParamOf(col.effect_table) != 0) {
                col.effect_table = Running(code, ParamOf(col.effect_table));
            }
            if (IsMarker(other_code, other_p, kFineVibratoMarker)) col.vibrato_state.fine = 1;
            break;
        }

        // E: retriggers keep their count while one follows another.
        case efRetrigNote:
        case efMultiRetrigNote:
            if ((code == efRetrigNote ? p : x) != 0) {
                if (prev_code != efRetrigNote && prev_code != efMultiRetrigNote) col.retrig_count = 1;
                col.effect_table = Running(code, p);
            }
            break;

        // F: a tremor starting anew saves the volume it restores.
        case efTremor:
            if (x != 0 && y != 0) {
                if (prev_code != efTremor) {
                    col.tremor_state.counter = 0;
                    col.tremor_state.saved_volume = c.fm_volume;
                }
                col.effect_table = Running(efTremor, p);
            }
            break;

        // G: volumes, 63 loudest, reach the operators that are heard.
        case efSetVolume: {
            const uint8_t level = VolumeParameterLevel(p);
            if (IsPercussionChannel(ch)) {
                SetVolume(level, 255, ch);
            } else if (InstrumentByte(c.channel_instrument, 10) & 1) {
                SetVolume(level, level, ch);
            } else {
                SetVolume(255, level, ch);
            }
            break;
        }
        case efSetVolumeScaled: {
            const uint8_t level = VolumeParameterLevel(p);
            if (IsPercussionChannel(ch)) {
                SetVolume(level, 255, ch);
            } else {
                SetVolume(ScaleLevel(InstrumentByte(c.channel_instrument, 2) & 0x3F, level), level, ch);
            }
            break;
        }
        case efSetModulatorVolume:
            SetVolume(VolumeParameterLevel(p), 255, ch);
            break;
        case efSetCarrierVolume:
            SetVolume(255, VolumeParameterLevel(p), ch);
            break;
        case efSetGlobalVolume:
            global_volume = GlobalVolumeParameter(p);
            RefreshVolumes();
            break;

        // H: song position.
        case efPositionJump:
            if (NoLoopOnEarlierTracks(ch, current_row)) {
                pattern_break = 1;
                jump_target = TJumpTarget{TJumpKind::PositionJump, p};
            }
            break;
        case efPatternBreak:
            if (NoLoopOnEarlierTracks(ch, current_row)) {
                // Only the first column keeps the row inside the pattern.
                const uint16_t row =
                    column == 0 ? MinWord(p, static_cast<uint16_t>(song.pattern_length - 1)) : p;
                pattern_break = 1;
                jump_target = TJumpTarget{TJumpKind::RowBreak, static_cast<uint8_t>(row)};
            }
            break;
        case efSetTempo:
            SetTempo(p);
            break;
        case efSetSpeed:
            speed = p;
            break;

        // I: a wave nibble of 8 or more leaves its operator alone.
        case efSetWaveform:
            if (x < 8) {
                c.fm_params.car_wave = x;
                WriteCarrierEnvelope(ch);
            }
            if (y < 8) {
                c.fm_params.mod_wave = y;
                WriteModulatorEnvelope(ch);
            }
            break;

        // Plain set; the frequency slides also leave their step for the
        // column's combined slides (0x1B to 0x22).
        case efSlideUp:
        case efSlideDown:
        case efFineSlideUp:
        case efFineSlideDown:
            col.effect_table = Running(code, p);
            col.porta_param = p;
            break;
        case efVolumeSlide:
        case efFineVolumeSlide:
            col.effect_table = Running(code, p);
            break;
        case efPortaVolSlide:
        case efPortaFineVolSlide:
            if (const uint8_t q = Remembered(p, prev, {efPortaVolSlide, efPortaFineVolSlide}); q != 0) {
                col.effect_table = Running(code, q);
            }
            break;
        case efSlideUpVolSlide:
        case efSlideDownVolSlide:
        case efFineSlideUpVolSlide:
        case efFineSlideDownVolSlide:
        case efSlideUpFineVolSlide:
        case efSlideDownFineVolSlide:
        case efFineSlideUpFineVolSlide:
        case efFineSlideDownFineVolSlide:
            if (const uint8_t q = Remembered(p, prev,
                                             {efSlideUpVolSlide, efSlideDownVolSlide, efFineSlideUpVolSlide,
                                              efFineSlideDownVolSlide, efSlideUpFineVolSlide, efSlideDownFineVolSlide,
                                              efFineSlideUpFineVolSlide, efFineSlideDownFineVolSlide});
                q != 0) {
                col.effect_table = Running(code, q);
            }
            break;

        case efExtended:
            ExtendedEffect(column, ch, p, other_code, other_p);
            break;
        case efExtended2:
            Extended2Effect(column, ch, p);
            break;
        case efExtended3:
            Extended3Effect(ch, p);
            break;

        // efSwapArpeggio and efSwapVibrato act after the note is struck;
        // codes above efExtraFineTremolo mean nothing.
        default:
            break;
    }
}

}  // namespace a2
