/* embed MODULE.a2t OUT.wav: renders an A2T module to a 16-bit stereo WAV file
 * at 44,100 Hz with the brindlecast library, and prints its length. */
#include <stdio.h>
#include <stdlib.h>

#include <brindlecast/brindlecast.h>

/* Stores the low 32 bits of `v` low byte first, whatever the host's byte order: 0x1234 becomes 34
   12 00 00. */
static void put32(unsigned char* at, unsigned long v) {
    for (int i = 0; i < 4; ++i) at[i] = (unsigned char)(v >> (8 * i));
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: embed MODULE.a2t OUT.wav\n");
        return 2;
    }
    FILE* in = fopen(argv[1], "rb");
    if (!in) return perror(argv[1]), 1;
    static unsigned char module[1 << 20];
    const size_t size = fread(module, 1, sizeof module, in);
    fclose(in);

    brindlecast_song* song = NULL;
    const brindlecast_status status = brindlecast_open(module, size, NULL, &song);
    if (status != BRINDLECAST_OK) {
        fprintf(stderr, "%s: %s\n", argv[1], brindlecast_status_text(status));
        return 1;
    }
    FILE* out = fopen(argv[2], "wb");
    if (!out) return perror(argv[2]), 1;
    /* The text fills 40 bytes and the last four start as zero. It holds 44,100 Hz (0xAC44),
       176,400 bytes per second (0x2B110) and 4 bytes per frame. Writing it now reserves the space;
       both sizes are known only after the render. */
    unsigned char header[44] = "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x44\xac\0\0\x10\xb1\x02\0\x04\0\x10\0data";
    fwrite(header, 1, sizeof header, out);
    static int16_t frames[2 * 4096];
    size_t got, total = 0;
    while ((got = brindlecast_render_s16(song, frames, 4096)) > 0) {
        fwrite(frames, 4, got, out); /* little-endian samples, as the host has them */
        total += got;
    }
    brindlecast_close(song);
    /* The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36. For 1,000 frames the two
       fields get 4,036 and 4,000. */
    put32(header + 4, 36 + 4 * (unsigned long)total);
    put32(header + 40, 4 * (unsigned long)total);
    fseek(out, 0, SEEK_SET);
    fwrite(header, 1, sizeof header, out);
    if (fclose(out) != 0) return perror(argv[2]), 1;
    printf("%s: %zu frames, %.2f s\n", argv[1], total, total / 44100.0);
    return 0;
}
