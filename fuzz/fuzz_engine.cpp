// The whole engine on any song: a module built from the fuzz bytes, loaded,
// and played through player, macros and a real chip (engine_input.h).
#include <cstdint>
#include <cstdlib>

#include "A2replay/song/player.h"
#include "Unit1/program_modules.h"
#include "Unit1/wav_format.h"
#include "fuzz/engine_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // One player and one chip for every input, as the program has for every
    // conversion; StartPlaying and the chip's reset begin each song afresh.
    static a2::TPlayer* const player = new a2::TPlayer();
    static const YMF262Handle chip =
        YMF262Init(brindlecast::kChips, brindlecast::kChipClock, brindlecast::kOutputRate);
    static auto* const c = new brindlecast::fuzz::TEngineCase();

    brindlecast::fuzz::DecodeEngineCase({data, size}, *c);
    // Sized exactly, so that a read past the image's end reaches the sanitizer.
    const std::vector<uint8_t> built = brindlecast::fuzz::EngineImage(*c);
    const std::vector<uint8_t> image(built.begin(), built.end());
    YMF262ResetChip(chip);
    player->OplWrite = ChipWrite(chip);
    // The module builder's images are valid: one that does not load is a fault.
    if (!brindlecast::fuzz::PlayEngineCase(*player, chip, image, c->chip_writes)) std::abort();
    player->OplWrite = NullWrite;
    return 0;
}
