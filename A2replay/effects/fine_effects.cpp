// The once-per-row and every-fourth-tick passes over the running effects.
#include "A2replay/effects/effect_codes.h"
#include "A2replay/song/player.h"

namespace a2 {

// The once-per-row steps of the channel's two columns, after its row is played.
void TPlayer::FineEffects(int ch) {
    for (int k = 0; k < 2; ++k) {
        const TColumnState& col = channels[ch].columns[k];
        // The running word holds the code in its low byte and the parameter in its high byte. Word
        // 0x3214 is efFineVolumeSlide with q = 0x32, so x = 3 and y = 2 go to VolumeSlide.
        const uint8_t q = col.effect_table >> 8;
        const uint8_t x = q >> 4;
        const uint8_t y = q & 15;
        // The fine flag moves a vibrato or tremolo from the per-tick pass to this one.
        const bool fine_vibrato = col.vibrato_state.fine != 0;
        switch (col.effect_table & 0xFF) {
            case efVibrato:
            case efVibratoVolSlide:
                // For efVibratoVolSlide only the vibrato can step here; its volume slide is not
                // part of this pass.
                if (fine_vibrato) VibratoStep(k, ch);
                break;
            case efFineSlideUp:
                SlideFrequencyUp(ch, q, kSlideTop);
                break;
            case efFineSlideDown:
                SlideFrequencyDown(ch, q, kSlideBottom);
                break;
            case efPortaFineVolSlide:
                // Only the volume half of the pair moves in this pass, not the portamento.
                VolumeSlide(ch, x, y);
                break;
            case efVibratoFineVolSlide:
                // The volume slides once a row whatever the flag says; only the vibrato depends on
                // it.
                VolumeSlide(ch, x, y);
                if (fine_vibrato) VibratoStep(k, ch);
                break;
            case efFineVolumeSlide:
                VolumeSlide(ch, x, y);
                break;
            case efTremolo:
                if (col.tremolo_state.fine != 0) TremoloStep(k, ch);
                break;
            case efArpeggioFineVolSlide:
                VolumeSlide(ch, x, y);
                break;
            case efFineSlideUpVolSlide:
                // The parameter of a combined code is its volume slide, so the pitch step comes
                // from porta_param, left by the column's last plain frequency slide. After
                // efFineSlideUp with 5, a 0x1D with 0x20 moves the frequency by 5.
                SlideFrequencyUp(ch, col.porta_param, kSlideTop);
                break;
            case efFineSlideDownVolSlide:
                SlideFrequencyDown(ch, col.porta_param, kSlideBottom);
                break;
            case efSlideUpFineVolSlide:
            case efSlideDownFineVolSlide:
                // The pitch half of these two is a coarse slide, so only the volume moves here.
                VolumeSlide(ch, x, y);
                break;
            case efFineSlideUpFineVolSlide:
                // Both halves are fine, so both move once a row: pitch by porta_param, volume by
                // the nibbles of q.
                SlideFrequencyUp(ch, col.porta_param, kSlideTop);
                VolumeSlide(ch, x, y);
                break;
            case efFineSlideDownFineVolSlide:
                SlideFrequencyDown(ch, col.porta_param, kSlideBottom);
                VolumeSlide(ch, x, y);
                break;
            case efFineGlobalVolSlideUp:
                // The marker fills the direction that does not move. It cannot be mistaken for a
                // step, since q is a low nibble here: efExtended2 with 0x83 runs as 0xB4 + 8 =
                // 0xBC with q = 3.
                GlobalVolumeSlide(q, kNoGlobalSlide);
                break;
            case efFineGlobalVolSlideDown:
                GlobalVolumeSlide(kNoGlobalSlide, q);
                break;
            default:
                break;
        }
    }
}

// The every-fourth-tick steps of both columns of all 20 channels.
void TPlayer::ExtraFineEffects() {
    // Channels count from 1. This pass walks them itself, while FineEffects is given one channel
    // per call.
    for (int ch = 1; ch <= kChannels; ++ch) {
        for (int k = 0; k < 2; ++k) {
            const TColumnState& col = channels[ch].columns[k];
            // For the codes set by efExtended2, q is its low nibble, 0 to 15.
            const uint8_t q = col.effect_table >> 8;
            switch (col.effect_table & 0xFF) {
                case efExtraFineArpeggio:
                    ArpeggioStep(k, ch);
                    break;
                case efExtraFineVibrato:
                    // A set fine flag holds the vibrato still in this pass, the reverse of the
                    // test in FineEffects.
                    if (col.vibrato_state.fine == 0) VibratoStep(k, ch);
                    break;
                case efExtraFineTremolo:
                    if (col.tremolo_state.fine == 0) TremoloStep(k, ch);
                    break;
                case efExtraFineGlobalVolSlideUp:
                    // The global volume is shared by all channels, so it moves once for every
                    // column that runs this code.
                    GlobalVolumeSlide(q, kNoGlobalSlide);
                    break;
                case efExtraFineGlobalVolSlideDown:
                    GlobalVolumeSlide(kNoGlobalSlide, q);
                    break;
                case efExtraFineVolSlideUp:
                    // The whole step goes in as one direction with 0 for the other: efExtended2
                    // with 0xC5 runs as 0xC0 with q = 5 and calls VolumeSlide(ch, 5, 0).
                    VolumeSlide(ch, q, 0);
                    break;
                case efExtraFineVolSlideDown:
                    VolumeSlide(ch, 0, q);
                    break;
                case efExtraFineSlideUp:
                    // The step is q itself, at most 15, and not porta_param as in the combined
                    // slides.
                    SlideFrequencyUp(ch, q, kSlideTop);
                    break;
                case efExtraFineSlideDown:
                    SlideFrequencyDown(ch, q, kSlideBottom);
                    break;
                default:
                    break;
            }
        }
    }
}

}  // namespace a2
