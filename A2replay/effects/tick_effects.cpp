// The per-tick pass over the running effects of both columns of every
// channel, and the step routines it shares with the fine passes and macros.
#include "A2replay/effects/effect_codes.h"
#include "A2replay/opl/arithmetic.h"
#include "A2replay/song/bounds.h"
#include "A2replay/song/player.h"

namespace a2 {

void TPlayer::TickEffects() {
    for (int ch = 1; ch <= kChannels; ++ch) {
        for (int k = 0; k < 2; ++k) {
            const uint8_t running = channels[ch].columns[k].effect_table & 0xFF;
            switch (running) {
                // The per-tick steps are not written yet; no running code
                // reaches here until the column set-up sets them.
                case efArpeggioRunning:
                case efSlideUp:
                case efSlideDown:
                case efTonePortamento:
                case efVibrato:
                case efPortaVolSlide:
                case efVibratoVolSlide:
                case efVolumeSlide:
                case efPortaFineVolSlide:
                case efVibratoFineVolSlide:
                case efRetrigNote:
                case efTremolo:
                case efTremor:
                case efArpeggioVolSlide:
                case efArpeggioFineVolSlide:
                case efMultiRetrigNote:
                case efSlideUpVolSlide:
                case efSlideDownVolSlide:
                case efFineSlideUpVolSlide:
                case efFineSlideDownVolSlide:
                case efSlideUpFineVolSlide:
                case efSlideDownFineVolSlide:
                case efNoteDelay:
                case efNoteCut:
                case efGlobalVolSlideUp:
                case efGlobalVolSlideDown:
                default:
                    break;
            }
        }
    }
}

// Moves the channel's frequency up by `amount` F-number units, not past `limit`.
void TPlayer::SlideFrequencyUp(int ch, uint8_t amount, uint16_t limit) {
    const uint16_t w = FrequencyUp(channels[ch].freq_table & 0x1FFF, amount);
    SetFrequency(ch, SlideUpWord(w, limit));
}

// Moves the channel's frequency down by `amount` F-number units, not below `limit`.
void TPlayer::SlideFrequencyDown(int ch, uint8_t amount, uint16_t limit) {
    const uint16_t w = FrequencyDown(channels[ch].freq_table & 0x1FFF, amount);
    SetFrequency(ch, SlideDownWord(w, limit));
}

}  // namespace a2
