// The stems of one conversion: a file per track of the song beside the mix,
// DIR/NAME-trackNN.EXT, written as the render goes. A track that does not
// sound gets no file (its stem is removed at the end); a conversion that
// fails leaves none of them behind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/audio_writer.h"

namespace brindlecast {

// DIR/NAME-mix.EXT and DIR/NAME-trackNN.EXT for the module at `input`.
std::string StemMixPath(const std::string& dir, const std::string& input, TSampleFormat format);
std::string StemTrackPath(const std::string& dir, const std::string& input, TSampleFormat format, int track);

class TStemFiles {
public:
    TStemFiles(TSampleFormat format, uint32_t rate, TAudioTags tags);

    // Creates the files of tracks 1 to `tracks` for the module at `input`;
    // false with `error` set when one cannot be.
    bool Create(const std::string& dir, const std::string& input, int tracks);
    // Writes `frames` frames of every stem: per frame 2 * tracks floats
    // (track 1 left and right, track 2, ...), 1.0 at 16-bit full scale.
    bool Write(const float* stems, size_t frames);
    // Finishes every file and removes those of tracks that never sounded.
    bool Finish();
    // Removes every file.
    void Discard();

    int error = 0;

private:
    TSampleFormat format_;
    uint32_t rate_;
    TAudioTags tags_;
    std::vector<std::unique_ptr<TAudioWriter>> files_;
    std::vector<std::string> paths_;
    std::vector<float> peaks_;     // the loudest sample of each stem so far
    std::vector<float> floats_;    // one stem's frames, for a float writer
    std::vector<int16_t> shorts_;  //   or a 16-bit one
};

}  // namespace brindlecast
