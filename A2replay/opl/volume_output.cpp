// Operator levels: requested attenuations turned into 0x40 register values
// with volume scaling, the global volume and the key-scale bits.
#include "A2replay/opl/arithmetic.h"
#include "A2replay/song/player.h"

namespace a2 {

namespace {
constexpr uint8_t kUnchanged = 255;
}

void TPlayer::SetVolume(uint8_t a, uint8_t b, int ch) {
    TChannelState& c = channels[ch];
    const uint8_t i = c.channel_instrument;
    const bool additive = (InstrumentByte(i, 10) & 1) != 0;
    // The connection bit comes from the instrument, not from fm_params, so a
    // macro that changes the connection does not change what is heard here.
    const bool modulator_audible = additive || IsPercussionChannel(ch);
    const auto global_attenuation = static_cast<uint8_t>(63 - global_volume);

    if (a != kUnchanged) {
        uint8_t level;
        if (modulator_audible) {
            const uint8_t a2 = volume_scaling ? ScaleLevel(InstrumentByte(i, 2) & 63, a) : a;
            level = ScaleLevel(a2, global_attenuation);
        } else {
            // A modulator that only modulates keeps its level: scaling it
            // would change the timbre, not the loudness.
            level = a;
        }
        OplOut(0x40 + modulator_regs[ch], static_cast<uint16_t>(level + (c.ksl_bits & 0xFF)));
        c.fm_volume = static_cast<uint16_t>((c.fm_volume & 0xFF00) | a);
        c.modulator_output_level = static_cast<uint8_t>(63 - level);
    }
    if (b != kUnchanged) {
        const uint8_t b2 = volume_scaling ? ScaleLevel(InstrumentByte(i, 3) & 63, b) : b;
        const uint8_t level = ScaleLevel(b2, global_attenuation);
        OplOut(0x40 + carrier_regs[ch], static_cast<uint16_t>(level + (c.ksl_bits >> 8)));
        c.fm_volume = static_cast<uint16_t>((c.fm_volume & 0x00FF) | (b << 8));
        c.carrier_output_level = static_cast<uint8_t>(63 - level);
    }
}

void TPlayer::ApplyInstrumentVolume(int ch) {
    const uint8_t i = channels[ch].channel_instrument;
    const uint8_t mod_level = InstrumentByte(i, 2) & 63;
    if (!volume_scaling) {
        SetVolume(mod_level, InstrumentByte(i, 3) & 63, ch);
    } else if (InstrumentByte(i, 10) & 1) {
        // Scaled operators request full volume; SetVolume folds the
        // instrument's own level in through the scaling.
        SetVolume(0, 0, ch);
    } else {
        SetVolume(mod_level, 0, ch);
    }
}

void TPlayer::RefreshVolumes() {
    for (int ch = 1; ch <= kChannels; ++ch) {
        const TChannelState& c = channels[ch];
        if (c.carrier_output_level == 0 && c.modulator_output_level == 0) continue;
        if (InstrumentByte(c.channel_instrument, 10) & 1) {
            SetVolume(c.fm_volume & 0xFF, c.fm_volume >> 8, ch);
        } else {
            SetVolume(kUnchanged, c.fm_volume >> 8, ch);
        }
    }
}

}  // namespace a2
