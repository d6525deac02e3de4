// The loader on any image: StartPlaying (checks, checksum, blocks, order
// list) and a few ticks of what it loaded, on one player as the program has.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "A2replay/loading/a2t_format.h"
#include "A2replay/song/player.h"
#include "tools/modbuilder/a2t_writer.h"

namespace {

constexpr uint8_t kFixMagic = 1;  // write the magic and version 11 over the image's own
constexpr uint8_t kSeal = 2;      // store the image's checksum, so the blocks are reached
constexpr int kTicks = 64;

}  // namespace

// Input: a mode byte (the flags above), then the image.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static a2::TPlayer* player = new a2::TPlayer();
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    // Sized exactly (and never grown), so that a read past the image's end
    // reaches the sanitizer.
    std::vector<uint8_t> image(data + 1, data + size);
    if (image.size() >= a2::kA2tHeaderBytes) {
        if (mode & kFixMagic) {
            std::copy(a2::kA2tMagic.begin(), a2::kA2tMagic.end(), image.begin() + a2::kA2tMagicOffset);
            image[a2::kA2tVersionOffset] = a2::kA2tVersion;
        }
        if (mode & kSeal) modbuilder::SealA2t(image);
    }
    player->StartPlaying(image.data(), static_cast<uint32_t>(image.size()));
    if (player->LoadStatus != 0 && player->LoadStatus != -1) std::abort();
    if (player->LoadStatus == 0 && player->play_status == 0) {
        for (int tick = 0; tick < kTicks; ++tick) {
            player->PlayerTick();
            player->MacroTick();
        }
    }
    return 0;
}
