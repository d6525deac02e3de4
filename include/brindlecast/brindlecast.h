/* Brindlecast: renders A2T modules (tracker songs for the YMF262 / OPL3 FM
 * chip) through an exact emulation of the chip.
 *
 * One handle is one song with its own player, chip and clock; handles share
 * nothing, so two of them may be used on two threads at once (one handle is
 * used by one thread at a time). No function aborts or throws: failures are
 * status codes, and null pointers are refused.
 *
 *     brindlecast_options options;
 *     brindlecast_options_init(&options);
 *     options.sample_rate = 48000;
 *     brindlecast_song* song = NULL;
 *     if (brindlecast_open(data, size, &options, &song) != BRINDLECAST_OK) ...
 *     int16_t buffer[2 * 4096];
 *     size_t frames;
 *     while ((frames = brindlecast_render_s16(song, buffer, 4096)) > 0) ...
 *     brindlecast_close(song);
 */
#ifndef BRINDLECAST_BRINDLECAST_H
#define BRINDLECAST_BRINDLECAST_H

#include <stddef.h>
#include <stdint.h>

#if defined(BRINDLECAST_BUILDING_LIBRARY)
#define BRINDLECAST_API __attribute__((visibility("default")))
#else
#define BRINDLECAST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define BRINDLECAST_VERSION_MAJOR 1
#define BRINDLECAST_VERSION_MINOR 0
#define BRINDLECAST_VERSION_PATCH 0

/* A song opened for rendering: its player, chip and clock. Opaque. */
typedef struct brindlecast_song brindlecast_song;

/* What a call reports. */
typedef enum brindlecast_status {
    BRINDLECAST_OK = 0,
    BRINDLECAST_ERROR_NULL_POINTER = 1,      /* a required pointer was NULL */
    BRINDLECAST_ERROR_BAD_OPTION = 2,        /* an option out of its range, or a struct_size too small */
    BRINDLECAST_ERROR_NOT_A_MODULE = 3,      /* too short, another format, or an unknown version */
    BRINDLECAST_ERROR_CHECKSUM = 4,          /* the module's checksum does not match its contents */
    BRINDLECAST_ERROR_DAMAGED_BLOCK = 5,     /* a compressed block does not unpack into its place */
    BRINDLECAST_ERROR_NO_PLAYABLE_ORDER = 6, /* the order list leads from its first position into jump markers only */
    BRINDLECAST_ERROR_OUT_OF_MEMORY = 7      /* memory could not be had */
} brindlecast_status;

/* Called for every chip register write that belongs to the output: `frame`
 * is the output frame (from 0) the write comes before, `reg` the register
 * (0x000-0x0FF first bank, 0x100-0x1FF second), `value` its new value. Writes
 * arrive in order, frames never decreasing: those that set the song up come
 * at frame 0, and once the song has ended, those that silence the chip come
 * at the frame after the last one rendered. A tick that ends the song is
 * not heard. */
typedef void (*brindlecast_register_callback)(void* user, uint64_t frame, uint16_t reg, uint8_t value);

/* Options for brindlecast_open. Initialise with brindlecast_options_init,
 * then change what you need; fields added in later versions come after
 * these, and struct_size tells the library how many the caller knows. */
typedef struct brindlecast_options {
    uint32_t struct_size;                            /* sizeof(brindlecast_options) as the caller was built */
    uint32_t sample_rate;                            /* output frames per second, 8000 to 192000; default 44100 */
    uint64_t frame_limit;                            /* a song that has not ended stops after this many frames; 0: never */
    brindlecast_register_callback register_callback; /* hears the chip's register writes; NULL: none */
    void* register_user;                             /* passed back to register_callback */
    uint32_t loops;       /* times the song is played through, from 1; each pass goes on from where the last ended */
    double fade_seconds;  /* 0 to 3600: after the last pass the level falls to silence over this long (a raised
                             cosine ending on a zero sample); a song that does not end fades over the last this
                             long before frame_limit (or before the longest WAV without one) instead */
    uint32_t mute_tracks; /* bit t-1 set: track t (1-20) is silent in the output, though the player still plays it
                             (its effects and timing stay, and the register callback still hears it) */
    int stems;            /* 1: each track's stem can be rendered beside the output (brindlecast_render_stems_*);
                             costs some speed, so 0 by default */
} brindlecast_options;

/* The song's place: where the player is and how far rendering has come. */
typedef struct brindlecast_position {
    uint32_t order;           /* order list position, 0 to 127 */
    uint32_t row;             /* row within the pattern, 0 to 255 */
    uint64_t frames_rendered; /* frames the render calls have returned so far */
    int ended;                /* 1 once the song has come back to its start or reached frame_limit: rendering returns 0 */
    int at_limit;             /* 1 when it was frame_limit that ended it */
} brindlecast_position;

/* The song flags in brindlecast_song_info.flags (the module's own bits). */
#define BRINDLECAST_FLAG_TEMPO_ON_RESTART 0x01 /* tempo and speed go back to the start's when the song restarts */
#define BRINDLECAST_FLAG_VOLUME_LOCK 0x02      /* the tracks' volume locks apply */
#define BRINDLECAST_FLAG_PEAK_LOCK 0x04        /* the tracks' peak locks apply */
#define BRINDLECAST_FLAG_TREMOLO_DEPTH 0x08    /* the chip's deep tremolo (4.8 dB instead of 1 dB) */
#define BRINDLECAST_FLAG_VIBRATO_DEPTH 0x10    /* the chip's deep vibrato (14 cents instead of 7) */
#define BRINDLECAST_FLAG_PAN_LOCK 0x20         /* the tracks' panning locks apply */
#define BRINDLECAST_FLAG_PERCUSSION 0x40       /* percussion mode: tracks 16-20 are the five rhythm voices */
#define BRINDLECAST_FLAG_VOLUME_SCALING 0x80   /* volumes scale with the instrument's own level */

/* Facts about the song as loaded. */
typedef struct brindlecast_song_info {
    uint32_t track_count;    /* tracks the song plays, 1 to 20 */
    uint32_t pattern_length; /* rows per pattern */
    uint32_t pattern_count;  /* patterns the module holds */
    uint32_t order_length;   /* order positions before the first jump marker (1 to 128) */
    uint32_t tempo;          /* initial player ticks per second */
    uint32_t speed;          /* initial player ticks per row */
    uint32_t macro_speedup;  /* macro ticks per player tick */
    uint32_t sample_rate;    /* the output rate the handle renders at */
    uint32_t flags;          /* BRINDLECAST_FLAG_* */
    uint32_t four_op_tracks; /* bit t-1 set for each track t whose notes play a 4-operator voice (with track t-1) */
    uint32_t instruments_used;       /* how many instruments the order list's patterns strike */
    uint32_t instrument_used_bits[8]; /* bit n % 32 of word n / 32 set when instrument n (1-255) is struck */
} brindlecast_song_info;

/* The library's version as "MAJOR.MINOR.PATCH"; never NULL. */
BRINDLECAST_API const char* brindlecast_version_string(void);

/* The library's version as MAJOR * 10000 + MINOR * 100 + PATCH. */
BRINDLECAST_API uint32_t brindlecast_version(void);

/* A short English text for a status; never NULL ("unknown status" for values it does not know). */
BRINDLECAST_API const char* brindlecast_status_text(brindlecast_status status);

/* Fills `options` with the defaults (44,100 frames per second, no frame limit, one pass, no fade); NULL is ignored. */
BRINDLECAST_API void brindlecast_options_init(brindlecast_options* options);

/* Loads a module from `size` bytes at `data` (the library keeps its own copy;
 * the caller may free its buffer on return) and readies it to play from its
 * first order position. `options` may be NULL for the defaults. On success
 * *song receives a new handle and BRINDLECAST_OK is returned; on failure
 * *song is set to NULL (when `song` is not NULL) and the status says why. */
BRINDLECAST_API brindlecast_status brindlecast_open(const void* data, size_t size, const brindlecast_options* options,
                                                    brindlecast_song** song);

/* Releases a handle and everything it holds; NULL is ignored. */
BRINDLECAST_API void brindlecast_close(brindlecast_song* song);

/* Renders up to `frames` stereo frames as interleaved signed 16-bit samples
 * (left, right) into `buffer`, which must hold 2 * frames samples. Returns
 * the frames written: fewer than asked when the song ends within them, 0
 * once it has ended (or for a NULL handle or buffer, or 0 frames). */
BRINDLECAST_API size_t brindlecast_render_s16(brindlecast_song* song, int16_t* buffer, size_t frames);

/* As brindlecast_render_s16, as 32-bit floats where 1.0 is 16-bit full scale (32768). */
BRINDLECAST_API size_t brindlecast_render_f32(brindlecast_song* song, float* buffer, size_t frames);

/* As brindlecast_render_s16, and each track's stem into `stems`, which must
 * hold 2 * track_count * frames floats (brindlecast_song_info.track_count):
 * per frame, track 1 left and right, track 2, and so on, 1.0 at 16-bit full
 * scale. A track's stem is what it makes the chip sound (a 4-operator track
 * both channels of its pair; in percussion mode tracks 16-20 each their drum),
 * taken before the chip clips its output: the stems add up to the output
 * wherever that does not clip. Muted tracks keep their stems. Returns 0 when
 * the handle was opened without the stems option. */
BRINDLECAST_API size_t brindlecast_render_stems_s16(brindlecast_song* song, int16_t* buffer, float* stems,
                                                    size_t frames);

/* As brindlecast_render_stems_s16, with the output as 32-bit floats. */
BRINDLECAST_API size_t brindlecast_render_stems_f32(brindlecast_song* song, float* buffer, float* stems,
                                                    size_t frames);

/* The length of one pass through the song at the handle's rate, in frames,
 * found by running a second player without the chip (the handle's own
 * position is not touched). *ends is 1 when the song comes back to its start,
 * 0 when it does not within the longest WAV file (about 6 h 45 min; *frames
 * is then that limit). Either output pointer may be NULL. */
BRINDLECAST_API brindlecast_status brindlecast_length(const brindlecast_song* song, uint64_t* frames, int* ends);

/* How many frames rendering gives in all with the handle's options (every
 * pass, the fade, the frame limit), found as brindlecast_length finds one
 * pass. *ends is 0 when the song does not end and the frame limit (or the
 * longest WAV without one) cuts it. Either output pointer may be NULL. */
BRINDLECAST_API brindlecast_status brindlecast_output_length(const brindlecast_song* song, uint64_t* frames,
                                                             int* ends);

/* Where the song is now; see brindlecast_position. */
BRINDLECAST_API brindlecast_status brindlecast_get_position(const brindlecast_song* song,
                                                            brindlecast_position* position);

/* Facts about the loaded song; see brindlecast_song_info. */
BRINDLECAST_API brindlecast_status brindlecast_get_info(const brindlecast_song* song, brindlecast_song_info* info);

#ifdef __cplusplus
}
#endif

#endif /* BRINDLECAST_BRINDLECAST_H */
