// The once-per-row and every-fourth-tick passes over the running effects.
#include "A2replay/effects/effect_codes.h"
#include "A2replay/song/player.h"

namespace a2 {

void TPlayer::FineEffects(int ch) {
    for (int k = 0; k < 2; ++k) {
        const uint8_t running = channels[ch].columns[k].effect_table & 0xFF;
        switch (running) {
            // The once-per-row steps are not written yet; no running code
            // reaches here until the column set-up sets them.
            case efVibrato:
            case efVibratoVolSlide:
            case efFineSlideUp:
            case efFineSlideDown:
            case efPortaFineVolSlide:
            case efVibratoFineVolSlide:
            case efFineVolumeSlide:
            case efTremolo:
            case efArpeggioFineVolSlide:
            case efFineSlideUpVolSlide:
            case efFineSlideDownVolSlide:
            case efSlideUpFineVolSlide:
            case efSlideDownFineVolSlide:
            case efFineSlideUpFineVolSlide:
            case efFineSlideDownFineVolSlide:
            case efFineGlobalVolSlideUp:
            case efFineGlobalVolSlideDown:
            default:
                break;
        }
    }
}

void TPlayer::ExtraFineEffects() {
    for (int ch = 1; ch <= kChannels; ++ch) {
        for (int k = 0; k < 2; ++k) {
            const uint8_t running = channels[ch].columns[k].effect_table & 0xFF;
            switch (running) {
                // The every-fourth-tick steps are not written yet; no running
                // code reaches here until the column set-up sets them.
                case efExtraFineArpeggio:
                case efExtraFineVibrato:
                case efExtraFineTremolo:
                case efExtraFineGlobalVolSlideUp:
                case efExtraFineGlobalVolSlideDown:
                case efExtraFineVolSlideUp:
                case efExtraFineVolSlideDown:
                case efExtraFineSlideUp:
                case efExtraFineSlideDown:
                default:
                    break;
            }
        }
    }
}

}  // namespace a2
