/* The library's face towards JavaScript: a handle that keeps the chip's
 * register writes in a log the caller takes out after each render call,
 * opening with plain numbers instead of the options struct, and the song's
 * facts copied into flat arrays of 32-bit words. Every 64-bit count crosses
 * as a double (exact up to 2^53 frames). */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <emscripten/emscripten.h>

#include "brindlecast/brindlecast.h"

/* Words per logged write: frame (low 32 bits), frame (high 32 bits), register << 8 | value. */
#define BCW_LOG_WORDS 3
/* Writes the log has room for before it first grows. */
#define BCW_LOG_FIRST_CAPACITY 4096

/* A song for the browser: the library's handle and the writes it made since the log was last cleared. */
typedef struct bcw_song {
    brindlecast_song* song;
    uint32_t* log;
    size_t log_count;
    size_t log_capacity;
    int log_overflowed; /* 1 once a write was lost because memory for the log ran out */
} bcw_song;

/* The register callback: appends one write, growing the log when it is full. */
static void bcw_log_write(void* user, uint64_t frame, uint16_t reg, uint8_t value) {
    bcw_song* s = (bcw_song*)user;
    if (s->log_count == s->log_capacity) {
        const size_t capacity = s->log_capacity ? 2 * s->log_capacity : BCW_LOG_FIRST_CAPACITY;
        const int too_many = capacity > SIZE_MAX / (BCW_LOG_WORDS * sizeof(uint32_t));
        uint32_t* grown = too_many ? NULL : (uint32_t*)realloc(s->log, capacity * BCW_LOG_WORDS * sizeof(uint32_t));
        if (!grown) {
            s->log_overflowed = 1;
            return;
        }
        s->log = grown;
        s->log_capacity = capacity;
    }
    uint32_t* at = s->log + s->log_count * BCW_LOG_WORDS;
    at[0] = (uint32_t)frame;
    at[1] = (uint32_t)(frame >> 32);
    at[2] = (uint32_t)reg << 8 | value;
    ++s->log_count;
}

/* Opens `size` bytes at `data` at `sample_rate` frames per second; `frame_limit` 0 for none; `loops` passes,
 * `fade_seconds` and `mute_tracks` (bit t-1: track t silent) as in brindlecast_options; `log_registers` 1 to keep
 * the register log. Returns the handle, or NULL with *status saying why. */
EMSCRIPTEN_KEEPALIVE bcw_song* bcw_open(const void* data, size_t size, uint32_t sample_rate, double frame_limit,
                                        uint32_t loops, double fade_seconds, uint32_t mute_tracks, int log_registers,
                                        int* status) {
    bcw_song* s = (bcw_song*)calloc(1, sizeof *s);
    if (!s) {
        *status = BRINDLECAST_ERROR_OUT_OF_MEMORY;
        return NULL;
    }
    brindlecast_options options;
    brindlecast_options_init(&options);
    options.sample_rate = sample_rate;
    options.frame_limit = frame_limit > 0 ? (uint64_t)frame_limit : 0;
    options.loops = loops;
    options.fade_seconds = fade_seconds;
    options.mute_tracks = mute_tracks;
    if (log_registers) {
        options.register_callback = bcw_log_write;
        options.register_user = s;
    }
    *status = brindlecast_open(data, size, &options, &s->song);
    if (*status != BRINDLECAST_OK) {
        free(s->log);
        free(s);
        return NULL;
    }
    return s;
}

/* Releases the handle, its log and everything the library holds for it; NULL is ignored. */
EMSCRIPTEN_KEEPALIVE void bcw_close(bcw_song* s) {
    if (!s) return;
    brindlecast_close(s->song);
    free(s->log);
    free(s);
}

/* Renders up to `frames` interleaved 16-bit frames; see brindlecast_render_s16. */
EMSCRIPTEN_KEEPALIVE size_t bcw_render_s16(bcw_song* s, int16_t* buffer, size_t frames) {
    return s ? brindlecast_render_s16(s->song, buffer, frames) : 0;
}

/* Renders up to `frames` interleaved float frames; see brindlecast_render_f32. */
EMSCRIPTEN_KEEPALIVE size_t bcw_render_f32(bcw_song* s, float* buffer, size_t frames) {
    return s ? brindlecast_render_f32(s->song, buffer, frames) : 0;
}

/* One pass's length in frames into out[0] and 1 or 0 for "it ends" into out[1]; the status as in brindlecast_length. */
EMSCRIPTEN_KEEPALIVE int bcw_length(const bcw_song* s, double* out) {
    if (!s || !out) return BRINDLECAST_ERROR_NULL_POINTER;
    uint64_t frames = 0;
    int ends = 0;
    const brindlecast_status status = brindlecast_length(s->song, &frames, &ends);
    out[0] = (double)frames;
    out[1] = ends;
    return status;
}

/* The whole output's length in frames (every pass, the fade, the limit) into out[0] and 1 or 0 for "it ends" into
 * out[1]; the status as in brindlecast_output_length. */
EMSCRIPTEN_KEEPALIVE int bcw_output_length(const bcw_song* s, double* out) {
    if (!s || !out) return BRINDLECAST_ERROR_NULL_POINTER;
    uint64_t frames = 0;
    int ends = 0;
    const brindlecast_status status = brindlecast_output_length(s->song, &frames, &ends);
    out[0] = (double)frames;
    out[1] = ends;
    return status;
}

/* The position as four doubles: order, row, frames rendered, and ended (0, 1) + 2 * at_limit (0, 1). */
EMSCRIPTEN_KEEPALIVE int bcw_position(const bcw_song* s, double* out) {
    if (!s || !out) return BRINDLECAST_ERROR_NULL_POINTER;
    brindlecast_position p;
    const brindlecast_status status = brindlecast_get_position(s->song, &p);
    if (status != BRINDLECAST_OK) return status;
    out[0] = p.order;
    out[1] = p.row;
    out[2] = (double)p.frames_rendered;
    out[3] = p.ended + 2 * p.at_limit;
    return status;
}

/* The song's facts as eight words in the order of brindlecast_song_info's fields. */
EMSCRIPTEN_KEEPALIVE int bcw_info(const bcw_song* s, uint32_t* out) {
    if (!s || !out) return BRINDLECAST_ERROR_NULL_POINTER;
    brindlecast_song_info info;
    const brindlecast_status status = brindlecast_get_info(s->song, &info);
    if (status != BRINDLECAST_OK) return status;
    const uint32_t words[8] = {info.track_count, info.pattern_length, info.pattern_count, info.order_length,
                               info.tempo,       info.speed,          info.macro_speedup, info.sample_rate};
    memcpy(out, words, sizeof words);
    return status;
}

/* The logged writes, BCW_LOG_WORDS words each (NULL while there are none). */
EMSCRIPTEN_KEEPALIVE const uint32_t* bcw_log_data(const bcw_song* s) {
    return s ? s->log : NULL;
}

/* How many writes the log holds. */
EMSCRIPTEN_KEEPALIVE size_t bcw_log_count(const bcw_song* s) {
    return s ? s->log_count : 0;
}

/* 1 when a write was lost because the log could not grow. */
EMSCRIPTEN_KEEPALIVE int bcw_log_overflowed(const bcw_song* s) {
    return s ? s->log_overflowed : 0;
}

/* Empties the log, keeping its memory for the next writes. */
EMSCRIPTEN_KEEPALIVE void bcw_log_clear(bcw_song* s) {
    if (s) s->log_count = 0;
}
