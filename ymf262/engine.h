// The synthesis engine of one chip as its users drive it: register writes
// and samples, one at a time or in spans.
//
// The core (engine_core.h) is fastest on spans of samples, so a caller who
// clocks one sample at a time is served from a short span rendered ahead:
// Clock hands its samples out one by one, and anything that changes the
// engine before they run out first rewinds it to the sample handed out
// last (the state from before the span, and the samples handed out rendered
// again). How far ahead to render is guessed from the run of samples
// between the last two changes, so that a steady stream of writes every
// few samples rarely renders in vain. The samples are the same either way.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "ymf262/engine_core.h"

namespace opl3 {

class Engine {
public:
    static constexpr int kOperators = EngineCore::kOperators;
    static constexpr int kChannels = EngineCore::kChannels;
    // Samples rendered ahead at most. Compiled to WebAssembly, where each
    // call into the kernel costs more, longer spans pay.
#if defined(__wasm__)
    static constexpr int kMostAhead = 64;
#else
    static constexpr int kMostAhead = 24;
#endif
    // After a run between two changes of at least kLongRun samples, up to
    // kMostAheadInLongRuns, and after one of at least kVeryLongRun up to
    // kMostAheadInVeryLongRuns, each render ending where the kernel's span
    // ends: steady streams then take whole spans, and a copy of the core
    // seldom. Runs of a few hundred samples that end at random (a stream of
    // writes at no fixed pace) waste less with the shorter renders.
    static constexpr int kLongRun = 256;
    static constexpr int kMostAheadInLongRuns = kMostAhead > 36 ? kMostAhead : 36;
    static constexpr int kVeryLongRun = 1024;
    static constexpr int kMostAheadInVeryLongRuns = 64;
    static_assert(kMostAheadInVeryLongRuns >= kMostAheadInLongRuns && kMostAheadInLongRuns >= kMostAhead);

    // Power-on state: every register 0, every envelope at full attenuation.
    void Reset();

    // Writes one register: 0x000-0x0FF low bank, 0x100-0x1FF high bank.
    void WriteRegister(uint16_t reg, uint8_t value);

    // Generates one chip sample: the sums of outputs A and B, clipped to 16 bits.
    void Clock(int16_t& a, int16_t& b) {
        if (ahead_next_ == ahead_count_) {
            // A kernel that gains nothing from spans clocks straight through.
            if (!core_.SpansPay()) {
                core_.Clock(a, b);
                ++run_;
                return;
            }
            RenderAhead();
        }
        a = ahead_[2 * ahead_next_];
        b = ahead_[2 * ahead_next_ + 1];
        ++ahead_next_;
    }

    // Generates `count` chip samples into `ab`, output A then output B for
    // each: the same as `count` calls of Clock, without a call per sample.
    void Render(int16_t* ab, int count);

    // The voices whose parts ClockParts and RenderParts give apart, by slot:
    //   0-17   channels 0-17 (0-8 the low bank's, 9-17 the high bank's), each
    //          as the chip mixes it: a 4-operator pair sounds through its
    //          second channel (3-5, 12-14), its first channel's slot stays 0;
    //   18-22  in rhythm mode, the drums that channels 6-8 make (their slots
    //          then stay 0): 18 bass drum (channel 6), 19 snare drum (channel
    //          7's carrier), 20 tom-tom (channel 8's modulator), 21 top
    //          cymbal (channel 8's carrier), 22 hi-hat (channel 7's
    //          modulator); outside rhythm mode these stay 0.
    static constexpr int kVoiceSlots = opl3::kVoiceSlots;
    static constexpr int kBassDrumSlot = opl3::kBassDrumSlot;
    static constexpr int kSnareSlot = opl3::kSnareSlot;
    static constexpr int kTomSlot = opl3::kTomSlot;
    static constexpr int kCymbalSlot = opl3::kCymbalSlot;
    static constexpr int kHiHatSlot = opl3::kHiHatSlot;

    // Clock, and each voice's part of outputs A and B before the output
    // clipping: parts_a[0..kVoiceSlots) and parts_b likewise. a and b are
    // the parts' sums clipped to 16 bits, the same samples Clock gives.
    void ClockParts(int16_t& a, int16_t& b, int32_t* parts_a, int32_t* parts_b) {
        const int32_t* ahead_a = nullptr;
        const int32_t* ahead_b = nullptr;
        ClockPartsInPlace(a, b, ahead_a, ahead_b);
        std::memcpy(parts_a, ahead_a, sizeof(int32_t) * kVoiceSlots);
        std::memcpy(parts_b, ahead_b, sizeof(int32_t) * kVoiceSlots);
    }

    // ClockParts without the copy: parts_a and parts_b point at the engine's
    // own kVoiceSlots parts of the sample, valid until the engine is next
    // clocked or written.
    void ClockPartsInPlace(int16_t& a, int16_t& b, const int32_t*& parts_a, const int32_t*& parts_b) {
        // Samples rendered ahead without their parts are rendered again with them.
        if (!ahead_parts_) Rewind();
        if (ahead_next_ == ahead_count_) RenderAhead(true);
        a = ahead_[2 * ahead_next_];
        b = ahead_[2 * ahead_next_ + 1];
        parts_a = ahead_parts_a_.data() + ahead_next_ * kVoiceSlots;
        parts_b = ahead_parts_b_.data() + ahead_next_ * kVoiceSlots;
        ++ahead_next_;
    }

    // Render with each sample's parts: kVoiceSlots of output A a sample into
    // parts_a, of output B into parts_b.
    void RenderParts(int16_t* ab, int32_t* parts_a, int32_t* parts_b, int count);

    // Whether operators known to stay silent are left out of the sample and
    // the noise register moves on 64 samples at a time (on by default). The
    // output is the same either way; off serves to check that.
    void SetSkipSilence(bool on);

    // Whether this processor can run kernels built for `set`.
    static bool Supports(InstructionSet set) { return EngineCore::Supports(set); }

    // Computes with the kernel built for `set` from now on (the best the
    // processor supports is the default); false, and no change, when the
    // processor lacks it.
    bool UseInstructionSet(InstructionSet set);

    // The instruction set of the kernel in use.
    InstructionSet CurrentInstructionSet() const { return core_.CurrentInstructionSet(); }

    // The best instruction set this processor supports: the default.
    static InstructionSet BestInstructionSet() { return EngineCore::BestInstructionSet(); }

private:
    void RenderAhead(bool parts = false);
    void Rewind();

    EngineCore core_;  // the chip after the samples rendered so far
    // The chip before the samples rendered ahead, while some are left: its
    // first EngineCore::RenderedBytes() bytes (the rest stays as in core_).
    EngineCore before_;
    std::array<int16_t, 2 * kMostAheadInVeryLongRuns> ahead_{};
    std::array<int32_t, kMostAheadInVeryLongRuns * kVoiceSlots> ahead_parts_a_{};
    std::array<int32_t, kMostAheadInVeryLongRuns * kVoiceSlots> ahead_parts_b_{};
    bool ahead_parts_ = false;  // the samples rendered ahead came with their parts
    int ahead_count_ = 0;       // samples rendered ahead
    int ahead_next_ = 0;        // of which Clock has handed out this many
    // Samples clocked since the last change, but for the ahead_next_ handed
    // out of the samples rendered ahead: those are added as the samples
    // ahead are let go, so that handing one out writes one counter only.
    int run_ = 0;
    int last_run_ = 0;         // samples clocked between the two changes before
    int run_before_last_ = 0;  // and between the two before those
    // The outputs of every lane of each sample rendered ahead, where the
    // kernel keeps them (history_kept_): a rewind replays the samples handed
    // out from them instead of rendering them again.
    bool history_kept_ = false;
    alignas(64) std::array<int16_t[kLanes], kMostAheadInVeryLongRuns> history_{};
};

}  // namespace opl3
