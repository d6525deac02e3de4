// The program's module-level state: the one player and the one chip
// instance, started and stopped in the program's order.
#pragma once

#include <memory>

#include "A2replay/song/player.h"
#include "ymf262/ymf262.h"

namespace brindlecast {

constexpr int kChips = 1;
constexpr uint32_t kChipClock = 14400000;  // Hz

class TProgramModules {
public:
    // The player module first (it writes no registers), then the chip module:
    // the hook to NullWrite, the chip created and reset.
    TProgramModules();
    // PlayerExit first, because stopping the player may still write to the
    // chip; then the chip is shut down.
    ~TProgramModules();
    TProgramModules(const TProgramModules&) = delete;
    TProgramModules& operator=(const TProgramModules&) = delete;

    std::unique_ptr<a2::TPlayer> player;
    YMF262Handle ChipHandle = nullptr;
};

}  // namespace brindlecast
