// The library's C API: thin wrappers around the song renderer that turn its
// results into status codes and never let an exception out.
#include "brindlecast/brindlecast.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "A2replay/render/song_renderer.h"
#include "A2replay/song/bounds.h"
#include "A2replay/song/song_lookups.h"

// A handle: one song renderer.
struct brindlecast_song {
    // Filled by Open before the handle reaches the caller. The calls below use it without a null
    // test, so a handle must not be given out unless Open returned Ok. Deleting the handle frees
    // the renderer with it.
    std::unique_ptr<a2::TSongRenderer> renderer;
};

namespace {

// Minor and patch take two decimal digits each, so both must stay below 100 for versions to
// compare in order; 1.2.3 would give 10203.
constexpr uint32_t kVersion =
    BRINDLECAST_VERSION_MAJOR * 10000 + BRINDLECAST_VERSION_MINOR * 100 + BRINDLECAST_VERSION_PATCH;
constexpr double kMaxFadeSeconds = 3600;
// Frames a render call hands to the renderer at a time (its counts are 32-bit).
constexpr size_t kRenderChunk = 1u << 24;

// Two levels are needed because # takes its argument unexpanded. The outer macro expands
// BRINDLECAST_VERSION_MAJOR to its number first; with one level the string would hold the macro's
// name.
#define BRINDLECAST_STRINGIFY2(x) #x
#define BRINDLECAST_STRINGIFY(x) BRINDLECAST_STRINGIFY2(x)
constexpr const char* kVersionString = BRINDLECAST_STRINGIFY(BRINDLECAST_VERSION_MAJOR) "." BRINDLECAST_STRINGIFY(
    BRINDLECAST_VERSION_MINOR) "." BRINDLECAST_STRINGIFY(BRINDLECAST_VERSION_PATCH);

brindlecast_status StatusOf(a2::TOpenStatus status) {
    switch (status) {
    case a2::TOpenStatus::Ok: return BRINDLECAST_OK;
    case a2::TOpenStatus::BadOption: return BRINDLECAST_ERROR_BAD_OPTION;
    case a2::TOpenStatus::NotAModule: return BRINDLECAST_ERROR_NOT_A_MODULE;
    case a2::TOpenStatus::Checksum: return BRINDLECAST_ERROR_CHECKSUM;
    case a2::TOpenStatus::DamagedBlock: return BRINDLECAST_ERROR_DAMAGED_BLOCK;
    case a2::TOpenStatus::NoPlayableOrder: return BRINDLECAST_ERROR_NO_PLAYABLE_ORDER;
    case a2::TOpenStatus::OutOfMemory: return BRINDLECAST_ERROR_OUT_OF_MEMORY;
    }
    // Reached only by a value that none of the cases lists. The switch has no default, so a
    // compiler can still warn when a new TOpenStatus is not handled.
    return BRINDLECAST_ERROR_NOT_A_MODULE;
}

// The options the caller's struct holds, over the defaults; false when its
// size is too small for the fields every version has.
bool ReadOptions(const brindlecast_options* given, a2::TRenderOptions& options) {
    // Without a struct the renderer's own TRenderOptions defaults stay in force; those of
    // brindlecast_options_init are not applied.
    if (!given) return true;
    brindlecast_options all;
    brindlecast_options_init(&all);
    if (given->struct_size < offsetof(brindlecast_options, frame_limit)) return false;
    // A shorter struct overwrites only the front of the defaults, so the fields it lacks keep
    // them. A longer one is cut at the size known here and its extra fields are ignored.
    std::memcpy(&all, given, std::min<size_t>(given->struct_size, sizeof all));
    options.rate = all.sample_rate;
    options.frame_limit = all.frame_limit;
    options.callback = all.register_callback;
    options.callback_user = all.register_user;
    options.passes = all.loops;
    options.mute_tracks = all.mute_tracks;
    options.stems = all.stems != 0;
    // A fade outside its range (or not a number) is refused by the renderer.
    if (!(all.fade_seconds >= 0 && all.fade_seconds <= kMaxFadeSeconds)) return false;
    // NaN fails both comparisons of the negated test above, so it is refused along with negative
    // and too long fades. A fade of 2.5 seconds at rate 48000 gives 120000 frames.
    options.fade_frames = static_cast<uint64_t>(std::llround(all.fade_seconds * options.rate));
    return true;
}

// Renders in chunks until frames are done or the renderer falls short. The buffer holds two
// samples a frame, and a null stems pointer selects the plain Render. For 20000000 frames the
// chunks are 16777216 and 3222784.
template <typename Sample>
size_t RenderAll(brindlecast_song* song, Sample* buffer, float* stems, size_t frames) {
    if (!song || !buffer) return 0;
    // Each stem takes two floats a frame, so with 3 stems the stem pointer moves on 6 floats for
    // each frame done.
    const size_t stem_floats = 2 * size_t(song->renderer->StemCount());
    size_t done = 0;
    while (done < frames) {
        // The minimum is at most 2^24, so narrowing it to 32 bits loses nothing.
        const auto part = static_cast<uint32_t>(std::min(frames - done, kRenderChunk));
        const uint32_t got = stems ? song->renderer->RenderStems(buffer + 2 * done, stems + stem_floats * done, part)
                                   : song->renderer->Render(buffer + 2 * done, part);
        done += got;
        // The short chunk is already counted, so a return value below frames tells the caller
        // exactly how much of the buffer was filled.
        if (got < part) break;
    }
    return done;
}

}  // namespace

extern "C" {

const char* brindlecast_version_string(void) {
    return kVersionString;
}

uint32_t brindlecast_version(void) {
    return kVersion;
}

const char* brindlecast_status_text(brindlecast_status status) {
    switch (status) {
    case BRINDLECAST_OK: return "no error";
    case BRINDLECAST_ERROR_NULL_POINTER: return "a required pointer is NULL";
    case BRINDLECAST_ERROR_BAD_OPTION: return "an option is out of its range";
    case BRINDLECAST_ERROR_NOT_A_MODULE: return "not an A2T module";
    case BRINDLECAST_ERROR_CHECKSUM: return "the module's checksum does not match";
    case BRINDLECAST_ERROR_DAMAGED_BLOCK: return "a block of the module does not unpack";
    case BRINDLECAST_ERROR_NO_PLAYABLE_ORDER: return "no playable order in the module";
    case BRINDLECAST_ERROR_OUT_OF_MEMORY: return "out of memory";
    }
    // C callers can pass any integer as a status, so unlisted values still get a valid string. The
    // texts are literals and must not be freed.
    return "unknown status";
}

// ReadOptions also starts from these values, so a default changed here reaches callers whose
// struct is too short to hold that field.
void brindlecast_options_init(brindlecast_options* options) {
    if (!options) return;
    *options = brindlecast_options{};
    options->struct_size = sizeof(brindlecast_options);
    options->sample_rate = a2::kDefaultRate;
    options->loops = 1;
}

brindlecast_status brindlecast_open(const void* data, size_t size, const brindlecast_options* options,
                                    brindlecast_song** song) {
    // Cleared before any check, so every error return leaves the caller with a null handle, which
    // brindlecast_close accepts.
    if (song) *song = nullptr;
    // Null data is an error only with a nonzero size; an empty module goes on to Open, which
    // chooses the status.
    if (!song || (!data && size != 0)) return BRINDLECAST_ERROR_NULL_POINTER;
    a2::TRenderOptions render_options;
    if (!ReadOptions(options, render_options)) return BRINDLECAST_ERROR_BAD_OPTION;
    // The nothrow form turns a failed allocation into a null pointer, and so into a status code.
    auto* handle = new (std::nothrow) brindlecast_song;
    if (!handle) return BRINDLECAST_ERROR_OUT_OF_MEMORY;
    // Stands in for null data so that Open gets a real address. The size passed stays 0, so this
    // byte is not part of the module.
    static const uint8_t kNothing = 0;
    const auto* bytes = data ? static_cast<const uint8_t*>(data) : &kNothing;
    const a2::TOpenStatus status = a2::TSongRenderer::Open(bytes, size, render_options, handle->renderer);
    if (status != a2::TOpenStatus::Ok) {
        // The handle has not been handed out yet, so it is freed here, together with anything Open
        // left in its renderer.
        delete handle;
        return StatusOf(status);
    }
    *song = handle;
    return BRINDLECAST_OK;
}

void brindlecast_close(brindlecast_song* song) {
    delete song;
}

size_t brindlecast_render_s16(brindlecast_song* song, int16_t* buffer, size_t frames) {
    return RenderAll(song, buffer, static_cast<float*>(nullptr), frames);
}

size_t brindlecast_render_f32(brindlecast_song* song, float* buffer, size_t frames) {
    return RenderAll(song, buffer, static_cast<float*>(nullptr), frames);
}

size_t brindlecast_render_stems_s16(brindlecast_song* song, int16_t* buffer, float* stems, size_t frames) {
    // The test has to be here: RenderAll takes null stems as a request for a plain render and
    // would report frames with no stems written.
    return stems ? RenderAll(song, buffer, stems, frames) : 0;
}

size_t brindlecast_render_stems_f32(brindlecast_song* song, float* buffer, float* stems, size_t frames) {
    return stems ? RenderAll(song, buffer, stems, frames) : 0;
}

brindlecast_status brindlecast_length(const brindlecast_song* song, uint64_t* frames, int* ends) {
    if (!song) return BRINDLECAST_ERROR_NULL_POINTER;
    try {
        const a2::TSongLength length = song->renderer->MeasureLength();
        // Either output may be null when the caller does not want it. Both are written after
        // measuring, so running out of memory leaves them untouched.
        if (frames) *frames = length.frames;
        if (ends) *ends = length.ends ? 1 : 0;
        return BRINDLECAST_OK;
    } catch (const std::bad_alloc&) {
        return BRINDLECAST_ERROR_OUT_OF_MEMORY;
    }
}

brindlecast_status brindlecast_output_length(const brindlecast_song* song, uint64_t* frames, int* ends) {
    if (!song) return BRINDLECAST_ERROR_NULL_POINTER;
    try {
        const a2::TSongLength length = song->renderer->MeasureOutput();
        if (frames) *frames = length.frames;
        if (ends) *ends = length.ends ? 1 : 0;
        return BRINDLECAST_OK;
    } catch (const std::bad_alloc&) {
        return BRINDLECAST_ERROR_OUT_OF_MEMORY;
    }
}

brindlecast_status brindlecast_get_position(const brindlecast_song* song, brindlecast_position* position) {
    if (!song || !position) return BRINDLECAST_ERROR_NULL_POINTER;
    const a2::TSongRenderer& r = *song->renderer;
    position->order = r.Player().current_order;
    position->row = r.Player().current_row;
    position->frames_rendered = r.FramesRendered();
    position->ended = r.Ended() ? 1 : 0;
    position->at_limit = r.EndedAtLimit() ? 1 : 0;
    return BRINDLECAST_OK;
}

brindlecast_status brindlecast_get_info(const brindlecast_song* song, brindlecast_song_info* info) {
    if (!song || !info) return BRINDLECAST_ERROR_NULL_POINTER;
    const a2::TSongRenderer& r = *song->renderer;
    const a2::TSongData& data = r.Player().song;
    *info = brindlecast_song_info{};
    // The limit also bounds the track loop below, which reads pattern cells for tracks 1 to
    // track_count.
    info->track_count = std::min<uint32_t>(data.track_count, a2::kChannels);
    info->pattern_length = a2::PlayedRows(data.pattern_length);
    info->pattern_count = r.PatternCount();
    // Counts the orders before the first jump marker; the position test comes first, so a list
    // without markers stops at its end.
    while (info->order_length < a2::kOrderPositions && !a2::IsJumpMarker(data.order_list[info->order_length]))
        ++info->order_length;
    info->tempo = data.initial_tempo;
    info->speed = data.initial_speed;
    info->macro_speedup = data.initial_macro_speedup;
    info->sample_rate = r.Rate();
    info->flags = data.common_flags;
    // The pairs 2+1, 4+3, 6+5 of the first bank and 11+10, 13+12, 15+14 of the second.
    constexpr int kPairNoteTrack[6] = {2, 4, 6, 11, 13, 15};
    // Tracks count from 1 and mask bits from 0: flag bit 3 stands for track 11 and sets bit 10,
    // 0x400.
    for (int pair = 0; pair < 6; ++pair)
        if (data.four_op_flags >> pair & 1) info->four_op_tracks |= 1u << (kPairNoteTrack[pair] - 1);
    // Instruments struck by the patterns the order list plays.
    const a2::TPatternData* patterns = r.Player().pattern_data.get();
    bool listed[a2::kMaxPatterns] = {};
    // Unlike order_length, this goes on past jump markers, so patterns placed after a jump count
    // too. A pattern listed several times is marked once, and numbers outside the array are
    // skipped.
    for (int i = 0; i < a2::kOrderPositions; ++i)
        if (!a2::IsJumpMarker(data.order_list[i]) && data.order_list[i] < a2::kMaxPatterns) listed[data.order_list[i]] = true;
    // Null pattern data ends the loop at once and leaves the instrument fields zero.
    for (int p = 0; patterns && p < a2::kMaxPatterns; ++p) {
        if (!listed[p]) continue;
        for (uint32_t t = 1; t <= info->track_count; ++t)
            for (uint32_t row = 0; row < info->pattern_length; ++row) {
                const uint8_t n = a2::PatternCell(*patterns, static_cast<uint8_t>(p), static_cast<int>(t),
                                                  static_cast<uint8_t>(row)).instrument;
                // Instrument 0 means that the cell names none. Instrument 37 sets bit 5 of word 1.
                if (n != 0) info->instrument_used_bits[n / 32] |= 1u << (n % 32);
            }
    }
    // Counting bits gives distinct instruments, however many cells name each one. The sum relies
    // on info having been zeroed above.
    for (uint32_t word : info->instrument_used_bits) info->instruments_used += static_cast<uint32_t>(__builtin_popcount(word));
    return BRINDLECAST_OK;
}

}  // extern "C"
