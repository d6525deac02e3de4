// The chip's ports and its output at the output rate.
#include "ymf262/chip.h"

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
    : resampler_(ChipRate(clock), out_rate), sample_rate_(ChipRate(clock)) {}

void Ymf262::Reset() {
    engine_.Reset();
    resampler_.Reset();
    address_ = 0;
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

void Ymf262::Render(float* frames, int count) {
    for (int i = 0; i < count; ++i) {
        for (int n = resampler_.InputNeeded(); n > 0; --n) {
            int16_t ab[2];
            Generate(ab);
            resampler_.Push(ab[0], ab[1]);
        }
        resampler_.Pop(frames + 2 * i);
    }
}

void Ymf262::Render(int16_t* frames, int count) {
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
