// Design of the polyphase filter both resamplers run: a Kaiser-windowed sinc
// for a pair of rates, as a table of coefficient rows.
#include "ymf262/resampler_filter.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace opl3::resampling {

namespace {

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
double KaiserBeta(double attenuation) { return 0.1102 * (attenuation - 8.7); }

// Attenuation in dB that a Kaiser-windowed filter of `length` chip samples
// reaches over a transition of `transition` cycles per chip sample.
double KaiserAttenuation(double length, double transition) {
    return 7.95 + 2.285 * 2.0 * std::numbers::pi * transition * length;
}

}  // namespace

// The filter is a windowed sinc of taps chip samples, centred on the point
// taps / 2 chip samples back. Table row p holds its points that fall on chip
// samples for a frame p / rows of a chip sample past the newest, each row
// scaled to unity gain at 0 Hz so that no row lifts or lowers a steady level.
// With a row for every frame position, rows is phases; otherwise the table
// has rows + 1 rows (the last one is the first shifted by a chip sample), and
// a frame between two rows takes its coefficients on the line between them,
// which keeps unity gain at 0 Hz too.
Filter DesignFilter(uint32_t in_rate, uint32_t out_rate) {
    Filter filter;
    const uint32_t divisor = std::gcd(in_rate, out_rate);
    filter.phases = out_rate / divisor;
    filter.step_whole = in_rate / out_rate;
    const uint32_t step_fraction = in_rate / divisor % filter.phases;
    filter.remainder_scale = 1.0f / static_cast<float>(filter.phases);
    std::vector<float> coefficients;

    if (in_rate == out_rate) {
        filter.taps = kLanes;
        filter.rows = filter.phases;
        filter.interpolate = false;
        coefficients.assign(filter.taps, 0.0f);
        coefficients[filter.taps - 1] = 1.0f;
    } else {
        const Design design = DesignFor(in_rate, out_rate);
        const uint32_t taps = design.taps;
        filter.taps = taps;
        filter.interpolate = uint64_t{filter.phases} * taps > kMaxExactCoefficients;
        filter.rows = filter.interpolate
                          ? std::max(kMinRows, static_cast<uint32_t>(std::ceil(design.cutoff * kRowsPerCutoffCycle)))
                          : filter.phases;
        const uint32_t rows = filter.rows;
        const uint32_t table_rows = filter.interpolate ? rows + 1 : rows;
        coefficients.assign(static_cast<size_t>(table_rows) * taps, 0.0f);

        const double beta = KaiserBeta(KaiserAttenuation(taps, design.transition));
        const double half_length = taps / 2.0;
        const double window_scale = 1.0 / BesselI0(beta);
        std::vector<double> row(taps);
        for (uint32_t p = 0; p < table_rows; ++p) {
            double sum = 0.0;
            for (uint32_t t = 0; t < taps; ++t) {
                // Row slot t meets the chip sample taps - 1 - t before the newest.
                const double lag = (taps - 1 - t) + static_cast<double>(p) / rows;
                const double x = lag - half_length;
                const double r = x / half_length;
                const double window = r * r < 1.0 ? BesselI0(beta * std::sqrt(1.0 - r * r)) * window_scale : 0.0;
                const double arg = 2.0 * design.cutoff * x;
                const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
                row[t] = sinc * window;
                sum += row[t];
            }
            for (uint32_t t = 0; t < taps; ++t) coefficients[p * taps + t] = static_cast<float>(row[t] / sum);
        }
    }

    // One frame's step, step_fraction / phases of a chip sample, in rows and 1/phases of a row.
    const uint64_t step_in_row_parts = uint64_t{step_fraction} * filter.rows;
    filter.row_step = static_cast<uint32_t>(step_in_row_parts / filter.phases);
    filter.remainder_step = static_cast<uint32_t>(step_in_row_parts % filter.phases);
    filter.delay = filter.phases == 1 && filter.step_whole == 1 ? 0 : static_cast<int>(filter.taps / 2);
    auto table = std::make_shared<const std::vector<float>>(std::move(coefficients));
    filter.coefficients = table->data();
    filter.table = std::move(table);
    return filter;
}

}  // namespace opl3::resampling
