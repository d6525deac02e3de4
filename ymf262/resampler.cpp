// Polyphase FIR conversion of the chip's stereo stream to the output rate.
#include "ymf262/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <string>

namespace opl3 {

namespace {

// The filter's lanes: a frame's dot products run in blocks of this many
// independent float sums, held as two vectors of four, without reordering
// any float addition, so the result does not depend on how the compiler
// maps the vectors onto the machine.
constexpr uint32_t kLanes = 8;

// Four float lanes that the compiler keeps in one vector register where
// there is one; arithmetic on it works lane by lane.
using Float4 = float __attribute__((vector_size(4 * sizeof(float))));

Float4 Load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Pass band up to 18,000 Hz at 44,100 frames per second (scaled with the
// output rate): the band a listener hears, kept flat far inside 0.1 dB.
constexpr double kPassEdge = 18000.0 / 44100.0;

// Stop band from the output's Nyquist frequency: nothing above it may fold back.
constexpr double kStopEdge = 0.5;

// Least stop-band attenuation the filter is designed for, in dB: 80 dB below
// the tone with a margin for the window formula's approximation and the
// float coefficients.
constexpr double kStopAttenuation = 90.0;

// Largest coefficient table served (phases x taps), 4 MiB of floats: rate
// pairs whose reduced ratio needs more are not supported.
constexpr uint64_t kMaxCoefficients = uint64_t{1} << 20;

// Taps per phase for in_rate -> out_rate (Kaiser's length estimate for the
// transition band above, rounded up to whole lanes); 0 for an unsupported pair.
uint64_t TapsPerPhase(uint32_t in_rate, uint32_t out_rate) {
    if (in_rate == 0 || out_rate == 0 || out_rate > in_rate) return 0;
    if (out_rate == in_rate) return kLanes;
    const double transition = (kStopEdge - kPassEdge) * out_rate / in_rate;  // cycles per chip sample
    const double length = (kStopAttenuation - 7.95) / (2.285 * 2.0 * std::numbers::pi * transition);
    if (length > static_cast<double>(kMaxCoefficients)) return 0;
    const auto taps = static_cast<uint64_t>(std::ceil(length));
    return (taps + kLanes - 1) / kLanes * kLanes;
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

// Adds the eight lanes pairwise, as vector halves, in a fixed order.
float SumLanes(Float4 low, Float4 high) {
    static_assert(kLanes == 8);
    const Float4 half = low + high;
    return (half[0] + half[2]) + (half[1] + half[3]);
}

// Rounds a sum to the nearest 16-bit sample, halves to even; an overshoot
// beyond full scale saturates instead of wrapping.
int16_t Clip16(float value) {
    // Adding and taking away 1.5 * 2^23 leaves no bits below the unit, so
    // the float unit rounds (to nearest, halves to even) without a library call.
    constexpr float kRoundingShift = 12582912.0f;
    const float clipped = std::min(std::max(value, -32768.0f), 32767.0f);
    return static_cast<int16_t>((clipped + kRoundingShift) - kRoundingShift);
}

}  // namespace

bool Resampler::Supports(uint32_t in_rate, uint32_t out_rate) {
    const uint64_t taps = TapsPerPhase(in_rate, out_rate);
    if (taps == 0) return false;
    const uint64_t phases = out_rate / std::gcd(in_rate, out_rate);
    return phases * taps <= kMaxCoefficients;
}

// The filter is a windowed sinc of taps_ x phases_ points at the common rate
// in_rate x phases_, centred on the point taps_ / 2 chip samples back; row p
// holds the points that fall on chip samples for a frame p / phases_ of a chip
// sample past the newest, each row scaled to unity gain at 0 Hz so that no
// row lifts or lowers a steady level.
Resampler::Resampler(uint32_t in_rate, uint32_t out_rate) {
    if (!Supports(in_rate, out_rate))
        throw std::invalid_argument("Resampler: unsupported rates " + std::to_string(in_rate) + " -> " +
                                    std::to_string(out_rate) + " Hz");
    const uint32_t divisor = std::gcd(in_rate, out_rate);
    phases_ = out_rate / divisor;
    step_whole_ = in_rate / out_rate;
    step_fraction_ = in_rate / divisor % phases_;
    taps_ = static_cast<uint32_t>(TapsPerPhase(in_rate, out_rate));
    coefficients_.assign(static_cast<size_t>(phases_) * taps_, 0.0f);
    left_.assign(2 * static_cast<size_t>(taps_), 0.0f);
    right_.assign(2 * static_cast<size_t>(taps_), 0.0f);

    if (in_rate == out_rate) {
        for (uint32_t p = 0; p < phases_; ++p) coefficients_[p * taps_ + taps_ - 1] = 1.0f;
        Reset();
        return;
    }

    const double transition = (kStopEdge - kPassEdge) * out_rate / in_rate;
    const double cutoff = (kPassEdge + kStopEdge) / 2.0 * out_rate / in_rate;  // cycles per chip sample
    const double beta = KaiserBeta(KaiserAttenuation(taps_, transition));
    const double half_length = taps_ / 2.0;
    const double window_scale = 1.0 / BesselI0(beta);
    std::vector<double> row(taps_);
    for (uint32_t p = 0; p < phases_; ++p) {
        double sum = 0.0;
        for (uint32_t t = 0; t < taps_; ++t) {
            // Row slot t meets the chip sample taps_ - 1 - t before the newest.
            const double lag = (taps_ - 1 - t) + static_cast<double>(p) / phases_;
            const double x = lag - half_length;
            const double r = x / half_length;
            const double window = r * r < 1.0 ? BesselI0(beta * std::sqrt(1.0 - r * r)) * window_scale : 0.0;
            const double arg = 2.0 * cutoff * x;
            const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
            row[t] = sinc * window;
            sum += row[t];
        }
        for (uint32_t t = 0; t < taps_; ++t) coefficients_[p * taps_ + t] = static_cast<float>(row[t] / sum);
    }
    Reset();
}

void Resampler::Reset() {
    std::fill(left_.begin(), left_.end(), 0.0f);
    std::fill(right_.begin(), right_.end(), 0.0f);
    write_pos_ = 0;
    phase_ = 0;
    input_needed_ = 1;
}

int Resampler::DelayInSamples() const {
    return step_whole_ == 1 && step_fraction_ == 0 ? 0 : static_cast<int>(taps_ / 2);
}

void Resampler::Pop(int16_t* frame) {
    const size_t taps = taps_;
    const float* coefficient = &coefficients_[static_cast<size_t>(phase_) * taps];
    const float* left = &left_[write_pos_];
    const float* right = &right_[write_pos_];
    Float4 left_low{}, left_high{}, right_low{}, right_high{};
    for (size_t block = 0; block < taps; block += kLanes) {
        const Float4 low = Load4(coefficient + block);
        const Float4 high = Load4(coefficient + block + 4);
        left_low += low * Load4(left + block);
        left_high += high * Load4(left + block + 4);
        right_low += low * Load4(right + block);
        right_high += high * Load4(right + block + 4);
    }
    frame[0] = Clip16(SumLanes(left_low, left_high));
    frame[1] = Clip16(SumLanes(right_low, right_high));

    phase_ += step_fraction_;
    const uint32_t carry = phase_ >= phases_ ? 1 : 0;
    phase_ -= carry * phases_;
    input_needed_ = static_cast<int>(step_whole_ + carry);
}

}  // namespace opl3
