// The per-tick pass over the running effects of both columns of every
// channel, and the step routines it shares with the fine passes and macros.
#include <array>

#include "A2replay/effects/effect_codes.h"
#include "A2replay/opl/arithmetic.h"
#include "A2replay/song/bounds.h"
#include "A2replay/song/player.h"

namespace a2 {

namespace {

constexpr uint8_t kUnchanged = 255;  // SetVolume leaves this operator alone

// The arpeggio state after states 0, 1 and 2: base note, first, second offset.
constexpr std::array<uint8_t, 3> ArpeggioNextState = {1, 2, 0};

// Round to the nearest integer, halves to even, of n / 2 for n >= 0.
int HalfRoundedEven(int n) { return n / 2 + ((n & 1) & ((n / 2) & 1)); }

// Round to the nearest integer of n / 3 for n >= 0; thirds are never halfway.
int ThirdRounded(int n) { return (n + 1) / 3; }

}  // namespace

// One tick of the running effects of both columns of all 20 channels.
void TPlayer::TickEffects() {
    for (int ch = 1; ch <= kChannels; ++ch) {
        for (int k = 0; k < 2; ++k) {
            const TColumnState& col = channels[ch].columns[k];
            const uint8_t q = col.effect_table >> 8;
            const uint8_t x = q >> 4;
            const uint8_t y = q & 15;
            const bool fine_vibrato = col.vibrato_state.fine != 0;
            switch (col.effect_table & 0xFF) {
                case efArpeggioRunning:
                    ArpeggioStep(k, ch);
                    break;
                case efSlideUp:
                    SlideFrequencyUp(ch, q, kSlideTop);
                    break;
                case efSlideDown:
                    SlideFrequencyDown(ch, q, kSlideBottom);
                    break;
                case efTonePortamento:
                    TonePortamento(k, ch);
                    break;
                case efVibrato:
                    if (!fine_vibrato) VibratoStep(k, ch);
                    break;
                case efPortaVolSlide:
                    VolumeSlide(ch, x, y);
                    TonePortamento(k, ch);
                    break;
                case efVibratoVolSlide:
                    VolumeSlide(ch, x, y);
                    if (!fine_vibrato) VibratoStep(k, ch);
                    break;
                case efVolumeSlide:
                    VolumeSlide(ch, x, y);
                    break;
                case efPortaFineVolSlide:
                    TonePortamento(k, ch);
                    break;
                case efVibratoFineVolSlide:
                    if (!fine_vibrato) VibratoStep(k, ch);
                    break;
                case efRetrigNote:
                    RetrigNote(k, ch, q, 0);
                    break;
                case efTremolo:
                    if (col.tremolo_state.fine == 0) TremoloStep(k, ch);
                    break;
                case efTremor:
                    Tremor(k, ch);
                    break;
                case efArpeggioVolSlide:
                    VolumeSlide(ch, x, y);
                    ArpeggioStep(k, ch);
                    break;
                case efArpeggioFineVolSlide:
                    ArpeggioStep(k, ch);
                    break;
                case efMultiRetrigNote:
                    RetrigNote(k, ch, x, y);
                    break;
                case efSlideUpVolSlide:
                    SlideFrequencyUp(ch, col.porta_param, kSlideTop);
                    VolumeSlide(ch, x, y);
                    break;
                case efSlideDownVolSlide:
                    SlideFrequencyDown(ch, col.porta_param, kSlideBottom);
                    VolumeSlide(ch, x, y);
                    break;
                case efFineSlideUpVolSlide:
                case efFineSlideDownVolSlide:
                    VolumeSlide(ch, x, y);
                    break;
                case efSlideUpFineVolSlide:
                    SlideFrequencyUp(ch, col.porta_param, kSlideTop);
                    break;
                case efSlideDownFineVolSlide:
                    SlideFrequencyDown(ch, col.porta_param, kSlideBottom);
                    break;
                case efNoteDelay:
                    NoteDelay(ch);
                    break;
                case efNoteCut:
                    NoteCut(ch);
                    break;
                case efGlobalVolSlideUp:
                    GlobalVolumeSlide(q, kNoGlobalSlide);
                    break;
                case efGlobalVolSlideDown:
                    GlobalVolumeSlide(kNoGlobalSlide, q);
                    break;
                default:
                    break;
            }
        }
    }
}

// Counts the column's retrigger ticks up to `period`, then changes the volume
// as `volume_change` says (0: not at all) and strikes the channel's note again.
void TPlayer::RetrigNote(int column, int ch, uint8_t period, uint8_t volume_change) {
    TChannelState& c = channels[ch];
    uint8_t& count = c.columns[column].retrig_count;
    if (count < period) {
        ++count;
        return;
    }
    const int v = CurrentLoudness(ch);
    switch (volume_change) {
        case 0x1: VolumeSlideDown(ch, 1); break;
        case 0x2: VolumeSlideDown(ch, 2); break;
        case 0x3: VolumeSlideDown(ch, 4); break;
        case 0x4: VolumeSlideDown(ch, 8); break;
        case 0x5: VolumeSlideDown(ch, 16); break;
        case 0x6: VolumeSlideDown(ch, static_cast<uint8_t>(v - ThirdRounded(2 * v))); break;
        case 0x7: VolumeSlideDown(ch, static_cast<uint8_t>(v - HalfRoundedEven(v))); break;
        case 0x9: VolumeSlideUp(ch, 1); break;
        case 0xA: VolumeSlideUp(ch, 2); break;
        case 0xB: VolumeSlideUp(ch, 4); break;
        case 0xC: VolumeSlideUp(ch, 8); break;
        case 0xD: VolumeSlideUp(ch, 16); break;
        case 0xE: VolumeSlideUp(ch, static_cast<uint8_t>(MinWord(HalfRoundedEven(3 * v) - v, 63))); break;
        case 0xF: VolumeSlideUp(ch, static_cast<uint8_t>(MinWord(v, 63))); break;
        default: break;  // 0 and 8: the note is struck at the volume it has
    }
    count = 0;
    NoteOn(c.event_table.note, c.event_table.instrument, ch, true);
}

// One tick of the column's tremor: x ticks sounding, then y ticks silent.
void TPlayer::Tremor(int column, int ch) {
    TChannelState& c = channels[ch];
    TTremorState& tremor = c.columns[column].tremor_state;
    const uint8_t q = c.columns[column].effect_table >> 8;
    const int on_ticks = q >> 4;
    const int off_ticks = q & 15;
    if (tremor.counter >= 0) {
        if (tremor.counter + 1 > on_ticks) {
            // Silent through the channel's volume-slide type.
            VolumeSlideDown(ch, 63);
            tremor.counter = -1;
        } else {
            ++tremor.counter;
        }
    } else {
        if (tremor.counter - 1 < -off_ticks) {
            SetVolume(tremor.saved_volume & 0xFF, tremor.saved_volume >> 8, ch);
            tremor.counter = 1;
        } else {
            --tremor.counter;
        }
    }
}

// Counts the note delay down; at 0 strikes the note the row stored.
void TPlayer::NoteDelay(int ch) {
    TChannelState& c = channels[ch];
    if (c.note_delay == 0) {
        c.note_delay = 0xFF;
        NoteOn(c.event_table.note, c.event_table.instrument, ch, true);
    } else {
        --c.note_delay;
    }
}

// Counts the note cut down; at 0 keys the channel off.
void TPlayer::NoteCut(int ch) {
    TChannelState& c = channels[ch];
    if (c.note_cut == 0) {
        c.note_cut = 0xFF;
        KeyOff(ch);
    } else {
        --c.note_cut;
    }
}

// Moves the channel's frequency up by `amount` F-number units, not past `limit`.
void TPlayer::SlideFrequencyUp(int ch, uint16_t amount, uint16_t limit) {
    const uint16_t w = FrequencyUp(channels[ch].freq_table & 0x1FFF, amount);
    SetFrequency(ch, SlideUpWord(w, limit));
}

// Moves the channel's frequency down by `amount` F-number units, not below `limit`.
void TPlayer::SlideFrequencyDown(int ch, uint16_t amount, uint16_t limit) {
    const uint16_t w = FrequencyDown(channels[ch].freq_table & 0x1FFF, amount);
    SetFrequency(ch, SlideDownWord(w, limit));
}

// Moves the channel's frequency one portamento step toward the column's
// target; the target is reached exactly and never overshot.
void TPlayer::TonePortamento(int column, int ch) {
    const TPortaTable& porta = channels[ch].columns[column].porta_table;
    const uint16_t f = channels[ch].freq_table & 0x1FFF;
    if (f > porta.target) {
        SlideFrequencyDown(ch, porta.speed, porta.target);
    } else if (f < porta.target) {
        SlideFrequencyUp(ch, porta.speed, porta.target);
    }
}

// Plays the column's arpeggio note of this step: base, base + first offset,
// base + second offset, in turn.
void TPlayer::ArpeggioStep(int column, int ch) {
    TChannelState& c = channels[ch];
    TArpeggioState& arpeggio = c.columns[column].arpeggio_state;
    uint8_t index = static_cast<uint8_t>(arpeggio.note - 1);
    if (arpeggio.state == 1) index = static_cast<uint8_t>(index + arpeggio.offset1);
    if (arpeggio.state == 2) index = static_cast<uint8_t>(index + arpeggio.offset2);
    const uint16_t w = NoteFrequency(index);
    arpeggio.state = ArpeggioNextState[arpeggio.state];
    const auto fine_tune = static_cast<int8_t>(InstrumentByte(c.event_table.instrument, 12));
    SetFrequency(ch, static_cast<uint16_t>(w + fine_tune));
}

// Sends the channel's base frequency moved by the column's vibrato at its
// next position; freq_table keeps the base, so steps never add up.
void TPlayer::VibratoStep(int column, int ch) {
    TChannelState& c = channels[ch];
    TVibratoState& vibrato = c.columns[column].vibrato_state;
    vibrato.position = static_cast<uint8_t>(vibrato.position + vibrato.speed);
    const uint16_t r = SineOffset(vibrato.depth, vibrato.position);
    const auto step = static_cast<uint8_t>(r >> 1);
    const uint16_t base = c.freq_table;
    if (r & 1) {
        SlideFrequencyUp(ch, step, kSlideTop);
    } else {
        SlideFrequencyDown(ch, step, kSlideBottom);
    }
    c.freq_table = base;
}

// Sends the channel's levels moved by the column's tremolo at its next
// position; fm_volume keeps the base levels.
void TPlayer::TremoloStep(int column, int ch) {
    TChannelState& c = channels[ch];
    TVibratoState& tremolo = c.columns[column].tremolo_state;
    tremolo.position = static_cast<uint8_t>(tremolo.position + tremolo.speed);
    const uint16_t r = SineOffset(tremolo.depth, tremolo.position);
    const auto step = static_cast<uint8_t>(r >> 1);
    const uint16_t base = c.fm_volume;
    if (r & 1) {
        VolumeSlideUp(ch, step);
    } else {
        VolumeSlideDown(ch, step);
    }
    c.fm_volume = base;
}

// Runs `step` on the operators the channel's volume-slide type chooses:
// type 0 the carrier, and the modulator too where it is heard.
template <typename TStep>
void ForSlidOperators(const TPlayer& p, int ch, TStep step) {
    const bool additive = (p.InstrumentByte(p.channels[ch].channel_instrument, 10) & 1) != 0;
    switch (p.channels[ch].volslide_type) {
        case 0:
            step(true);
            if (additive || p.IsPercussionChannel(ch)) step(false);
            break;
        case 1:
            step(true);
            break;
        case 2:
            step(false);
            break;
        case 3:
            step(true);
            step(false);
            break;
        default:
            break;
    }
}

// Makes the chosen operators louder by `amount` levels, down to level 0, or
// with the peak lock down to the instrument's own levels.
void TPlayer::VolumeSlideUp(int ch, uint8_t amount) {
    TChannelState& c = channels[ch];
    const bool locked = c.peak_lock != 0;
    const int carrier_limit = locked ? InstrumentByte(c.event_table.instrument, 3) & 0x3F : 0;
    const int modulator_limit = locked ? InstrumentByte(c.event_table.instrument, 2) & 0x3F : 0;
    ForSlidOperators(*this, ch, [&](bool carrier) {
        if (carrier) {
            const int level = (c.fm_volume >> 8) - amount;
            SetVolume(kUnchanged, static_cast<uint8_t>(level < carrier_limit ? carrier_limit : level), ch);
        } else {
            const int level = (c.fm_volume & 0xFF) - amount;
            SetVolume(static_cast<uint8_t>(level < modulator_limit ? modulator_limit : level), kUnchanged, ch);
        }
    });
}

// Makes the chosen operators quieter by `amount` levels, up to level 63.
void TPlayer::VolumeSlideDown(int ch, uint8_t amount) {
    TChannelState& c = channels[ch];
    ForSlidOperators(*this, ch, [&](bool carrier) {
        if (carrier) {
            const int level = (c.fm_volume >> 8) + amount;
            SetVolume(kUnchanged, static_cast<uint8_t>(level > 63 ? 63 : level), ch);
        } else {
            const int level = (c.fm_volume & 0xFF) + amount;
            SetVolume(static_cast<uint8_t>(level > 63 ? 63 : level), kUnchanged, ch);
        }
    });
}

// One volume slide: up by `up` if it is not 0, else down by `down`.
void TPlayer::VolumeSlide(int ch, uint8_t up, uint8_t down) {
    if (up != 0) {
        VolumeSlideUp(ch, up);
    } else if (down != 0) {
        VolumeSlideDown(ch, down);
    }
}

// Raises global_volume by `up`, not past 63, then lowers it by `down`, not
// below 0 (255 in either: no move that way), and rewrites every level.
void TPlayer::GlobalVolumeSlide(uint8_t up, uint8_t down) {
    if (up != kNoGlobalSlide) global_volume = static_cast<uint8_t>(MinWord(global_volume + up, 63));
    if (down != kNoGlobalSlide) global_volume = down > global_volume ? 0 : static_cast<uint8_t>(global_volume - down);
    RefreshVolumes();
}

// The channel's loudness, 0 silent to 63: the carrier's, or for an additive
// voice the mean of both operators.
uint8_t TPlayer::CurrentLoudness(int ch) const {
    const TChannelState& c = channels[ch];
    const int modulator = c.fm_volume & 0xFF;
    const int carrier = c.fm_volume >> 8;
    if ((InstrumentByte(c.channel_instrument, 10) & 1) == 0) return static_cast<uint8_t>(63 - carrier);
    return static_cast<uint8_t>(63 - HalfRoundedEven(modulator + carrier));
}

}  // namespace a2
