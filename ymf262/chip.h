// One YMF262 as a part: its four I/O ports and address latch, the synthesis
// engine, and the conversion of its output to the output rate.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "ymf262/engine.h"
#include "ymf262/multi_resampler.h"
#include "ymf262/resampler.h"

namespace opl3 {

class Ymf262 {
public:
    static constexpr uint32_t kClocksPerSample = 288;  // master-clock cycles per chip sample

    // Whether a chip on a `clock` Hz master clock can deliver `out_rate`
    // frames per second (8,000 to 192,000, or the chip's own rate).
    static bool Supports(uint32_t clock, uint32_t out_rate);

    // A chip in its power-on state; throws std::invalid_argument when
    // Supports(clock, out_rate) is false.
    Ymf262(uint32_t clock, uint32_t out_rate);

    // Power-on state: registers, synthesis, address latch and output filter.
    void Reset();

    // One access to the I/O ports: 0 selects a low-bank register, 2 a
    // high-bank one; 1 and 3 write data to the selected register. Only the
    // low byte of `value` counts; other ports are ignored.
    void WritePort(uint32_t port, uint32_t value) {
        const uint8_t data = static_cast<uint8_t>(value);
        switch (port) {
        case 0: address_ = data; break;
        case 2: address_ = static_cast<uint16_t>(0x100 | data); break;
        case 1:
        case 3: engine_.WriteRegister(address_, data); break;
        default: break;
        }
    }

    // Writes a register directly: 0x000-0x0FF low bank, 0x100-0x1FF high bank.
    void WriteRegister(uint16_t reg, uint8_t value) { engine_.WriteRegister(reg, value); }

    // One sample at the chip's own rate: outputs A and B.
    void Generate(int16_t* ab) { engine_.Clock(ab[0], ab[1]); }

    // `count` frames at the output rate, each output A then output B.
    void Render(int16_t* frames, int count);
    // The same with the resampler's own precision: 1.0 is 16-bit full scale
    // (32768), neither rounded nor clipped.
    void Render(float* frames, int count);

    uint32_t SampleRate() const { return sample_rate_; }  // the chip's own rate, Hz

    // Which voices (slots as Engine::ClockParts numbers them, a bit each)
    // the output hears, and which make up each stem.
    static constexpr int kMaxStems = 32;
    static constexpr uint32_t kAllVoices = (1u << Engine::kVoiceSlots) - 1;
    struct Routing {
        uint32_t audible = kAllVoices;  // all: the chip's own output, clipped as it clips
        int stems = 0;                  // 0: none
        std::array<uint32_t, kMaxStems> stem_voices{};
    };

    // Routes the voices from now on; stems need a second resampler, made here
    // (it throws std::bad_alloc when memory runs out). A stem has at most two
    // voices (std::invalid_argument otherwise). Set it before the
    // first frame for stems whose history starts with the output's.
    void SetRouting(const Routing& routing);

    // `count` frames of the output as routed (only the audible voices, summed
    // and clipped as the chip clips its output), and, when stems are routed,
    // each stem's frames into `stems`: per frame 2 * stems floats (stem 1
    // left and right, stem 2, ...), the voices' parts before the clipping,
    // 1.0 at 16-bit full scale.
    void RenderRouted(int16_t* frames, float* stems, int count);
    void RenderRouted(float* frames, float* stems, int count);

    // Computes with the engine's kernel for `set` from now on, and gathers
    // the stems with the same instruction set; false, and no change, when
    // the processor lacks it. The output is the same with every set.
    bool UseInstructionSet(InstructionSet set) { return engine_.UseInstructionSet(set); }

private:
    template <typename Sample>
    void RenderFrames(Sample* frames, int count);
    template <typename Sample>
    void RenderRoutedFrames(Sample* frames, float* stems, int count);
    void GatherStems(const int32_t* parts_a, const int32_t* parts_b);

    // A Render call for this many frames or more takes their chip samples in
    // runs of at most kRunSamples (kPartsRunSamples with the voices' parts).
    static constexpr int kFewestFramesForARun = 16;
    static constexpr int kRunSamples = 1024;
    static constexpr int kPartsRunSamples = 128;
    // A run holds at least one frame's samples, however far apart the rates.
    static_assert(kPartsRunSamples > Resampler::kMaxRate / Resampler::kMinRate + 1);

    Engine engine_;
    Resampler resampler_;
    Routing routing_;
    std::unique_ptr<MultiResampler> stem_resampler_;
    static constexpr int kSpareVoice = Engine::kVoiceSlots;       // a slot that stays 0
    alignas(64) std::array<float, 2 * kMaxStems> stem_sample_{};  // one chip sample's stems
    // Each value of stem_sample_ (stem k's left at 2k, its right at 2k + 1)
    // as the voices whose parts it adds: the first and the second (the
    // spare slot for none), per lane in the vector gather's order.
    alignas(64) std::array<int32_t, 2 * kMaxStems> lane_first_{};
    alignas(64) std::array<int32_t, 2 * kMaxStems> lane_second_{};
    std::array<float, Engine::kVoiceSlots + 1> voice_a_{};  // its voices' parts as floats, and the spare slot
    std::array<float, Engine::kVoiceSlots + 1> voice_b_{};
    // A run's chip samples with their voices' parts.
    std::array<int16_t, 2 * kPartsRunSamples> run_ab_{};
    std::array<int32_t, kPartsRunSamples * Engine::kVoiceSlots> run_parts_a_{};
    std::array<int32_t, kPartsRunSamples * Engine::kVoiceSlots> run_parts_b_{};
    uint32_t sample_rate_;
    uint32_t out_rate_;
    uint16_t address_ = 0;  // register selected by port 0 or 2
};

}  // namespace opl3
