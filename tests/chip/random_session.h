// A random session of register writes and waits for the chip's tests.
#pragma once

#include <cstdint>
#include <functional>
#include <random>

namespace opl3::testing {

// A random session of register writes and waits that reaches every part of
// the chip: operators, frequencies and keys, connections and panning,
// rhythm mode, 4-operator pairs and OPL3 mode, bursts of writes a sample or
// two apart, and long waits after everything has been keyed off and
// released (often with the phases standing still or waves that never go
// negative), where the silence shortcuts come in. `write(reg, value)`
// writes a register; `run(samples)` generates samples and returns false to
// stop the session.
inline void RandomSession(uint32_t seed, const std::function<void(int, int)>& write,
                          const std::function<bool(int)>& run) {
    constexpr int kNeverNegative[] = {1, 2, 3, 5};  // waveforms
    std::mt19937 random(seed);
    for (int step = 0; step < 400; ++step) {
        const int bank = static_cast<int>(random() % 2) * 0x100;
        const uint32_t kind = random() % 20;
        if (kind < 6) {
            const int rows[] = {0x20, 0x40, 0x60, 0x80, 0xE0};
            write(bank + rows[random() % 5] + static_cast<int>(random() % 0x16), random() & 0xFF);
        } else if (kind < 12) {
            write(bank + (random() % 2 ? 0xA0 : 0xB0) + static_cast<int>(random() % 9), random() & 0x3F);
        } else if (kind < 14) {
            write(bank + 0xC0 + static_cast<int>(random() % 9), random() & 0xFF);
        } else if (kind < 16) {
            write(0xBD, random() & 0xFF);
        } else if (kind < 17) {
            write(0x104, random() & 0x3F);
            write(0x105, random() % 4 ? 1 : 0);
        } else if (kind < 18) {
            // A burst of operator and connection writes one to three
            // samples apart, each to take effect on the very next sample.
            for (int i = 0; i < 40; ++i) {
                const int rows[] = {0x20, 0x40, 0x40, 0x60, 0x80, 0xE0, 0xC0};
                const int row = rows[random() % 7];
                write(bank + row + static_cast<int>(random() % (row == 0xC0 ? 9 : 0x16)), random() & 0xFF);
                if (!run(1 + static_cast<int>(random() % 3))) return;
            }
        } else {
            const bool still = random() % 2;
            for (int b = 0; b < 0x200; b += 0x100) {
                for (int c = 0; c < 9; ++c) {
                    write(b + 0xB0 + c, random() & (still ? 0x1C : 0x1F));
                    if (still) write(b + 0xA0 + c, random() % 3 ? 0 : 1);
                }
                for (int op = 0; op < 0x16; ++op) {
                    write(b + 0x80 + op, 0x0F | (random() & 0xF0));
                    if (random() % 3 == 0) write(b + 0xE0 + op, kNeverNegative[random() % 4]);
                }
            }
            write(0xBD, random() & 0xC0);
            if (!run(2000 + static_cast<int>(random() % 6000))) return;
        }
        if (!run(static_cast<int>(random() % 300))) return;
    }
}

}  // namespace opl3::testing
