// The library's C API on any input: a module opened with options taken from
// the input, then its facts, its length and a bounded render in both sample
// formats, with the register callback's frames checked to keep their order.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "A2replay/loading/a2t_format.h"
#include "brindlecast/brindlecast.h"
#include "tools/modbuilder/a2t_writer.h"

namespace {

constexpr uint8_t kFixMagic = 1;  // write the magic and version 11 over the image's own
constexpr uint8_t kSeal = 2;      // store the image's checksum, so the blocks are reached
constexpr uint32_t kRates[] = {8000, 11025, 22050, 44100, 48000, 96000, 192000, 7999, 192001, 0};
constexpr size_t kChunkFrames = 997;  // an odd size, so chunks end between pacing ticks

// Register writes must come in order of their frames, up to the end.
struct TCallbackCheck {
    uint64_t last_frame = 0;
    uint64_t writes = 0;
};

void CheckWrite(void* user, uint64_t frame, uint16_t reg, uint8_t) {
    auto* check = static_cast<TCallbackCheck*>(user);
    if (frame < check->last_frame || reg > 0x1FF) std::abort();
    check->last_frame = frame;
    ++check->writes;
}

}  // namespace

// Input: a mode byte (the flags above), a rate byte (index into kRates), a
// limit byte (frame limit in units of 1,000 frames), a passes-and-fade byte
// (bits 0-1: passes - 1; bits 2-4: fade in tenths of a second), a mute byte
// (bit k: tracks 4k+1..4k+4 muted), then the image.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const uint8_t mode = data[0];
    const uint32_t rate = kRates[data[1] % std::size(kRates)];
    const uint64_t limit = 1000 * (uint64_t{data[2]} + 1);
    const uint32_t loops = (data[3] & 3) + 1;
    const double fade = ((data[3] >> 2) & 7) / 10.0;
    uint32_t mute = 0;
    for (int k = 0; k < 5; ++k)
        if (data[4] >> k & 1) mute |= 0xFu << (4 * k);
    // Sized exactly, so that a read past the image's end reaches the sanitizer.
    std::vector<uint8_t> image(data + 5, data + size);
    if (image.size() >= a2::kA2tHeaderBytes) {
        if (mode & kFixMagic) {
            std::copy(a2::kA2tMagic.begin(), a2::kA2tMagic.end(), image.begin() + a2::kA2tMagicOffset);
            image[a2::kA2tVersionOffset] = a2::kA2tVersion;
        }
        if (mode & kSeal) modbuilder::SealA2t(image);
    }

    TCallbackCheck check;
    brindlecast_options options;
    brindlecast_options_init(&options);
    options.sample_rate = rate;
    options.frame_limit = limit;
    options.loops = loops;
    options.fade_seconds = fade;
    options.mute_tracks = mute;
    options.register_callback = &CheckWrite;
    options.register_user = &check;
    brindlecast_song* song = nullptr;
    const brindlecast_status status = brindlecast_open(image.data(), image.size(), &options, &song);
    if ((status == BRINDLECAST_OK) != (song != nullptr)) std::abort();
    if (status != BRINDLECAST_OK) return 0;

    brindlecast_song_info info;
    if (brindlecast_get_info(song, &info) != BRINDLECAST_OK || info.sample_rate != rate || info.track_count > 20)
        std::abort();
    uint64_t length = 0, output = 0;
    int ends = 0;
    if (brindlecast_length(song, &length, &ends) != BRINDLECAST_OK || length > limit) std::abort();
    if (brindlecast_output_length(song, &output, &ends) != BRINDLECAST_OK || output > limit) std::abort();

    std::vector<int16_t> s16(2 * kChunkFrames);
    std::vector<float> f32(2 * kChunkFrames);
    uint64_t rendered = 0;
    for (bool as_float = false;; as_float = !as_float) {
        const size_t got = as_float ? brindlecast_render_f32(song, f32.data(), kChunkFrames)
                                    : brindlecast_render_s16(song, s16.data(), kChunkFrames);
        rendered += got;
        if (got < kChunkFrames) break;
    }
    brindlecast_position position;
    brindlecast_get_position(song, &position);
    // The output is as long as measured, and nothing follows the end.
    if (!position.ended || position.frames_rendered != rendered || rendered != output) std::abort();
    if (brindlecast_render_s16(song, s16.data(), kChunkFrames) != 0) std::abort();
    brindlecast_close(song);
    return 0;
}
