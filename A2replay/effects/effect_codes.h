// The effect codes of the two effect columns, and the running codes that
// only exist in a column's running word.
#pragma once

#include <cstdint>

namespace a2 {

enum TEffectCode : uint8_t {
    efArpeggio = 0x00,
    efSlideUp = 0x01,
    efSlideDown = 0x02,
    efTonePortamento = 0x03,
    efVibrato = 0x04,
    efPortaVolSlide = 0x05,
    efVibratoVolSlide = 0x06,
    efFineSlideUp = 0x07,
    efFineSlideDown = 0x08,
    efSetModulatorVolume = 0x09,
    efVolumeSlide = 0x0A,
    efPositionJump = 0x0B,
    efSetVolume = 0x0C,
    efPatternBreak = 0x0D,
    efSetTempo = 0x0E,
    efSetSpeed = 0x0F,
    efPortaFineVolSlide = 0x10,
    efVibratoFineVolSlide = 0x11,
    efSetCarrierVolume = 0x12,
    efSetWaveform = 0x13,
    efFineVolumeSlide = 0x14,
    efRetrigNote = 0x15,
    efTremolo = 0x16,
    efTremor = 0x17,
    efArpeggioVolSlide = 0x18,
    efArpeggioFineVolSlide = 0x19,
    efMultiRetrigNote = 0x1A,
    efSlideUpVolSlide = 0x1B,
    efSlideDownVolSlide = 0x1C,
    efFineSlideUpVolSlide = 0x1D,
    efFineSlideDownVolSlide = 0x1E,
    efSlideUpFineVolSlide = 0x1F,
    efSlideDownFineVolSlide = 0x20,
    efFineSlideUpFineVolSlide = 0x21,
    efFineSlideDownFineVolSlide = 0x22,
    efExtended = 0x23,
    efExtended2 = 0x24,
    efSetGlobalVolume = 0x25,
    efSwapArpeggio = 0x26,
    efSwapVibrato = 0x27,
    efSetVolumeScaled = 0x28,
    efExtended3 = 0x29,
    efExtraFineArpeggio = 0x2A,
    efExtraFineVibrato = 0x2B,
    efExtraFineTremolo = 0x2C,

    // Running codes. An arpeggio runs as 0x80 because running code 0 means
    // that the column runs nothing; the others are set by efExtended2.
    efArpeggioRunning = 0x80,
    efNoteDelay = 0xB6,
    efNoteCut = 0xB7,
    efGlobalVolSlideUp = 0xBA,
    efGlobalVolSlideDown = 0xBB,
    efFineGlobalVolSlideUp = 0xBC,
    efFineGlobalVolSlideDown = 0xBD,
    efExtraFineGlobalVolSlideUp = 0xBE,
    efExtraFineGlobalVolSlideDown = 0xBF,
    efExtraFineVolSlideUp = 0xC0,
    efExtraFineVolSlideDown = 0xC1,
    efExtraFineSlideUp = 0xC2,
    efExtraFineSlideDown = 0xC3,
};

// Limits of every frequency slide of the effects: NoteFrequency(97), block 7
// F-number 686, at the top, and NoteFrequency(0), block 0 F-number 342, below.
constexpr uint16_t kSlideTop = 7854;
constexpr uint16_t kSlideBottom = 342;

// GlobalVolumeSlide's argument for no move in that direction.
constexpr uint8_t kNoGlobalSlide = 0xFF;

// Parameters of efExtended that act on the other column of the same event.
constexpr uint8_t kFineVibratoMarker = 0xFD;
constexpr uint8_t kFineTremoloMarker = 0xFE;
constexpr uint8_t kKeepMacrosMarker = 0xFF;

// True for a column holding the marker that keeps the macros running when
// the other column's note or swap would restart them.
inline bool IsKeepMacrosMarker(uint8_t code, uint8_t p) { return code == efExtended && p == kKeepMacrosMarker; }

}  // namespace a2
