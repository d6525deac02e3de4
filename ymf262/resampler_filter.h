// The polyphase filter that Resampler and MultiResampler share: its design
// for a pair of rates (coefficient table, length, delay) and the walk of the
// frame position through the table, so that both convert with the same
// filter, the same delay and the same frame count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace opl3::resampling {

// The filter's lanes: a frame's dot product for one channel runs in this
// many independent float sums, sum j taking taps j, j + 8, j + 16, ... in
// that order, each product rounded before it is added (never fused), and the
// sums added at the end as ((s0 + s4) + (s2 + s6)) + ((s1 + s5) + (s3 + s7)).
// Every kernel of both resamplers makes exactly these float operations, so
// a channel's frames do not depend on the kernel, the vector width, or on
// how many channels are converted together. The filter's length is a whole
// number of lanes.
constexpr uint32_t kLanes = 8;

// A filter for one pair of rates, and the frame positions it steps through.
struct Filter {
    uint32_t phases = 1;           // output rate / gcd: frame positions between two chip samples
    uint32_t rows = 1;             // rows a chip sample spans in the table: phases, or the interpolation grid
    uint32_t step_whole = 1;       // chip samples from one frame to the next: whole part
    uint32_t row_step = 0;         //   and the rest, in table rows
    uint32_t remainder_step = 0;   //   and in 1/phases of a row beyond them (0 when each position has a row)
    float remainder_scale = 1.0f;  // 1 / phases: a remainder as the weight of the next row
    uint32_t taps = kLanes;        // coefficients per row, a whole number of lanes
    bool interpolate = false;      // whether a frame's coefficients lie between two rows
    int delay = 0;                 // how far a frame lags the chip's stream, in chip samples
    // Rows of taps, each oldest sample first; one extra row when
    // interpolating. Copies of a filter share the one table, so that the
    // output's resampler and the stems' read the same rows from the cache.
    std::shared_ptr<const std::vector<float>> table;
    const float* coefficients = nullptr;  // table's first coefficient
};

// Designs the filter for in_rate -> out_rate (Hz); the pair must be one that
// Resampler::Supports. Equal rates give a filter that passes samples through.
Filter DesignFilter(uint32_t in_rate, uint32_t out_rate);

// Where the next frame lies: table row `row`, and `remainder` / phases of a
// row on towards the next one.
struct Position {
    uint32_t row = 0;
    uint32_t remainder = 0;
};

// Moves `position` on by one frame and returns how many chip samples to push
// before the frame there: (row + remainder / phases) / rows of a chip sample
// past the newest, and every whole chip sample passed is one more to push.
template <bool kInterpolate>
inline int Advance(const Filter& filter, Position& position) {
    uint32_t next_row = 0;
    if constexpr (kInterpolate) {
        position.remainder += filter.remainder_step;
        next_row = position.remainder >= filter.phases ? 1 : 0;
        position.remainder -= next_row * filter.phases;
    }
    position.row += filter.row_step + next_row;
    const uint32_t carry = position.row >= filter.rows ? 1 : 0;
    position.row -= carry * filter.rows;
    return static_cast<int>(filter.step_whole + carry);
}

// The coefficient row of the frame at `position`, the row after it, and the
// weight of that second row (0 when every position has its own row). A
// frame's coefficients are row + weight * (next_row - row), tap by tap.
struct Rows {
    const float* row;
    const float* next_row;
    float weight;
};

// Asks the cache for the coefficients of the frame at `position` (its row,
// and the next one when interpolating), so that they are at hand by the
// time that frame is worked out: the rows are visited out of order, and
// the chip's samples in between leave time enough to fetch them. kTaps:
// the filter's taps where the caller knows them when it is compiled (the
// loop then unrolls), or 0 to read them from the filter.
template <bool kInterpolate, uint32_t kTaps = 0>
inline void Prefetch(const Filter& filter, const Position& position) {
#if defined(__wasm__)
    // WebAssembly has no prefetch: the loop would be left, empty.
    (void)filter;
    (void)position;
#else
    const uint32_t taps = kTaps != 0 ? kTaps : filter.taps;
    const char* row = reinterpret_cast<const char*>(filter.coefficients + static_cast<size_t>(position.row) * taps);
    const size_t bytes = (kInterpolate ? 2 : 1) * size_t{taps} * sizeof(float);
    for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(row + at);
#endif
}

// The rows of the frame at `position`; kTaps as for Prefetch.
template <uint32_t kTaps = 0>
inline Rows RowsAt(const Filter& filter, const Position& position) {
    const uint32_t taps = kTaps != 0 ? kTaps : filter.taps;
    const float* row = filter.coefficients + static_cast<size_t>(position.row) * taps;
    return {row, row + taps, static_cast<float>(position.remainder) * filter.remainder_scale};
}

}  // namespace opl3::resampling
