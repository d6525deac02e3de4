// The chip's ports and its output at the output rate.
#include "ymf262/chip.h"

#include <algorithm>
#include <stdexcept>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace opl3 {

namespace {

#if defined(__x86_64__) || defined(__i386__)
static_assert(Engine::kVoiceSlots > 16 && Engine::kVoiceSlots < 32, "the gather reads the parts as two vectors");

// One chip sample's stems, sixteen values (eight stems) to a vector: each
// lane picks its first and second voice's part from the 23 slots of its
// output (two vectors, the lanes past the slots 0, so the spare slot reads
// 0), adds the two as integers and converts the sum to float. The parts are
// far inside 24 bits, so this is the float sum of the two parts, exactly.
// The vectors are stored whole, so the resampler's loads of the row that
// follow take their data straight from these stores.
__attribute__((target("avx512f"))) void GatherStemsAvx512(const int32_t* parts_a, const int32_t* parts_b,
                                                          const int32_t* first, const int32_t* second, float* row,
                                                          int values) {
    constexpr auto kHighSlots = static_cast<__mmask16>((1u << (Engine::kVoiceSlots - 16)) - 1);
    const __m512i a_low = _mm512_loadu_si512(parts_a);
    const __m512i a_high = _mm512_maskz_loadu_epi32(kHighSlots, parts_a + 16);
    const __m512i b_low = _mm512_loadu_si512(parts_b);
    const __m512i b_high = _mm512_maskz_loadu_epi32(kHighSlots, parts_b + 16);
    for (int v = 0; v < values; v += 16) {
        const __m512i one = _mm512_load_si512(first + v), other = _mm512_load_si512(second + v);
        const __m512i one_part = _mm512_mask_blend_epi32(0xAAAA, _mm512_permutex2var_epi32(a_low, one, a_high),
                                                         _mm512_permutex2var_epi32(b_low, one, b_high));
        const __m512i other_part = _mm512_mask_blend_epi32(0xAAAA, _mm512_permutex2var_epi32(a_low, other, a_high),
                                                           _mm512_permutex2var_epi32(b_low, other, b_high));
        // (The all-lanes masked form: GCC's plain one starts from an "undefined"
        // vector that its warnings take for an uninitialised one.)
        _mm512_store_ps(row + v, _mm512_maskz_cvtepi32_ps(0xFFFF, _mm512_add_epi32(one_part, other_part)));
    }
}
#endif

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
    // Each stem's voices, at most two; the spare slot (always 0) fills in,
    // also for the lanes past the last stem.
    lane_first_.fill(kSpareVoice);
    lane_second_.fill(kSpareVoice);
    for (int k = 0; k < routing.stems; ++k) {
        uint32_t voices = routing.stem_voices[k];
        int32_t first = kSpareVoice, second = kSpareVoice;
        if (voices != 0) first = __builtin_ctz(voices), voices &= voices - 1;
        if (voices != 0) second = __builtin_ctz(voices), voices &= voices - 1;
        if (voices != 0) throw std::invalid_argument("a stem of more than two voices");
        lane_first_[2 * k] = lane_first_[2 * k + 1] = first;
        lane_second_[2 * k] = lane_second_[2 * k + 1] = second;
    }
    if (routing.stems == 0) {
        stem_resampler_.reset();
    } else if (!stem_resampler_ || stem_resampler_->Channels() != 2 * routing.stems) {
        stem_resampler_ = std::make_unique<MultiResampler>(resampler_.Filter(), 2 * routing.stems);
    }
}

void Ymf262::RenderRouted(int16_t* frames, float* stems, int count) { RenderRoutedFrames(frames, stems, count); }

void Ymf262::RenderRouted(float* frames, float* stems, int count) { RenderRoutedFrames(frames, stems, count); }

template <typename Sample>
void Ymf262::RenderRoutedFrames(Sample* frames, float* stems, int count) {
    const int stem_count = stem_resampler_ ? routing_.stems : 0;
    // One chip sample with its parts to the output's resampler (only the
    // audible voices, summed and clipped as the chip clips) and the stems'.
    auto push = [&](int16_t a, int16_t b, const int32_t* parts_a, const int32_t* parts_b) {
        if (routing_.audible != kAllVoices) {
            int32_t sum_a = 0, sum_b = 0;
            for (int slot = 0; slot < Engine::kVoiceSlots; ++slot) {
                if (!(routing_.audible >> slot & 1)) continue;
                sum_a += parts_a[slot];
                sum_b += parts_b[slot];
            }
            a = static_cast<int16_t>(std::clamp(sum_a, -32768, 32767));
            b = static_cast<int16_t>(std::clamp(sum_b, -32768, 32767));
        }
        resampler_.Push(a, b);
        if (stem_count == 0) return;
        GatherStems(parts_a, parts_b);
        stem_resampler_->Push(stem_sample_.data());
    };
    // The output's frame i, and the stems' (which walk the same frame
    // positions as the output, so the samples pushed to both are the ones
    // each needs).
    auto pop = [&](int i) {
        resampler_.Pop(frames + 2 * i);
        if (stem_count != 0) stem_resampler_->Pop(stems + size_t{2} * stem_count * i);
    };
    // Runs of frames take their samples and parts from the engine in one
    // call, as RenderFrames does; a few frames take them one by one.
    if (count >= kFewestFramesForARun) {
        for (int i = 0; i < count;) {
            int samples = 0;
            const int end = i + resampler_.FramesWithin(count - i, kPartsRunSamples, samples);
            engine_.RenderParts(run_ab_.data(), run_parts_a_.data(), run_parts_b_.data(), samples);
            int next = 0;
            for (; i < end; ++i) {
                for (int n = resampler_.InputNeeded(); n > 0; --n, ++next)
                    push(run_ab_[2 * next], run_ab_[2 * next + 1], run_parts_a_.data() + next * Engine::kVoiceSlots,
                         run_parts_b_.data() + next * Engine::kVoiceSlots);
                pop(i);
            }
        }
        return;
    }
    const int32_t* parts_a = nullptr;
    const int32_t* parts_b = nullptr;
    for (int i = 0; i < count; ++i) {
        for (int n = resampler_.InputNeeded(); n > 0; --n) {
            int16_t ab[2];
            engine_.ClockPartsInPlace(ab[0], ab[1], parts_a, parts_b);
            push(ab[0], ab[1], parts_a, parts_b);
        }
        pop(i);
    }
}

// One chip sample's stems into stem_sample_. A stem is one voice or two (a
// 4-operator pair): the two parts as floats, added.
void Ymf262::GatherStems(const int32_t* parts_a, const int32_t* parts_b) {
    const int values = 2 * routing_.stems;
#if defined(__x86_64__) || defined(__i386__)
    if (engine_.CurrentInstructionSet() == InstructionSet::kAvx512) {
        GatherStemsAvx512(parts_a, parts_b, lane_first_.data(), lane_second_.data(), stem_sample_.data(), values);
        return;
    }
#endif
    for (int slot = 0; slot < Engine::kVoiceSlots; ++slot) {
        voice_a_[slot] = static_cast<float>(parts_a[slot]);
        voice_b_[slot] = static_cast<float>(parts_b[slot]);
    }
    for (int v = 0; v < values; v += 2) {
        stem_sample_[v] = voice_a_[lane_first_[v]] + voice_a_[lane_second_[v]];
        stem_sample_[v + 1] = voice_b_[lane_first_[v]] + voice_b_[lane_second_[v]];
    }
}

void Ymf262::Render(float* frames, int count) { RenderFrames(frames, count); }

void Ymf262::Render(int16_t* frames, int count) { RenderFrames(frames, count); }

template <typename Sample>
void Ymf262::RenderFrames(Sample* frames, int count) {
    // A run of frames takes its chip samples from the engine in one call, in
    // its longest spans: none rendered ahead in vain, no copy of the engine
    // to rewind to, no call per sample. A few frames at a time take them one
    // by one, from what the engine renders ahead.
    if (count >= kFewestFramesForARun) {
        int16_t ab[2 * kRunSamples];
        for (int i = 0; i < count;) {
            int samples = 0;
            const int end = i + resampler_.FramesWithin(count - i, kRunSamples, samples);
            engine_.Render(ab, samples);
            const int16_t* next = ab;
            for (; i < end; ++i) {
                for (int n = resampler_.InputNeeded(); n > 0; --n, next += 2) resampler_.Push(next[0], next[1]);
                resampler_.Pop(frames + 2 * i);
            }
        }
        return;
    }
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
