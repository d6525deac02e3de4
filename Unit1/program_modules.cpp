/*
 * Ties the lifetime of one player and one chip to one object.
 */
#include "Unit1/program_modules.h"

#include "Unit1/wav_format.h"

namespace brindlecast {

TProgramModules::TProgramModules() : player(std::make_unique<a2::TPlayer>()) {
    player->OplWrite = NullWrite;
    ChipHandle = YMF262Init(kChips, kChipClock, kOutputRate);
    YMF262ResetChip(ChipHandle);
}

TProgramModules::~TProgramModules() {
    player->PlayerExit();
    // The player object itself is freed only after this, as a member.
    YMF262Shutdown();
}

}  // namespace brindlecast
