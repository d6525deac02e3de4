/* The library's C API, used from C: every failure of open, null pointers,
 * rendering to the end and after it, zero-frame requests, the length query
 * against a real render, the register callback, and several handles rendering
 * at once on two threads.
 *   api_test FIXTURE_DIR   (the modules make-api-fixtures writes) */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "brindlecast/brindlecast.h"

/* Failed checks are counted and the run goes on, so one run can report several; main turns the
   count into the exit status. */
static int failures = 0;

/* The condition is evaluated once and, unlike assert, in every build, so calls with effects such
   as pthread_create may stand inside it. The do-while makes it one statement that fits under a for
   or if without braces. */
#define CHECK(condition)                                                        \
    do {                                                                        \
        if (!(condition)) {                                                     \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                         \
        }                                                                       \
    } while (0)

/* A whole fixture file in memory. The bytes come from malloc, and whoever called read_module frees
   them. */
typedef struct {
    unsigned char* bytes;
    size_t size;
} module_bytes;

static const char* fixture_dir;

/* Loads a fixture or ends the program: a file that is absent or cannot be read in full says
   nothing about the library, so it is not counted as a failed check. */
static module_bytes read_module(const char* name) {
    char path[4096];
    module_bytes m = {NULL, 0};
    snprintf(path, sizeof path, "%s/%s", fixture_dir, name);
    FILE* f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "missing fixture %s\n", path);
        exit(1);
    }
    fseek(f, 0, SEEK_END);
    m.size = (size_t)ftell(f);
    fseek(f, 0, SEEK_SET);
    /* malloc(0) may return NULL, so an empty file still gets one byte and a usable pointer. */
    m.bytes = malloc(m.size ? m.size : 1);
    if (fread(m.bytes, 1, m.size, f) != m.size) exit(1);
    fclose(f);
    return m;
}

/* FNV-1a over a render's samples, and how many frames it had. */
typedef struct {
    uint64_t hash;
    uint64_t frames;
} render_digest;

/* Renders from the handle's current place until a call returns 0, `chunk` frames at a time. It
   does not return for a song that never ends, so a handle on such a song needs a frame_limit
   first. */
static render_digest render_all(brindlecast_song* song, size_t chunk) {
    /* Digests are compared only with each other, never with a stored value, so what matters is
       that each render starts from the same number. */
    render_digest d = {1469598103934665603ull, 0};
    int16_t* buffer = malloc(2 * chunk * sizeof *buffer);
    size_t got;
    while ((got = brindlecast_render_s16(song, buffer, chunk)) > 0) {
        /* The cast keeps a negative sample to 16 bits: -1 enters as 0xFFFF instead of setting all
           64 bits. Left and right go in as they lie in the buffer, so swapped channels would
           normally change the hash. */
        for (size_t i = 0; i < 2 * got; ++i) d.hash = (d.hash ^ (uint16_t)buffer[i]) * 1099511628211ull;
        d.frames += got;
    }
    free(buffer);
    return d;
}

/* Opens with the defaults except for the rate. On failure the check is counted and NULL returned,
   which the render and close calls accept. The caller closes the handle. */
static brindlecast_song* open_with_rate(const module_bytes* m, uint32_t rate) {
    brindlecast_options options;
    brindlecast_options_init(&options);
    options.sample_rate = rate;
    brindlecast_song* song = NULL;
    CHECK(brindlecast_open(m->bytes, m->size, &options, &song) == BRINDLECAST_OK);
    return song;
}

static void test_version_and_texts(void) {
    char expected[32];
    snprintf(expected, sizeof expected, "%d.%d.%d", BRINDLECAST_VERSION_MAJOR, BRINDLECAST_VERSION_MINOR,
             BRINDLECAST_VERSION_PATCH);
    CHECK(strcmp(brindlecast_version_string(), expected) == 0);
    CHECK(brindlecast_version() ==
          BRINDLECAST_VERSION_MAJOR * 10000u + BRINDLECAST_VERSION_MINOR * 100u + BRINDLECAST_VERSION_PATCH);
    /* Relies on the status codes running without gaps from OK to the last one; a code added after
       OUT_OF_MEMORY needs a new upper bound here. */
    for (int a = BRINDLECAST_OK; a <= BRINDLECAST_ERROR_OUT_OF_MEMORY; ++a) {
        CHECK(brindlecast_status_text((brindlecast_status)a) != NULL);
        /* Each pair is compared once, so no two statuses may share a text: status 2 is held
           against 0 and 1. */
        for (int b = BRINDLECAST_OK; b < a; ++b)
            CHECK(strcmp(brindlecast_status_text((brindlecast_status)a), brindlecast_status_text((brindlecast_status)b)) != 0);
    }
    CHECK(strcmp(brindlecast_status_text((brindlecast_status)99), "unknown status") == 0);
}

static void test_open_failures(void) {
    static const struct {
        const char* name;
        brindlecast_status status;
    } cases[] = {
        {"not-a-module.a2t", BRINDLECAST_ERROR_NOT_A_MODULE},
        {"cut-short.a2t", BRINDLECAST_ERROR_NOT_A_MODULE},
        {"bad-checksum.a2t", BRINDLECAST_ERROR_CHECKSUM},
        {"damaged-block.a2t", BRINDLECAST_ERROR_DAMAGED_BLOCK},
        {"no-order.a2t", BRINDLECAST_ERROR_NO_PLAYABLE_ORDER},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        module_bytes m = read_module(cases[i].name);
        /* Starts as a non-null pointer that is never followed, so finding NULL afterwards proves
           that open wrote it. */
        brindlecast_song* song = (brindlecast_song*)&m; /* must be set to NULL */
        const brindlecast_status status = brindlecast_open(m.bytes, m.size, NULL, &song);
        /* CHECK prints only the text of its condition, so the fixture and the status it gave are
           printed here. */
        if (status != cases[i].status) fprintf(stderr, "%s: %s\n", cases[i].name, brindlecast_status_text(status));
        CHECK(status == cases[i].status);
        CHECK(song == NULL);
        free(m.bytes);
    }

    module_bytes m = read_module("short.a2t");
    brindlecast_song* song = NULL;
    CHECK(brindlecast_open(m.bytes, m.size, NULL, NULL) == BRINDLECAST_ERROR_NULL_POINTER);
    /* NULL data is refused as a null pointer only when a size is claimed for it. With size 0 it
       counts as an empty module, as the call after next expects. */
    CHECK(brindlecast_open(NULL, m.size, NULL, &song) == BRINDLECAST_ERROR_NULL_POINTER);
    CHECK(song == NULL);
    CHECK(brindlecast_open(NULL, 0, NULL, &song) == BRINDLECAST_ERROR_NOT_A_MODULE);
    CHECK(brindlecast_open(m.bytes, 0, NULL, &song) == BRINDLECAST_ERROR_NOT_A_MODULE);

    /* The values just outside 8000 to 192000, zero, and one that would turn negative in a signed
       32-bit integer. */
    static const uint32_t bad_rates[] = {0, 7999, 192001, 4000000000u};
    for (size_t i = 0; i < sizeof bad_rates / sizeof bad_rates[0]; ++i) {
        brindlecast_options options;
        brindlecast_options_init(&options);
        options.sample_rate = bad_rates[i];
        CHECK(brindlecast_open(m.bytes, m.size, &options, &song) == BRINDLECAST_ERROR_BAD_OPTION);
        CHECK(song == NULL);
    }
    brindlecast_options small;
    brindlecast_options_init(&small);
    /* Four bytes cover struct_size alone, not even the sample rate. */
    small.struct_size = 4;
    CHECK(brindlecast_open(m.bytes, m.size, &small, &song) == BRINDLECAST_ERROR_BAD_OPTION);
    /* A caller built before later fields existed: what it does not know stays at the defaults. */
    brindlecast_options older;
    brindlecast_options_init(&older);
    /* The size ends just before register_callback, so the caller is taken to know only
       struct_size, sample_rate and frame_limit. */
    older.struct_size = (uint32_t)offsetof(brindlecast_options, register_callback);
    older.register_callback = (brindlecast_register_callback)(uintptr_t)1; /* garbage beyond its size */
    CHECK(brindlecast_open(m.bytes, m.size, &older, &song) == BRINDLECAST_OK);
    /* Calling the bogus callback address would crash, so a render that completes shows that the
       field was ignored. */
    CHECK(render_all(song, 4096).frames > 0);
    brindlecast_close(song);
    free(m.bytes);
}

static void test_null_handles(void) {
    int16_t s16[8];
    float f32[8];
    brindlecast_position position;
    brindlecast_song_info info;
    uint64_t frames;
    /* The render calls have no status to return, so a null handle gives 0 frames, the same answer
       as at the end of a song. */
    CHECK(brindlecast_render_s16(NULL, s16, 4) == 0);
    CHECK(brindlecast_render_f32(NULL, f32, 4) == 0);
    CHECK(brindlecast_length(NULL, &frames, NULL) == BRINDLECAST_ERROR_NULL_POINTER);
    CHECK(brindlecast_get_position(NULL, &position) == BRINDLECAST_ERROR_NULL_POINTER);
    CHECK(brindlecast_get_info(NULL, &info) == BRINDLECAST_ERROR_NULL_POINTER);
    /* These two return nothing; the test is that they come back at all. */
    brindlecast_close(NULL);
    brindlecast_options_init(NULL);

    module_bytes m = read_module("short.a2t");
    brindlecast_song* song = open_with_rate(&m, 44100);
    CHECK(brindlecast_render_s16(song, NULL, 4) == 0);
    CHECK(brindlecast_render_f32(song, NULL, 4) == 0);
    CHECK(brindlecast_get_position(song, NULL) == BRINDLECAST_ERROR_NULL_POINTER);
    CHECK(brindlecast_get_info(song, NULL) == BRINDLECAST_ERROR_NULL_POINTER);
    /* Both outputs are optional, so leaving out the two of them is not an error. */
    CHECK(brindlecast_length(song, NULL, NULL) == BRINDLECAST_OK);
    brindlecast_close(song);
    free(m.bytes);
}

static void test_render_to_the_end(void) {
    module_bytes m = read_module("short.a2t");
    brindlecast_song* song = open_with_rate(&m, 44100);
    uint64_t length = 0;
    int ends = 0;
    /* Asked before any rendering, so that the position check further down also shows that the
       query left the handle at its start. */
    CHECK(brindlecast_length(song, &length, &ends) == BRINDLECAST_OK);
    CHECK(ends == 1);
    /* Between one and ten seconds: long enough to be a real render, and short enough for the
       single-call render below. */
    CHECK(length > 44100 && length < 10 * 44100);

    brindlecast_song_info info;
    CHECK(brindlecast_get_info(song, &info) == BRINDLECAST_OK);
    CHECK(info.track_count == 2 && info.pattern_length == 16 && info.order_length == 2);
    CHECK(info.speed == 3 && info.sample_rate == 44100);

    int16_t buffer[2 * 64];
    /* A request for 0 frames returns 0, which otherwise means the end; the position read next
       shows that the song has not ended. */
    CHECK(brindlecast_render_s16(song, buffer, 0) == 0);
    brindlecast_position position;
    CHECK(brindlecast_get_position(song, &position) == BRINDLECAST_OK);
    CHECK(position.frames_rendered == 0 && !position.ended && position.order == 0 && position.row == 0);

    /* Chunks of odd sizes give the same frames as one size. */
    const render_digest odd = render_all(song, 333);
    CHECK(odd.frames == length);
    CHECK(brindlecast_get_position(song, &position) == BRINDLECAST_OK);
    CHECK(position.ended == 1 && position.at_limit == 0 && position.frames_rendered == length);
    /* Asked twice, since the end must be lasting and not reported just once. */
    CHECK(brindlecast_render_s16(song, buffer, 64) == 0);
    CHECK(brindlecast_render_s16(song, buffer, 64) == 0);
    brindlecast_close(song);

    song = open_with_rate(&m, 44100);
    /* 1 << 20 is 1,048,576 frames, more than the 441,000 the length was checked against, so the
       first call returns the whole song. */
    const render_digest whole = render_all(song, 1 << 20);
    CHECK(whole.frames == odd.frames && whole.hash == odd.hash);
    brindlecast_close(song);

    /* Floats are the same samples, scaled so that 32768 is 1.0. */
    brindlecast_song* a = open_with_rate(&m, 44100);
    /* Two handles on the same module run in step, one for each sample format, so each block can be
       compared frame by frame. */
    brindlecast_song* b = open_with_rate(&m, 44100);
    int16_t s16[2 * 500];
    float f32[2 * 500];
    size_t got;
    double worst = 0;
    while ((got = brindlecast_render_s16(a, s16, 500)) > 0) {
        CHECK(brindlecast_render_f32(b, f32, 500) == got);
        for (size_t i = 0; i < 2 * got; ++i) {
            /* The difference is measured in 16-bit steps: a float of 0.5 becomes 16384. The
               largest one in either direction is kept and may be at most one step, which leaves
               room for rounding to integers. */
            const double d = f32[i] * 32768.0 - s16[i];
            if (d > worst) worst = d;
            if (-d > worst) worst = -d;
        }
    }
    CHECK(worst <= 1.0);
    brindlecast_close(a);
    brindlecast_close(b);
    free(m.bytes);
}

static void test_endless_song(void) {
    module_bytes m = read_module("endless.a2t");
    brindlecast_options options;
    brindlecast_options_init(&options);
    /* Three seconds, 132,300 frames. Without a limit render_all would not come back from this
       song. */
    options.frame_limit = 3 * 44100;
    brindlecast_song* song = NULL;
    CHECK(brindlecast_open(m.bytes, m.size, &options, &song) == BRINDLECAST_OK);
    uint64_t length = 0;
    /* Starts at 1, so the 0 checked below must have been written by the query. */
    int ends = 1;
    CHECK(brindlecast_length(song, &length, &ends) == BRINDLECAST_OK);
    CHECK(ends == 0 && length == 3 * 44100);
    CHECK(render_all(song, 4096).frames == 3 * 44100);
    brindlecast_position position;
    brindlecast_get_position(song, &position);
    CHECK(position.ended == 1 && position.at_limit == 1);
    brindlecast_close(song);

    /* Without a limit the query looks as far as the longest WAV, and says so. */
    song = open_with_rate(&m, 44100);
    CHECK(brindlecast_length(song, &length, &ends) == BRINDLECAST_OK);
    /* A WAV file counts its size in 32 bits. Less 44 header bytes and at 4 bytes per stereo frame,
       that leaves 1,073,741,812 frames. This handle has no limit, so it is only queried and never
       rendered. */
    CHECK(ends == 0 && length == (0xFFFFFFFFull - 44) / 4);
    brindlecast_close(song);
    free(m.bytes);
}

/* What count_write keeps between calls; it reaches the callback through register_user and must
   outlive the handle. */
typedef struct {
    uint64_t writes;
    uint64_t last_frame;
    int out_of_order;
} write_count;

static void count_write(void* user, uint64_t frame, uint16_t reg, uint8_t value) {
    write_count* c = user;
    (void)value;
    /* Several writes may share a frame, so only a step backwards counts as out of order. The mark
       is never cleared, so one bad write anywhere fails the test. */
    if (frame < c->last_frame || reg > 0x1FF) c->out_of_order = 1;
    c->last_frame = frame;
    ++c->writes;
}

static void test_register_callback(void) {
    module_bytes m = read_module("short.a2t");
    write_count count = {0, 0, 0};
    brindlecast_options options;
    brindlecast_options_init(&options);
    options.register_callback = count_write;
    options.register_user = &count;
    brindlecast_song* song = NULL;
    CHECK(brindlecast_open(m.bytes, m.size, &options, &song) == BRINDLECAST_OK);
    /* The writes that set the song up are made during open, so they are already counted before the
       first render call, all at frame 0. */
    const uint64_t set_up = count.writes;
    CHECK(set_up > 0 && count.last_frame == 0);
    const render_digest d = render_all(song, 4096);
    CHECK(count.writes > set_up);
    CHECK(!count.out_of_order);
    /* Frames count from 0, so the last one rendered is d.frames - 1 and the silencing writes come
       one after it. */
    CHECK(count.last_frame == d.frames); /* the final stop, at the end */
    brindlecast_close(song);
    free(m.bytes);
}

/* One thread's work. The module is shared and only read; the digest belongs to that thread until
   it has been joined. */
typedef struct {
    const module_bytes* module;
    render_digest digest;
} thread_job;

static void* render_job(void* arg) {
    thread_job* job = arg;
    brindlecast_song* song = open_with_rate(job->module, 44100);
    /* The block size differs from the 4096 of the reference render, so a match also shows that
       block size does not affect the result. */
    job->digest = render_all(song, 1000);
    brindlecast_close(song);
    return NULL;
}

static void test_two_threads(void) {
    module_bytes a = read_module("short.a2t");
    module_bytes b = read_module("endless.a2t");
    /* The endless song is cut by its own handle's limit below. */
    thread_job jobs[4] = {{&a, {0, 0}}, {&a, {0, 0}}, {&a, {0, 0}}, {&a, {0, 0}}};
    /* The reference is rendered before any thread starts, with no other handle at work. */
    brindlecast_song* alone = open_with_rate(&a, 44100);
    const render_digest expected = render_all(alone, 4096);
    brindlecast_close(alone);

    pthread_t threads[4];
    for (int i = 0; i < 4; ++i) CHECK(pthread_create(&threads[i], NULL, render_job, &jobs[i]) == 0);
    /* Meanwhile this thread renders another song on a handle of its own. */
    brindlecast_options options;
    brindlecast_options_init(&options);
    options.frame_limit = 44100;
    brindlecast_song* other = NULL;
    CHECK(brindlecast_open(b.bytes, b.size, &options, &other) == BRINDLECAST_OK);
    /* 777 does not divide 44,100, so the limit falls inside the last block: 56 full blocks make
       43,512 frames and the last one gives 588. */
    CHECK(render_all(other, 777).frames == 44100);
    brindlecast_close(other);
    for (int i = 0; i < 4; ++i) {
        /* The join must come before the digest is read, and before a.bytes is freed, since the
           threads open their songs from it. */
        pthread_join(threads[i], NULL);
        CHECK(jobs[i].digest.frames == expected.frames && jobs[i].digest.hash == expected.hash);
    }
    free(a.bytes);
    free(b.bytes);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: api_test FIXTURE_DIR\n");
        return 2;
    }
    /* Must be set before the tests run, as read_module builds its paths from it. */
    fixture_dir = argv[1];
    test_version_and_texts();
    test_open_failures();
    test_null_handles();
    test_render_to_the_end();
    test_endless_song();
    test_register_callback();
    test_two_threads();
    if (failures) fprintf(stderr, "%d checks failed\n", failures);
    else printf("every check passed\n");
    /* The count itself is not returned, because exit statuses are cut to 8 bits and 256 failures
       would look like success. */
    return failures ? 1 : 0;
}
