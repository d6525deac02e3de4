// The engine's shortcuts for silence (operators left out while they can only
// output 0, the idle chip, the noise register catching up in batches) must
// not change a single sample.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "ymf262/engine.h"

namespace {

TEST(EngineShortcuts, SkippingSilenceChangesNoSample) {
    constexpr int kNeverNegative[] = {1, 2, 3, 5};  // waveforms
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        std::mt19937 random(seed);
        auto fast = std::make_unique<opl3::Engine>();
        auto plain = std::make_unique<opl3::Engine>();
        plain->SetSkipSilence(false);
        auto write = [&](int reg, int value) {
            fast->WriteRegister(static_cast<uint16_t>(reg), static_cast<uint8_t>(value));
            plain->WriteRegister(static_cast<uint16_t>(reg), static_cast<uint8_t>(value));
        };
        long sample = 0;
        auto run = [&](int samples) {
            for (int i = 0; i < samples; ++i, ++sample) {
                int16_t fa, fb, pa, pb;
                fast->Clock(fa, fb);
                plain->Clock(pa, pb);
                if (fa != pa || fb != pb) {
                    ADD_FAILURE() << "seed " << seed << ", sample " << sample;
                    return false;
                }
            }
            return true;
        };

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
            } else {
                // Everything keyed off and released fast, often with the
                // phases standing still or waves that never go negative,
                // then a long wait.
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
}

}  // namespace
