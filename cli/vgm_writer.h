// Writes the chip's register writes of a conversion as a VGM 1.51 file for a
// YMF262 at 14,400,000 Hz: each write placed before the first WAV frame it
// affects, waits counted in 44,100 Hz samples. The commands go to the file as
// the run goes, through a small buffer, and the header is filled in at the
// end, so memory stays the same whatever the song.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Unit1/file_io.h"
#include "Unit1/register_log.h"

namespace brindlecast {

constexpr uint32_t kVgmHeaderBytes = 0x80;
constexpr uint32_t kVgmVersion = 0x151;
constexpr uint8_t kVgmWriteLowBank = 0x5E;   // register, data
constexpr uint8_t kVgmWriteHighBank = 0x5F;  // register, data
constexpr uint8_t kVgmWaitSamples = 0x61;    // 16-bit count
constexpr uint8_t kVgmWait735 = 0x62;
constexpr uint8_t kVgmWait882 = 0x63;
constexpr uint8_t kVgmEnd = 0x66;
constexpr uint8_t kVgmWaitShort = 0x70;      // + (count - 1), count 1..16
constexpr uint32_t kVgmSampleRate = 44100;   // the samples a VGM's waits count

// The longest VGM file its header can describe: the end-of-file field holds
// the length - 4 in 32 bits.
constexpr uint64_t kVgmMaxBytes = 0xFFFFFFFFull + 4;

class TVgmWriter final : public TRegisterLog {
public:
    // The file is created when the first register write is due (or at
    // Close), so a run that fails its checks leaves none behind. A log that
    // would grow past `max_bytes` stops there (see Truncated). The frames it
    // is told of are at `rate` frames per second; the log counts its waits in
    // 44,100 Hz samples, as the format has them.
    explicit TVgmWriter(std::string path, uint64_t max_bytes = kVgmMaxBytes, uint32_t rate = kVgmSampleRate);

    void Write(uint64_t frame, uint16_t reg, uint8_t value) override;
    void Finish(uint64_t frames) override;

    // Completes the header after Finish and closes the file; false with
    // `error` set when any write to it failed.
    bool Close();
    // Closes the file and removes it, if this writer created it as a regular
    // file (of a run that did not finish, or one that could not be written whole).
    void Discard();
    // True when the log reached the largest size its header can describe and
    // stopped: it ends early, at the last sample it could still count.
    bool Truncated() const { return truncated_; }

    int error = 0;

private:
    bool Fits(uint64_t bytes);
    // The 44,100 Hz sample a frame at rate_ falls in.
    uint64_t SampleOf(uint64_t frame) const { return frame * kVgmSampleRate / rate_; }
    void WaitUntil(uint64_t frame);
    void Put(uint8_t byte) { out_.push_back(byte); }
    void Flush();
    bool Open();

    std::string path_;
    uint64_t max_bytes_;
    uint32_t rate_;
    TOutputFile file_;
    std::vector<uint8_t> out_;    // commands on their way to the file
    uint64_t bytes_ = 0;          // length of the file with out_ written
    uint64_t emitted_frame_ = 0;  // frame the commands so far have waited to
    uint64_t total_frames_ = 0;
    bool opened_ = false;
    bool failed_ = false;
    bool truncated_ = false;
};

}  // namespace brindlecast
