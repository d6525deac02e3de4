// Polyphase FIR conversion of the chip's stereo stream to the output rate.
#include "ymf262/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace opl3 {

namespace {

// The filter's lanes: a frame's dot products run in blocks of this many
// independent float sums (two vectors of four, or one of eight), each
// product added to its lane's sum in a separate statement so that no
// compiler fuses a multiply into an add, and the lanes summed in one fixed
// order at the end. The result therefore does not depend on the vector
// width or on how the compiler maps the vectors onto the machine.
constexpr uint32_t kLanes = 8;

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

// Pass band up to 18,000 Hz at 44,100 Hz, as a fraction of the lower of the
// two rates (which scales it with that rate below 44,100 Hz): the band a
// listener hears, kept flat far inside 0.1 dB.
constexpr double kPassEdge = 18000.0 / 44100.0;

// Above 44,100 Hz the pass band stays at 18 kHz, and the transition widens.
constexpr double kHighestPassHz = 18000.0;

// Stop band from the lower rate's Nyquist frequency: nothing above the
// output's Nyquist frequency may fold back, and no image of the chip's band
// may appear above the chip's own.
constexpr double kStopEdge = 0.5;

// Stop-band attenuation the filter's length is chosen for, in dB: 90 dB
// below the tone with a margin for the window formula's approximation and
// the float coefficients. The length is then rounded up to whole lanes and
// the window's shape fitted to that length.
constexpr double kStopAttenuation = 91.5;

// Largest table with a row for every frame position (phases x taps), 128 KiB
// of floats: 441 x 72 for 50,000 -> 44,100 fits. Pairs that would need more
// take their rows from the interpolated table instead.
constexpr uint64_t kMaxExactCoefficients = uint64_t{1} << 15;

// Rows per chip sample of the interpolated table, for every cycle per chip
// sample of the filter's cutoff. A frame's coefficients lie on a straight
// line between two rows; seen as one filter, the table interpolated that way
// repeats the pass band around every multiple of the row rate, each copy
// weighted by about (cutoff / rows)^2. With 512 rows per cycle of cutoff the
// copies stay more than 100 dB down, and the table's size stays about the
// same at every ratio: a lower cutoff needs fewer rows but more taps.
constexpr double kRowsPerCutoffCycle = 512.0;

// Interpolated tables have at least this many rows per chip sample.
constexpr uint32_t kMinRows = 8;

// Where the filter's pass band ends and its stop band begins, in cycles per
// chip sample, and how many taps it takes.
struct Design {
    double transition;  // width of the band between the pass and stop edges
    double cutoff;      // middle of that band, where the sinc's response is half
    uint32_t taps;      // coefficients per row, a whole number of lanes
};

// The filter for in_rate -> out_rate (Hz), two different nonzero rates.
Design DesignFor(uint32_t in_rate, uint32_t out_rate) {
    const uint32_t lower = std::min(in_rate, out_rate);
    const double pass_edge = lower <= 44100 ? kPassEdge : kHighestPassHz / lower;
    Design design;
    design.transition = (kStopEdge - pass_edge) * lower / in_rate;
    design.cutoff = (pass_edge + kStopEdge) / 2.0 * lower / in_rate;
    // Kaiser's length estimate for the attenuation over the transition.
    const double length = (kStopAttenuation - 7.95) / (2.285 * 2.0 * std::numbers::pi * design.transition);
    const auto taps = static_cast<uint32_t>(std::ceil(length));
    design.taps = (taps + kLanes - 1) / kLanes * kLanes;
    return design;
}

// Zeroth-order modified Bessel function of the first kind, by its power series.
double BesselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    const double quarter_x2 = x * x / 4.0;
    for (int k = 1; term > sum * 1e-17; ++k) {
        term *= quarter_x2 / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

// Kaiser's window shape parameter for a stop-band attenuation in dB (above 50 dB).
double KaiserBeta(double attenuation) {
    return 0.1102 * (attenuation - 8.7);
}

// Attenuation in dB that a Kaiser-windowed filter of `length` chip samples
// reaches over a transition of `transition` cycles per chip sample.
double KaiserAttenuation(double length, double transition) {
    return 7.95 + 2.285 * 2.0 * std::numbers::pi * transition * length;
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
    // The next frame's coefficient row, the row after it, and the weight of
    // that second row (0 when each position has its own row).
    struct Rows {
        const float* row;
        const float* next_row;
        float weight;
    };

    static Rows RowsOf(const Resampler& r) {  // the rows for the resampler's next frame
        const float* row = r.coefficients_.data() + static_cast<size_t>(r.row_) * r.taps_;
        return {row, row + r.taps_, static_cast<float>(r.remainder_) * r.remainder_scale_};
    }

    // Position (row_ + remainder_ / phases_) / rows_ of a chip sample past
    // the newest, moved on by one frame; a whole chip sample passed is one
    // more to push. With a row for every position the remainder stays 0.
    template <bool kInterpolate>
    static void Step(Resampler& r) {
        uint32_t next_row = 0;
        if constexpr (kInterpolate) {
            r.remainder_ += r.remainder_step_;
            next_row = r.remainder_ >= r.phases_ ? 1 : 0;
            r.remainder_ -= next_row * r.phases_;
        }
        r.row_ += r.row_step_ + next_row;
        const uint32_t carry = r.row_ >= r.rows_ ? 1 : 0;
        r.row_ -= carry * r.rows_;
        r.input_needed_ = static_cast<int>(r.step_whole_ + carry);
    }

    // The frame's sums in four-lane vectors: the window from the ring, but
    // for its newest four samples.
    template <bool kInterpolate>
    static Float4 SumsPortable(const Resampler& r) {
        const Rows rows = RowsOf(r);
        const Float4 weights = {rows.weight, rows.weight, rows.weight, rows.weight};
        auto coefficients = [&](size_t at) {
            return kInterpolate ? Between4(rows.row + at, rows.next_row + at, weights) : Load4(rows.row + at);
        };
        const float* left = r.left_.data() + r.write_pos_;
        const float* right = r.right_.data() + r.write_pos_;
        const size_t last = r.taps_ - kLanes;
        Sums4 lanes;
#pragma GCC unroll 4
        for (size_t block = 0; block < last; block += kLanes)
            lanes.Add(coefficients(block), coefficients(block + 4), Load4(left + block), Load4(left + block + 4),
                      Load4(right + block), Load4(right + block + 4));
        lanes.Add(coefficients(last), coefficients(last + 4), Load4(left + last), r.newest_left_,
                  Load4(right + last), r.newest_right_);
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
    // newest four as Push wrote them.
    template <bool kInterpolate>
    __attribute__((target("avx"))) static Float4 SumsAvx(const Resampler& r) {
        const Rows rows = RowsOf(r);
        const __m256 weights = _mm256_set1_ps(rows.weight);
        auto coefficients = [&](size_t at) __attribute__((target("avx"))) {
            return kInterpolate ? BetweenAvx(rows.row + at, rows.next_row + at, weights)
                                : _mm256_loadu_ps(rows.row + at);
        };
        const float* left = r.left_.data() + r.write_pos_;
        const float* right = r.right_.data() + r.write_pos_;
        const size_t last = r.taps_ - kLanes;
        __m256 left_sum = _mm256_setzero_ps();
        __m256 right_sum = _mm256_setzero_ps();
        auto add = [&](__m256 c, __m256 left_samples, __m256 right_samples) __attribute__((target("avx"))) {
            const __m256 left_product = _mm256_mul_ps(c, left_samples);
            const __m256 right_product = _mm256_mul_ps(c, right_samples);
            left_sum = _mm256_add_ps(left_sum, left_product);
            right_sum = _mm256_add_ps(right_sum, right_product);
        };
#pragma GCC unroll 4
        for (size_t block = 0; block < last; block += kLanes)
            add(coefficients(block), _mm256_loadu_ps(left + block), _mm256_loadu_ps(right + block));
        add(coefficients(last),
            _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(left + last)), __m128(r.newest_left_), 1),
            _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(right + last)), __m128(r.newest_right_), 1));
        return SumHalves(AddHalves(left_sum), AddHalves(right_sum));
    }

    template <bool kInterpolate, typename Sample>
    __attribute__((target("avx"))) static void PopAvx(Resampler& r, Sample* frame) {
        Store(SumsAvx<kInterpolate>(r), frame);
        Step<kInterpolate>(r);
    }
#endif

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
                r.pop_16_ = &PopAvx<kInterpolate, int16_t>;
                r.pop_32_ = &PopAvx<kInterpolate, int32_t>;
                r.pop_float_ = &PopAvx<kInterpolate, float>;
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
    if (interpolate_)
        Frames::Use<true>(*this, kernel);
    else
        Frames::Use<false>(*this, kernel);
}

// The filter is a windowed sinc of taps_ chip samples, centred on the point
// taps_ / 2 chip samples back. Table row p holds its points that fall on
// chip samples for a frame p / rows_ of a chip sample past the newest, each
// row scaled to unity gain at 0 Hz so that no row lifts or lowers a steady
// level. With a row for every frame position, rows_ is phases_; otherwise
// the table has rows_ + 1 rows (the last one is the first shifted by a chip
// sample), and a frame between two rows takes its coefficients on the line
// between them, which keeps unity gain at 0 Hz too.
Resampler::Resampler(uint32_t in_rate, uint32_t out_rate) {
    if (!Supports(in_rate, out_rate))
        throw std::invalid_argument("Resampler: unsupported rates " + std::to_string(in_rate) + " -> " +
                                    std::to_string(out_rate) + " Hz");
    const uint32_t divisor = std::gcd(in_rate, out_rate);
    phases_ = out_rate / divisor;
    step_whole_ = in_rate / out_rate;
    const uint32_t step_fraction = in_rate / divisor % phases_;
    remainder_scale_ = 1.0f / static_cast<float>(phases_);

    if (in_rate == out_rate) {
        taps_ = kLanes;
        rows_ = phases_;
        interpolate_ = false;
        coefficients_.assign(taps_, 0.0f);
        coefficients_[taps_ - 1] = 1.0f;
    } else {
        const Design design = DesignFor(in_rate, out_rate);
        taps_ = design.taps;
        interpolate_ = uint64_t{phases_} * taps_ > kMaxExactCoefficients;
        rows_ = interpolate_
                    ? std::max(kMinRows, static_cast<uint32_t>(std::ceil(design.cutoff * kRowsPerCutoffCycle)))
                    : phases_;
        const uint32_t table_rows = interpolate_ ? rows_ + 1 : rows_;
        coefficients_.assign(static_cast<size_t>(table_rows) * taps_, 0.0f);

        const double beta = KaiserBeta(KaiserAttenuation(taps_, design.transition));
        const double half_length = taps_ / 2.0;
        const double window_scale = 1.0 / BesselI0(beta);
        std::vector<double> row(taps_);
        for (uint32_t p = 0; p < table_rows; ++p) {
            double sum = 0.0;
            for (uint32_t t = 0; t < taps_; ++t) {
                // Row slot t meets the chip sample taps_ - 1 - t before the newest.
                const double lag = (taps_ - 1 - t) + static_cast<double>(p) / rows_;
                const double x = lag - half_length;
                const double r = x / half_length;
                const double window = r * r < 1.0 ? BesselI0(beta * std::sqrt(1.0 - r * r)) * window_scale : 0.0;
                const double arg = 2.0 * design.cutoff * x;
                const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
                row[t] = sinc * window;
                sum += row[t];
            }
            for (uint32_t t = 0; t < taps_; ++t) coefficients_[p * taps_ + t] = static_cast<float>(row[t] / sum);
        }
    }

    // One frame's step, step_fraction / phases_ of a chip sample, in rows and 1/phases_ of a row.
    const uint64_t step_in_row_parts = uint64_t{step_fraction} * rows_;
    row_step_ = static_cast<uint32_t>(step_in_row_parts / phases_);
    remainder_step_ = static_cast<uint32_t>(step_in_row_parts % phases_);
    left_.assign(2 * static_cast<size_t>(taps_), 0.0f);
    right_.assign(2 * static_cast<size_t>(taps_), 0.0f);
    UseKernel(BestKernel());
    Reset();
}

void Resampler::Reset() {
    std::fill(left_.begin(), left_.end(), 0.0f);
    std::fill(right_.begin(), right_.end(), 0.0f);
    newest_left_ = newest_right_ = Lanes{};
    write_pos_ = 0;
    row_ = 0;
    remainder_ = 0;
    input_needed_ = 1;
}

int Resampler::DelayInSamples() const {
    return phases_ == 1 && step_whole_ == 1 ? 0 : static_cast<int>(taps_ / 2);
}

size_t Resampler::HeapBytes() const {
    return (coefficients_.capacity() + left_.capacity() + right_.capacity()) * sizeof(float);
}

}  // namespace opl3
