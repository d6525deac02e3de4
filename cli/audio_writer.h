// The audio files the command line writes: WAV with 16-bit, 24-bit or 32-bit
// float samples, and FLAC. Each is created before the song is opened,
// receives the rendered frames pass by pass and is finished (sizes filled in)
// or discarded (an unfinished file removed) at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Unit1/file_io.h"

namespace brindlecast {

enum class TSampleFormat { S16, S24, F32, Flac };

// "s16", "s24", "f32" or "flac".
const char* FormatName(TSampleFormat format);

// What a file of the format holds per stereo frame and before the first one,
// and so the most frames it can hold (a WAV within 4 GiB - 1 bytes; FLAC is
// cut where a 16-bit WAV would be, so that a song that does not end stops
// at the same place).
struct TFormatLayout {
    uint32_t header_bytes;
    uint32_t frame_bytes;
    uint64_t frame_limit;
};
TFormatLayout LayoutOf(TSampleFormat format);

// What the writer of FLAC files puts into their comments.
struct TAudioTags {
    std::string title;    // the module's file name without its extension
    std::string encoder;  // "Brindlecast 1.0.0"
};

class TAudioWriter {
public:
    virtual ~TAudioWriter() = default;

    // Creates the file at `path` ("-": standard output) and writes what comes
    // before the frames; false with `error` set when that fails.
    virtual bool Create(const std::string& path) = 0;
    // Whether the writer takes 16-bit frames (WriteS16) or floats (WriteF32,
    // 1.0 at 16-bit full scale).
    virtual bool TakesFloat() const = 0;
    virtual bool WriteS16(const int16_t* frames, size_t count) = 0;
    virtual bool WriteF32(const float* frames, size_t count) = 0;
    // Completes the file (its sizes where it can seek) and closes it.
    virtual bool Finish() = 0;
    // Closes the file as it is: a WAV keeps the sizes it was created with
    // (0: a WAV without sound), a FLAC file is finished without frames.
    virtual bool Close() = 0;
    // Closes the file and removes it when it is a regular file this writer created.
    virtual void Discard() = 0;

    int error = 0;
};

// A writer for `format` at `rate` frames per second.
std::unique_ptr<TAudioWriter> MakeAudioWriter(TSampleFormat format, uint32_t rate, const TAudioTags& tags);

}  // namespace brindlecast
