// Polyphase FIR conversion of the chip's stereo stream to the output rate.
#include "ymf262/resampler.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace opl3 {

namespace {

using resampling::kLanes;

// Four float lanes that the compiler keeps in one vector register where
// there is one; arithmetic on it works lane by lane.
using Float4 = float __attribute__((vector_size(4 * sizeof(float))));

// Four 32-bit integer lanes, and the same bits as eight 16-bit lanes.
using Int4 = int32_t __attribute__((vector_size(4 * sizeof(int32_t))));
using Short8 = int16_t __attribute__((vector_size(8 * sizeof(int16_t))));

Float4 Load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Sums each channel's four half sums (lane j + lane j + 4 of its eight) as
// (half[0] + half[2]) + (half[1] + half[3]), both channels at once: the
// left sum comes out in lanes 0 and 2, the right in lanes 1 and 3. Each
// shuffle is of a kind the machine does in one instruction.
Float4 SumHalves(Float4 left, Float4 right) {
    const Float4 firsts = __builtin_shufflevector(left, right, 0, 1, 4, 5);   // l0 l1 r0 r1
    const Float4 seconds = __builtin_shufflevector(left, right, 2, 3, 6, 7);  // l2 l3 r2 r3
    const Float4 pairs = firsts + seconds;                                    // l0+l2 l1+l3 r0+r2 r1+r3
    const Float4 evens = __builtin_shufflevector(pairs, pairs, 0, 2, 0, 2);
    const Float4 odds = __builtin_shufflevector(pairs, pairs, 1, 3, 1, 3);
    return evens + odds;
}

// A frame's eight lane sums per channel, in four-lane vectors.
struct Sums4 {
    Float4 left_low{}, left_high{}, right_low{}, right_high{};

    // Adds one block: eight coefficients (low and high half) times eight
    // samples of each channel (low and high half), each product to its own lane.
    void Add(Float4 low, Float4 high, Float4 left_samples_low, Float4 left_samples_high, Float4 right_samples_low,
             Float4 right_samples_high) {
        const Float4 left_low_product = low * left_samples_low;
        const Float4 left_high_product = high * left_samples_high;
        const Float4 right_low_product = low * right_samples_low;
        const Float4 right_high_product = high * right_samples_high;
        left_low += left_low_product;
        left_high += left_high_product;
        right_low += right_low_product;
        right_high += right_high_product;
    }

    // Left in lanes 0 and 2, right in lanes 1 and 3.
    Float4 Total() const { return SumHalves(left_low + left_high, right_low + right_high); }
};

// Coefficients `weight` of the way from `row` to `next_row`, four lanes of them.
Float4 Between4(const float* row, const float* next_row, Float4 weight) {
    const Float4 first = Load4(row);
    const Float4 difference = Load4(next_row) - first;
    const Float4 step = weight * difference;
    return first + step;
}

// The output frame from a frame's sums, left in lane 0 and right in lane 1:
// rounded to the nearest 16-bit sample, halves to even; an overshoot beyond
// full scale saturates instead of wrapping. Lane by lane in one vector, with
// no branch and no trip through the integer registers, which would lengthen
// the frame's chain of dependent steps.
void Store(Float4 sums, int16_t* frame) {
#if defined(__wasm_simd128__)
    // The same steps in the instructions WebAssembly has for them: the
    // clipping by pseudo-minimum and -maximum (the selects above, which
    // V8 makes single instructions of, where the compiler's own choice, the
    // minimum and maximum that keep NaNs, takes it a dozen), and the rounded
    // sum taken apart as bits instead of converted (a conversion saturates,
    // and that takes V8 a few more): 1.5 * 2^23 + n is 0x4B400000 + n for
    // the whole n of 16 bits, so the bits less 0x4B400000 are n.
    const v128_t low = wasm_f32x4_pmax(v128_t(sums), wasm_f32x4_splat(-32768.0f));
    const v128_t clipped = wasm_f32x4_pmin(low, wasm_f32x4_splat(32767.0f));
    const v128_t shifted = wasm_f32x4_add(clipped, wasm_f32x4_splat(12582912.0f));
    const v128_t whole = wasm_i32x4_sub(shifted, wasm_i32x4_splat(0x4B400000));
    const int32_t pair = wasm_i32x4_extract_lane(wasm_i16x8_narrow_i32x4(whole, whole), 0);
    std::memcpy(frame, &pair, sizeof pair);
#else
    Float4 clipped = sums < -32768.0f ? -32768.0f : sums;
    clipped = clipped > 32767.0f ? 32767.0f : clipped;
    // Adding and taking away 1.5 * 2^23 leaves no bits below the unit, so
    // the float unit rounds (to nearest, halves to even) without a library call.
    constexpr float kRoundingShift = 12582912.0f;
    const Float4 rounded = (clipped + kRoundingShift) - kRoundingShift;
    // The low halves of the first two lanes, moved together.
    const Short8 halves = Short8(__builtin_convertvector(rounded, Int4));
    const Short8 pair = __builtin_shufflevector(halves, halves, 0, 2, 2, 3, 4, 5, 6, 7);
    std::memcpy(frame, &pair, 2 * sizeof(int16_t));
#endif
}

// The output frame at 32 bits: the sums scaled by 65536, rounded to the
// nearest integer, halves to even, and saturated at the 32-bit range; lane
// by lane in one vector, like the 16-bit frame.
void Store(Float4 sums, int32_t* frame) {
    const Float4 scaled = sums * 65536.0f;
    // Floats of 2^23 and more are whole already; below that, adding and
    // taking away 2^23 to the magnitude rounds it, and the sign goes back on.
    constexpr float kRoundingShift = 8388608.0f;
    const Float4 magnitude = scaled < 0.0f ? -scaled : scaled;
    const Float4 rounded_magnitude =
        magnitude < kRoundingShift ? (magnitude + kRoundingShift) - kRoundingShift : magnitude;
    Float4 rounded = scaled < 0.0f ? -rounded_magnitude : rounded_magnitude;
    // -2^31 converts exactly; the largest float below 2^31 is the top that
    // does, and anything from 2^31 up becomes the largest 32-bit integer.
    constexpr float kBottom = -2147483648.0f, kTopConverted = 2147483520.0f;
    const Int4 overflows = rounded > kTopConverted;
    rounded = rounded < kBottom ? kBottom : rounded;
    rounded = rounded > kTopConverted ? kTopConverted : rounded;
    const Int4 whole = __builtin_convertvector(rounded, Int4);
    const Int4 saturated = overflows ? Int4{} + INT32_MAX : whole;
    std::memcpy(frame, &saturated, 2 * sizeof(int32_t));
}

void Store(Float4 sums, float* frame) {
    constexpr float kScale = 1.0f / 32768.0f;
    frame[0] = sums[0] * kScale;
    frame[1] = sums[1] * kScale;
}

#if defined(__x86_64__) || defined(__i386__)

// The low and high halves of an AVX vector added lane by lane.
__attribute__((target("avx"))) Float4 AddHalves(__m256 lanes) {
    return Float4(_mm256_castps256_ps128(lanes)) + Float4(_mm256_extractf128_ps(lanes, 1));
}

// Between4's arithmetic on eight lanes.
__attribute__((target("avx"))) __m256 BetweenAvx(const float* row, const float* next_row, __m256 weight) {
    const __m256 first = _mm256_loadu_ps(row);
    const __m256 difference = _mm256_sub_ps(_mm256_loadu_ps(next_row), first);
    const __m256 step = _mm256_mul_ps(weight, difference);
    return _mm256_add_ps(first, step);
}

// Store's 16-bit frame in fewer steps: converted to whole numbers (to the
// nearest, halves to even, in the default rounding mode, as Store's own
// rounding has it), then saturated as the pair is packed to 16 bits. That
// is the same as clipping first, since a sum beyond full scale rounds to a
// whole number at or beyond it; the minimum keeps sums of 2^31 and more,
// which convert to the lowest integer, at the top.
__attribute__((target("avx"))) void StoreAvx(Float4 sums, int16_t* frame) {
    const __m128i whole = _mm_cvtps_epi32(_mm_min_ps(__m128(sums), _mm_set1_ps(32767.0f)));
    const int32_t pair = _mm_cvtsi128_si32(_mm_packs_epi32(whole, whole));
    std::memcpy(frame, &pair, sizeof pair);
}

// Store's 32-bit frame the same way: scaled and converted; a sum that
// converts to the lowest integer from 2^31 up is turned into the highest.
__attribute__((target("avx"))) void StoreAvx(Float4 sums, int32_t* frame) {
    const __m128 scaled = _mm_mul_ps(__m128(sums), _mm_set1_ps(65536.0f));
    const __m128i overflows = _mm_castps_si128(_mm_cmpge_ps(scaled, _mm_set1_ps(2147483648.0f)));
    const __m128i whole = _mm_xor_si128(_mm_cvtps_epi32(scaled), overflows);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(frame), whole);
}

// Store's float frame: both samples scaled in one step and stored together.
__attribute__((target("avx"))) void StoreAvx(Float4 sums, float* frame) {
    _mm_storel_pi(reinterpret_cast<__m64*>(frame), _mm_mul_ps(__m128(sums), _mm_set1_ps(1.0f / 32768.0f)));
}

#endif

// The fastest kernel this machine runs, found once.
Resampler::Kernel BestKernel() {
    static const Resampler::Kernel best =
        Resampler::KernelAvailable(Resampler::Kernel::kAvx) ? Resampler::Kernel::kAvx : Resampler::Kernel::kPortable;
    return best;
}

}  // namespace

// A frame in three steps: where its coefficients are, its two sums (by one
// kernel or another), and the step on to the next frame's position.
struct Resampler::Frames {
    using Rows = resampling::Rows;

    // The rows for the resampler's next frame, from the row Step found;
    // kTaps: the filter's taps, where a kernel is compiled for them, or 0.
    template <uint32_t kTaps = 0>
    static Rows RowsOf(const Resampler& r) {
        const uint32_t taps = kTaps != 0 ? kTaps : r.filter_.taps;
        return {r.row_, r.row_ + taps, static_cast<float>(r.position_.remainder) * r.filter_.remainder_scale};
    }

    // The next frame's position, one frame on, and its row; with a row for
    // every position the remainder stays 0.
    template <bool kInterpolate, uint32_t kTaps = 0>
    static void Step(Resampler& r) {
        r.input_needed_ = resampling::Advance<kInterpolate>(r.filter_, r.position_);
        r.row_ = resampling::RowsAt<kTaps>(r.filter_, r.position_).row;
        resampling::Prefetch<kInterpolate, kTaps>(r.filter_, r.position_);
    }

    // The frame's sums in four-lane vectors: the window from the ring, but
    // for its newest four samples.
    template <bool kInterpolate>
    static Float4 SumsPortable(const Resampler& r) {
        const Rows rows = RowsOf(r);
        const Float4 weights = {rows.weight, rows.weight, rows.weight, rows.weight};
        const float* left = r.left_.data() + r.write_pos_;
        const float* right = r.right_.data() + r.write_pos_;
        const size_t last = r.filter_.taps - kLanes;
        Sums4 lanes;
        // Two blocks a turn, the odd one first: four sums and the loads of a
        // turn fit in sixteen vector registers, where a wider unrolling has
        // the compiler hoist the loads and spill them (WebAssembly).
        // The blocks' places as constant steps from pointers that move on,
        // so that each load takes its place as its constant offset.
        const float* row = rows.row;
        const float* next_row = rows.next_row;
        auto coefficients_at = [&](size_t at) {
            return kInterpolate ? Between4(row + at, next_row + at, weights) : Load4(row + at);
        };
        const float* const left_last = left + last;
        if (last / kLanes % 2 != 0) {
            lanes.Add(coefficients_at(0), coefficients_at(4), Load4(left), Load4(left + 4), Load4(right),
                      Load4(right + 4));
            row += kLanes, next_row += kLanes, left += kLanes, right += kLanes;
        }
#pragma GCC unroll 1
        for (; left != left_last; row += 2 * kLanes, next_row += 2 * kLanes, left += 2 * kLanes, right += 2 * kLanes) {
            lanes.Add(coefficients_at(0), coefficients_at(4), Load4(left), Load4(left + 4), Load4(right),
                      Load4(right + 4));
            lanes.Add(coefficients_at(8), coefficients_at(12), Load4(left + 8), Load4(left + 12), Load4(right + 8),
                      Load4(right + 12));
        }
        // The last block, with the newest samples (the pointers are at it now).
        lanes.Add(coefficients_at(0), coefficients_at(4), Load4(left), r.newest_left_, Load4(right), r.newest_right_);
        return lanes.Total();
    }

    template <bool kInterpolate, typename Sample>
    static void PopPortable(Resampler& r, Sample* frame) {
        Store(SumsPortable<kInterpolate>(r), frame);
        Step<kInterpolate>(r);
    }

#if defined(__x86_64__) || defined(__i386__)
    // SumsPortable's arithmetic with all eight lanes of a channel in one
    // vector; the last block's halves are loaded apart, the second from the
    // newest four as Push wrote them. kTaps: the filter's taps, for the
    // usual filters, so that the blocks unroll whole; 0 for any other.
    // kFromZero: whether each sum starts from 0 as the filter's order has it
    // or from its first product. The two differ only in the sign of a sum
    // of 0 (0 + -0 is +0), and so in no frame rounded to an integer: the
    // integer frames leave out that first addition and its wait.
    template <bool kInterpolate, uint32_t kTaps, bool kFromZero>
    __attribute__((target("avx"))) static Float4 SumsAvx(const Resampler& r) {
        const uint32_t taps = kTaps != 0 ? kTaps : r.filter_.taps;
        const Rows rows = RowsOf<kTaps>(r);
        const __m256 weights = _mm256_set1_ps(rows.weight);
        auto coefficients = [&](size_t at) __attribute__((target("avx"))) {
            return kInterpolate ? BetweenAvx(rows.row + at, rows.next_row + at, weights)
                                : _mm256_loadu_ps(rows.row + at);
        };
        const float* left = r.left_.data() + r.write_pos_;
        const float* right = r.right_.data() + r.write_pos_;
        const size_t last = taps - kLanes;
        __m256 left_sum, right_sum;
        auto start = [&](__m256 c, __m256 left_samples, __m256 right_samples) __attribute__((target("avx"))) {
            left_sum = _mm256_mul_ps(c, left_samples);
            right_sum = _mm256_mul_ps(c, right_samples);
            if constexpr (kFromZero) {
                left_sum = _mm256_add_ps(_mm256_setzero_ps(), left_sum);
                right_sum = _mm256_add_ps(_mm256_setzero_ps(), right_sum);
            }
        };
        auto add = [&](__m256 c, __m256 left_samples, __m256 right_samples) __attribute__((target("avx"))) {
            const __m256 left_product = _mm256_mul_ps(c, left_samples);
            const __m256 right_product = _mm256_mul_ps(c, right_samples);
            left_sum = _mm256_add_ps(left_sum, left_product);
            right_sum = _mm256_add_ps(right_sum, right_product);
        };
        const __m256 newest_left =
            _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(left + last)), __m128(r.newest_left_), 1);
        const __m256 newest_right =
            _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(right + last)), __m128(r.newest_right_), 1);
        if (last == 0) {  // a filter of one block
            start(coefficients(0), newest_left, newest_right);
        } else {
            start(coefficients(0), _mm256_loadu_ps(left), _mm256_loadu_ps(right));
#pragma GCC unroll 32
            for (size_t block = kLanes; block < last; block += kLanes)
                add(coefficients(block), _mm256_loadu_ps(left + block), _mm256_loadu_ps(right + block));
            add(coefficients(last), newest_left, newest_right);
        }
        return SumHalves(AddHalves(left_sum), AddHalves(right_sum));
    }

    template <bool kInterpolate, uint32_t kTaps, typename Sample>
    __attribute__((target("avx"))) static void PopAvx(Resampler& r, Sample* frame) {
        StoreAvx(SumsAvx<kInterpolate, kTaps, std::is_same_v<Sample, float>>(r), frame);
        Step<kInterpolate, kTaps>(r);
    }

    // Points the Pops at the AVX kernel compiled for kTaps.
    template <bool kInterpolate, uint32_t kTaps>
    static void UseAvx(Resampler& r) {
        r.pop_16_ = &PopAvx<kInterpolate, kTaps, int16_t>;
        r.pop_32_ = &PopAvx<kInterpolate, kTaps, int32_t>;
        r.pop_float_ = &PopAvx<kInterpolate, kTaps, float>;
    }
#endif

    // FramesWithin without walking the frames. Counted in 1/phases of a
    // table row (a chip sample is rows * phases of them), frame k after the
    // next one lies k steps past it; each chip sample its position passes
    // is one more to push, besides the whole chip samples of every step.
    // The samples only grow with the frames, so the most frames within
    // `samples` are found by bisection.
    template <bool kInterpolate>
    static int FramesWithin(const Resampler& r, int frames, int samples, int& needed) {
        const resampling::Filter& f = r.filter_;
        const uint64_t start = uint64_t{r.position_.row} * f.phases + (kInterpolate ? r.position_.remainder : 0);
        const uint64_t step = uint64_t{f.row_step} * f.phases + (kInterpolate ? f.remainder_step : 0);
        const uint64_t sample = uint64_t{f.rows} * f.phases;
        auto needed_by = [&](uint64_t k) {  // for the next k + 1 frames
            return static_cast<uint64_t>(r.input_needed_) + k * f.step_whole + (start + k * step) / sample;
        };
        uint64_t fits = 0, beyond = static_cast<uint64_t>(frames);  // frames past the next one
        while (beyond - fits > 1) {
            const uint64_t middle = fits + (beyond - fits) / 2;
            (needed_by(middle) <= static_cast<uint64_t>(samples) ? fits : beyond) = middle;
        }
        needed = static_cast<int>(needed_by(fits));
        return static_cast<int>(fits) + 1;
    }

    // Points the resampler's Pops at `kernel`'s routines.
    template <bool kInterpolate>
    static void Use(Resampler& r, Kernel kernel) {
        switch (kernel) {
        case Kernel::kPortable:
            r.pop_16_ = &PopPortable<kInterpolate, int16_t>;
            r.pop_32_ = &PopPortable<kInterpolate, int32_t>;
            r.pop_float_ = &PopPortable<kInterpolate, float>;
            break;
        case Kernel::kAvx:
#if defined(__x86_64__) || defined(__i386__)
            // The filters of 44,100 and 48,000 Hz and of 96,000 Hz and more.
            switch (r.filter_.taps) {
            case 72: UseAvx<kInterpolate, 72>(r); break;
            case 56: UseAvx<kInterpolate, 56>(r); break;
            case 48: UseAvx<kInterpolate, 48>(r); break;
            default: UseAvx<kInterpolate, 0>(r); break;
            }
#endif
            break;
        }
    }
};

bool Resampler::Supports(uint32_t in_rate, uint32_t out_rate) {
    if (in_rate == 0 || out_rate == 0) return false;
    if (in_rate == out_rate) return true;
    return in_rate >= kMinRate && in_rate <= kMaxRate && out_rate >= kMinRate && out_rate <= kMaxRate;
}

bool Resampler::KernelAvailable(Kernel kernel) {
    switch (kernel) {
    case Kernel::kPortable: return true;
#if defined(__x86_64__) || defined(__i386__)
    case Kernel::kAvx:
        __builtin_cpu_init();  // in case a resampler is built before the library's own start-up code ran
        return __builtin_cpu_supports("avx");
#else
    case Kernel::kAvx: return false;
#endif
    }
    return false;
}

void Resampler::UseKernel(Kernel kernel) {
    if (!KernelAvailable(kernel)) throw std::invalid_argument("Resampler: kernel not available on this machine");
    if (filter_.interpolate)
        Frames::Use<true>(*this, kernel);
    else
        Frames::Use<false>(*this, kernel);
}

// The filter comes from the design both resamplers share; the two channels'
// histories hold one window each, twice over.
Resampler::Resampler(uint32_t in_rate, uint32_t out_rate) {
    if (!Supports(in_rate, out_rate))
        throw std::invalid_argument("Resampler: unsupported rates " + std::to_string(in_rate) + " -> " +
                                    std::to_string(out_rate) + " Hz");
    filter_ = resampling::DesignFilter(in_rate, out_rate);
    left_.assign(2 * static_cast<size_t>(filter_.taps), 0.0f);
    right_.assign(2 * static_cast<size_t>(filter_.taps), 0.0f);
    UseKernel(BestKernel());
    Reset();
}

void Resampler::Reset() {
    std::fill(left_.begin(), left_.end(), 0.0f);
    std::fill(right_.begin(), right_.end(), 0.0f);
    newest_left_ = newest_right_ = Lanes{};
    write_pos_ = 0;
    position_ = {};
    row_ = filter_.coefficients;
    input_needed_ = 1;
}

int Resampler::FramesWithin(int frames, int samples, int& needed) const {
    return filter_.interpolate ? Frames::FramesWithin<true>(*this, frames, samples, needed)
                               : Frames::FramesWithin<false>(*this, frames, samples, needed);
}

int Resampler::DelayInSamples() const { return filter_.delay; }

size_t Resampler::HeapBytes() const {
    return (filter_.table->capacity() + left_.capacity() + right_.capacity()) * sizeof(float);
}

}  // namespace opl3
