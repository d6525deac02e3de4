// Row-time set-up of an effect column: decodes the column's code and
// parameter into the running word and the channel's effect state.
#include "A2replay/effects/effect_codes.h"
#include "A2replay/opl/arithmetic.h"
#include "A2replay/song/player.h"

namespace a2 {

void TPlayer::SetupEffectColumn(int column, int ch, uint8_t code, uint8_t p, [[maybe_unused]] uint16_t prev,
                                [[maybe_unused]] uint8_t note, uint8_t other_code, uint8_t other_p) {
    switch (code) {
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
        case efExtended:
            ExtendedEffect(column, ch, p, other_code, other_p);
            break;
        case efExtended2:
            Extended2Effect(column, ch, p);
            break;
        case efExtended3:
            Extended3Effect(ch, p);
            break;

        // The set-up of these codes is not written yet: their running code
        // stays 0 and the column runs nothing on this row.
        case efArpeggio:
        case efArpeggioVolSlide:
        case efArpeggioFineVolSlide:
        case efExtraFineArpeggio:
        case efTonePortamento:
        case efVibrato:
        case efExtraFineVibrato:
        case efTremolo:
        case efExtraFineTremolo:
        case efVibratoVolSlide:
        case efVibratoFineVolSlide:
        case efRetrigNote:
        case efMultiRetrigNote:
        case efTremor:
        case efSetVolume:
        case efSetVolumeScaled:
        case efSetModulatorVolume:
        case efSetCarrierVolume:
        case efSetGlobalVolume:
        case efSetWaveform:
        case efSlideUp:
        case efSlideDown:
        case efFineSlideUp:
        case efFineSlideDown:
        case efVolumeSlide:
        case efFineVolumeSlide:
        case efPortaVolSlide:
        case efPortaFineVolSlide:
        case efSlideUpVolSlide:
        case efSlideDownVolSlide:
        case efFineSlideUpVolSlide:
        case efFineSlideDownVolSlide:
        case efSlideUpFineVolSlide:
        case efSlideDownFineVolSlide:
        case efFineSlideUpFineVolSlide:
        case efFineSlideDownFineVolSlide:
            break;

        // efSwapArpeggio and efSwapVibrato act after the note is struck;
        // codes above efExtraFineTremolo mean nothing.
        default:
            break;
    }
}

}  // namespace a2
