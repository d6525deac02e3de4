// The chip's fixed tables, worked out exactly at compile time.
#include "ymf262/tables.h"

namespace opl3 {

namespace {

// Small constexpr math, enough to build the chip's tables exactly.
constexpr double kPi = 3.14159265358979323846;
constexpr double kLn2 = 0.69314718055994530942;

constexpr double Sin(double x) {  // x in [0, pi/2]
    double term = x;
    double sum = x;
    for (int n = 1; n < 30; ++n) {
        term *= -x * x / ((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

constexpr double Log2(double x) {  // x > 0
    int e = 0;
    while (x >= 2.0) {
        x /= 2.0;
        ++e;
    }
    while (x < 1.0) {
        x *= 2.0;
        --e;
    }
    const double y = (x - 1.0) / (x + 1.0);  // ln x = 2 atanh y
    double term = y;
    double sum = 0.0;
    for (int n = 1; n < 80; n += 2) {
        sum += term / n;
        term *= y * y;
    }
    return e + 2.0 * sum / kLn2;
}

constexpr double Exp2(double x) {  // x in [0, 1]
    double term = 1.0;
    double sum = 1.0;
    for (int n = 1; n < 30; ++n) {
        term *= x * kLn2 / n;
        sum += term;
    }
    return sum;
}

constexpr int Round(double x) { return static_cast<int>(x + 0.5); }

// The envelope clock's row for the sample after `samples` samples: it ticks
// on every other sample, and each tick takes its add and low bits from the
// count of ticks before it (a 32-bit counter).
constexpr int EgRowByCount(uint64_t samples) {
    const uint64_t ticks = samples >> 1;
    int add = 0;
    int timer_lo = 0;
    if (ticks) {
        const uint32_t timer = static_cast<uint32_t>(ticks - 1);
        int zeros = 32;
        if (timer) {
            zeros = 0;
            while (!((timer >> zeros) & 1)) ++zeros;
        }
        add = zeros > 12 ? 0 : zeros + 1;
        timer_lo = static_cast<int>(timer & 3);
    }
    return (static_cast<int>(samples & 1) * kEgAddCount + add) * 4 + timer_lo;
}

constexpr uint8_t kEgIncStep[4][4] = {
    {0, 0, 0, 0},
    {1, 0, 0, 0},
    {1, 0, 1, 0},
    {1, 1, 1, 0},
};

constexpr Tables MakeTables() {
    Tables t{};
    for (int i = 0; i < 256; ++i) {
        t.log_sin[i] = static_cast<uint16_t>(Round(-Log2(Sin((i + 0.5) * kPi / 512.0)) * 256.0));
        t.pow_fraction[i] = static_cast<uint16_t>((1024 + Round((Exp2((255 - i) / 256.0) - 1.0) * 1024.0)) << 1);
    }
    const uint16_t* log_sin = t.log_sin;
    for (int p = 0; p < 1024; ++p) {
        const uint16_t half = log_sin[(p & 0x100) ? (~p & 0xFF) : (p & 0xFF)];                // sine, one half period
        const uint16_t twice = log_sin[(p & 0x80) ? ((~p << 1) & 0xFF) : ((p << 1) & 0xFF)];  // at double speed
        const bool second_half = p & 0x200;
        t.wave[0 * 1024 + p] = half | (second_half ? kNegative : 0);                             // sine
        t.wave[1 * 1024 + p] = second_half ? kSilent : half;                                     // half sine
        t.wave[2 * 1024 + p] = half;                                                             // absolute sine
        t.wave[3 * 1024 + p] = (p & 0x100) ? kSilent : log_sin[p & 0xFF];                        // quarter sine pulses
        t.wave[4 * 1024 + p] = second_half ? kSilent : (twice | ((p & 0x100) ? kNegative : 0));  // sine, even periods
        t.wave[5 * 1024 + p] = second_half ? kSilent : twice;                   // absolute sine, even periods
        t.wave[6 * 1024 + p] = second_half ? kNegative : 0;                     // square
        t.wave[7 * 1024 + p] = second_half ? (((~p & 0x1FF) << 3) | kNegative)  // logarithmic sawtooth
                                           : ((p & 0x1FF) << 3);
    }
    for (int index = 0; index < 2 * kNegative; ++index) {
        const int level = index & (kNegative - 1);
        const int magnitude = level < 32 * 256 ? t.pow_fraction[level & 0xFF] >> (level >> 8) : 0;
        t.pow[index] = static_cast<int16_t>(index & kNegative ? ~magnitude : magnitude);
    }
    for (int row = 0; row < kEgRows; ++row) {
        const int eg_state = row / (kEgAddCount * 4);
        const int eg_add = (row / 4) % kEgAddCount;
        const int timer_lo = row % 4;
        for (int code = 4; code < 64; ++code) {
            const int rate_hi = code >> 2;
            const int rate_lo = code & 3;
            int shift = 0;
            if (rate_hi < 12) {
                if (eg_state) {
                    switch (rate_hi + eg_add) {
                    case 12: shift = 1; break;
                    case 13: shift = (rate_lo >> 1) & 1; break;
                    case 14: shift = rate_lo & 1; break;
                    default: break;
                    }
                }
            } else {
                shift = (rate_hi & 3) + kEgIncStep[rate_lo][timer_lo];
                if (shift & 4) shift = 3;
                if (!shift) shift = eg_state;
            }
            t.eg_shift[row][code] = static_cast<uint8_t>(shift);
            if (shift) t.eg_step_codes[row] |= uint64_t{1} << code;
        }
    }
    for (int n = 0; n < kEgRowPeriod; ++n) t.eg_row[n] = static_cast<uint8_t>(EgRowByCount(kEgRowPeriod + n));
    return t;
}

}  // namespace

constinit const Tables kTables = MakeTables();

}  // namespace opl3
