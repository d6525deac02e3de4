// The chip's ports and its output at the output rate.
#include "ymf262/chip.h"

#include <algorithm>
#include <stdexcept>

namespace opl3 {

namespace {

// The chip's own rate for a master clock, to the nearest whole sample per second.
uint32_t ChipRate(uint32_t clock) {
    return static_cast<uint32_t>((uint64_t{clock} + Ymf262::kClocksPerSample / 2) / Ymf262::kClocksPerSample);
}

}  // namespace

bool Ymf262::Supports(uint32_t clock, uint32_t out_rate) {
    const uint32_t rate = ChipRate(clock);
    return rate > 0 && Resampler::Supports(rate, out_rate);
}

Ymf262::Ymf262(uint32_t clock, uint32_t out_rate)
    : resampler_(ChipRate(clock), out_rate), sample_rate_(ChipRate(clock)), out_rate_(out_rate) {}

void Ymf262::Reset() {
    engine_.Reset();
    resampler_.Reset();
    if (stem_resampler_) stem_resampler_->Reset();
    address_ = 0;
}

void Ymf262::SetRouting(const Routing& routing) {
    routing_ = routing;
    // Each stem's voices, at most two; the spare slot (always 0) fills in.
    for (int k = 0; k < routing.stems; ++k) {
        uint32_t voices = routing.stem_voices[k];
        stem_first_[k] = stem_second_[k] = kSpareVoice;
        if (voices != 0) stem_first_[k] = static_cast<uint8_t>(__builtin_ctz(voices)), voices &= voices - 1;
        if (voices != 0) stem_second_[k] = static_cast<uint8_t>(__builtin_ctz(voices)), voices &= voices - 1;
        if (voices != 0) throw std::invalid_argument("a stem of more than two voices");
    }
    if (routing.stems == 0) {
        stem_resampler_.reset();
    } else if (!stem_resampler_ || stem_resampler_->Channels() != 2 * routing.stems) {
        stem_resampler_ = std::make_unique<MultiResampler>(sample_rate_, out_rate_, 2 * routing.stems);
    }
}

void Ymf262::RenderRouted(int16_t* frames, float* stems, int count) { RenderRoutedFrames(frames, stems, count); }

void Ymf262::RenderRouted(float* frames, float* stems, int count) { RenderRoutedFrames(frames, stems, count); }

template <typename Sample>
void Ymf262::RenderRoutedFrames(Sample* frames, float* stems, int count) {
    const int32_t* parts_a = nullptr;
    const int32_t* parts_b = nullptr;
    const int stem_count = stem_resampler_ ? routing_.stems : 0;
    for (int i = 0; i < count; ++i) {
        for (int n = resampler_.InputNeeded(); n > 0; --n) {
            int16_t ab[2];
            engine_.ClockPartsInPlace(ab[0], ab[1], parts_a, parts_b);
            if (routing_.audible != kAllVoices) {
                int32_t a = 0, b = 0;
                for (int slot = 0; slot < Engine::kVoiceSlots; ++slot) {
                    if (!(routing_.audible >> slot & 1)) continue;
                    a += parts_a[slot];
                    b += parts_b[slot];
                }
                ab[0] = static_cast<int16_t>(std::clamp(a, -32768, 32767));
                ab[1] = static_cast<int16_t>(std::clamp(b, -32768, 32767));
            }
            resampler_.Push(ab[0], ab[1]);
            if (stem_count == 0) continue;
            // A stem is one voice or two (a 4-operator pair): the parts as
            // floats, a spare slot 0 past the voices, then the two added.
            for (int slot = 0; slot < Engine::kVoiceSlots; ++slot) {
                voice_a_[slot] = static_cast<float>(parts_a[slot]);
                voice_b_[slot] = static_cast<float>(parts_b[slot]);
            }
            for (int k = 0; k < stem_count; ++k) {
                stem_sample_[2 * k] = voice_a_[stem_first_[k]] + voice_a_[stem_second_[k]];
                stem_sample_[2 * k + 1] = voice_b_[stem_first_[k]] + voice_b_[stem_second_[k]];
            }
            stem_resampler_->Push(stem_sample_.data());
        }
        resampler_.Pop(frames + 2 * i);
        // The stems' resampler walks the same frame positions as the output's,
        // so the samples pushed to both are the ones each needs.
        if (stem_count != 0) stem_resampler_->Pop(stems + size_t{2} * stem_count * i);
    }
}

void Ymf262::WritePort(uint32_t port, uint32_t value) {
    const uint8_t data = static_cast<uint8_t>(value);
    switch (port) {
    case 0: address_ = data; break;
    case 2: address_ = static_cast<uint16_t>(0x100 | data); break;
    case 1:
    case 3: engine_.WriteRegister(address_, data); break;
    default: break;
    }
}

void Ymf262::Render(float* frames, int count) { RenderFrames(frames, count); }

void Ymf262::Render(int16_t* frames, int count) { RenderFrames(frames, count); }

template <typename Sample>
void Ymf262::RenderFrames(Sample* frames, int count) {
    for (int i = 0; i < count; ++i) {
        for (int n = resampler_.InputNeeded(); n > 0; --n) {
            int16_t ab[2];
            Generate(ab);
            resampler_.Push(ab[0], ab[1]);
        }
        resampler_.Pop(frames + 2 * i);
    }
}

}  // namespace opl3
