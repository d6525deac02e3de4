// Plays one pattern row: the event of every track, its instrument, the
// bookkeeping of the running effects, the note, and the macro tables.
#include <array>

#include "A2replay/effects/effect_codes.h"
#include "A2replay/opl/arithmetic.h"
#include "A2replay/song/bounds.h"
#include "A2replay/song/player.h"
#include "A2replay/song/song_lookups.h"

namespace a2 {

namespace {

// Turns the current pattern row into channel state, one track after another. Each column's old
// effect is first moved to last_effect and effects that the row ends are wound back.
// SetupEffectColumn then gets the row's codes with that memory, and the code left in effect_table
// decides whether the note is struck now, so the setup must come before the note. TickEffects
// reads the same effect_table on the ticks. Loop state is reset across all channels, with
// last_order as the guard.
constexpr uint8_t kKeyOffNote = 0xFF;
constexpr uint8_t kKeyedOff = 0x80;

bool KeepsVibrato(uint8_t code) {
    return code == efVibrato || code == efVibratoVolSlide || code == efVibratoFineVolSlide ||
           code == efExtraFineVibrato;
}

bool KeepsRetrigger(uint8_t code) { return code == efRetrigNote || code == efMultiRetrigNote; }

bool KeepsTremolo(uint8_t code) { return code == efTremolo || code == efExtraFineTremolo; }

// Running codes under which a note is held back instead of struck.
bool HoldsNoteBack(uint8_t running_code) {
    return running_code == efTonePortamento || running_code == efPortaVolSlide ||
           running_code == efPortaFineVolSlide || running_code == efNoteDelay;
}

bool IsSwap(uint8_t code) { return code == efSwapArpeggio || code == efSwapVibrato; }

}  // namespace

// True for track 1, which has no earlier tracks. Counters of 0 and 0xFF do not count as a running
// loop; 0xFF is the value PlayRow resets them to.
bool TPlayer::NoLoopOnEarlierTracks(int track, int row) const {
    for (int t = 1; t < track; ++t) {
        const uint8_t counter = channels[t].loop_counter[row];
        if (counter != 0 && counter != 0xFF) return false;
    }
    return true;
}

void TPlayer::PlayRow() {
    const int tracks = PlayedTracks(song.track_count);
    for (int ch = 1; ch <= tracks; ++ch) {
        TChannelState& c = channels[ch];
        // Without pattern memory the row plays as blank events, so the bookkeeping below still
        // runs.
        const TPatternEvent event =
            pattern_data ? PatternCell(*pattern_data, current_pattern, ch, current_row) : TPatternEvent{};
        uint8_t note = event.note;
        const uint8_t instrument = event.instrument;
        const std::array<uint8_t, 2> code = {event.effect1, event.effect2};
        const std::array<uint8_t, 2> param = {event.param1, event.param2};

        // The code byte goes to 0; the parameter byte stays for the memory
        // rules of the codes that look at it.
        for (TColumnState& column : c.columns) {
            // Only a nonzero word is remembered. A blank column is zeroed further down, so an
            // effect of 0x2403 stays in last_effect across blank rows.
            if (column.effect_table != 0) column.last_effect = column.effect_table;
            column.effect_table &= 0xFF00;
        }
        c.row_fine_tune = 0;

        // The stored note is kept under the key-off bit: 0x31 becomes 0xB1. The else matters, as
        // 0xB1 would otherwise fall in the range below and turn into 0x21.
        if (note == kKeyOffNote) {
            note = c.event_table.note | kKeyedOff;
        } else if (note >= 0x91 && note <= 0xF1) {
            // Maps 0x91..0xF1 to notes 1..0x61, which also clears the key-off bit.
            note = static_cast<uint8_t>(note - 0x90);
        }
        // A note or instrument overwrites the stored effects even with zeros. On a row with
        // neither, a blank column leaves them as they were.
        if (note != 0 || instrument != 0) {
            c.event_table.effect1 = code[0];
            c.event_table.param1 = param[0];
            c.event_table.effect2 = code[1];
            c.event_table.param2 = param[1];
        }

        if (instrument != 0) {
            if (IsAllZero(&song.instruments[instrument - 1], sizeof(TInstrument))) ResetChannel(ch);
            LoadInstrument(instrument, ch);
        }

        for (int k = 0; k < 2; ++k) {
            TColumnState& column = c.columns[k];
            if (!KeepsVibrato(code[k])) column.vibrato_state = TVibratoState{};
            if (!KeepsRetrigger(code[k])) column.retrig_count = 0;
            if (!KeepsTremolo(code[k])) column.tremolo_state = TVibratoState{};
        }
        const std::array<uint16_t, 2> prev = {c.columns[0].last_effect, c.columns[1].last_effect};

        for (int k = 0; k < 2; ++k) {
            TArpeggioState& arpeggio = c.columns[k].arpeggio_state;
            // ArpeggioStep leaves state 1 after sounding the base note. Any other state means an
            // offset note may still be sounding, so the base frequency is sent again, with the
            // instrument's signed fine tune.
            if (arpeggio.state != 1 && code[k] != efExtraFineArpeggio) {
                arpeggio.state = 1;
                const auto fine_tune = static_cast<int8_t>(InstrumentByte(c.event_table.instrument, 12));
                SetFrequency(ch, static_cast<uint16_t>(NoteFrequency(static_cast<uint8_t>(arpeggio.note - 1)) + fine_tune));
            }
        }
        for (int k = 0; k < 2; ++k) {
            TTremorState& tremor = c.columns[k].tremor_state;
            // A tremor that ends in its silent phase would leave the channel quiet. The saved word
            // holds the modulator level in the low byte and the carrier level in the high byte.
            if (tremor.counter != 0 && code[k] != efTremor) {
                tremor.counter = 0;
                SetVolume(tremor.saved_volume & 0xFF, tremor.saved_volume >> 8, ch);
            }
        }

        // A pending pattern loop must keep its counters, so neither they nor last_order are
        // touched until it is done.
        const bool loop_pending = pattern_break == 1 && jump_target.kind == TJumpKind::PatternLoop;
        if (!loop_pending && current_order != last_order) {
            for (int t = 1; t <= kChannels; ++t) {
                channels[t].loop_start_row = 255;
                channels[t].loop_counter.fill(255);
            }
            last_order = current_order;
        }

        SetupEffectColumn(0, ch, code[0], param[0], prev[0], note, code[1], param[1]);
        SetupEffectColumn(1, ch, code[1], param[1], prev[1], note, code[0], param[0]);

        // Code 0 with a nonzero parameter still counts as an effect; only a fully blank column is
        // cleared.
        if (code[0] == 0 && param[0] == 0) {
            c.columns[0].effect_table = 0;
        } else {
            c.event_table.effect1 = code[0];
            c.event_table.param1 = param[0];
        }
        if (code[1] == 0 && param[1] == 0) {
            c.columns[1].effect_table = 0;
        } else {
            c.event_table.effect2 = code[1];
            c.event_table.param2 = param[1];
        }

        // The swap and the marker may stand in either column, but both must be on the same row.
        const bool legato = (IsSwap(code[1]) && IsKeepMacrosMarker(code[0], param[0])) ||
                            (IsSwap(code[0]) && IsKeepMacrosMarker(code[1], param[1]));
        // Key-off is tested first, so a portamento or note delay cannot hold it back.
        if (note & kKeyedOff) {
            KeyOff(ch);
        } else if (HoldsNoteBack(c.columns[0].effect_table & 0xFF) || HoldsNoteBack(c.columns[1].effect_table & 0xFF)) {
            // The portamento slides toward the note, the note delay strikes it later.
            if (note != 0) c.event_table.note = note;
        } else if (legato) {
            NoteOnLegato(note, c.channel_instrument, ch, true);
        } else {
            NoteOn(note, c.channel_instrument, ch, true);
        }

        TChannelMacro& macro = c.macro_table;
        for (int k = 0; k < 2; ++k) {
            const bool keep_running = IsKeepMacrosMarker(code[1 - k], param[1 - k]);
            const TArpVibTable& table = ArpVibTableOrEmpty(song, param[k]);
            if (code[k] == efSwapArpeggio) {
                if (keep_running) {
                    // The position carries over into the new table but not past its end: position
                    // 12 in a table of length 8 becomes 8.
                    if (table.arpeggio.length < macro.arp_pos) macro.arp_pos = table.arpeggio.length;
                    macro.arp_table = param[k];
                } else {
                    macro.arp_count = 1;
                    macro.arp_pos = 0;
                    macro.arp_table = param[k];
                    // Read after the note handling, so a note held back on this row is already the
                    // base here.
                    macro.note = c.event_table.note;
                }
            } else if (code[k] == efSwapVibrato) {
                if (keep_running) {
                    if (table.vibrato.length < macro.vib_pos) macro.vib_pos = table.vibrato.length;
                    macro.vib_table = param[k];
                } else {
                    macro.vib_count = 1;
                    macro.vib_pos = 0;
                    macro.vib_table = param[k];
                    // The delay is reloaded only on a restart; a vibrato kept running goes on with
                    // the delay it has.
                    macro.vib_delay = table.vibrato.delay;
                }
            }
        }

        FineEffects(ch);
    }
}

}  // namespace a2
