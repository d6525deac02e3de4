// Writes the chip's register writes of a conversion as a VGM 1.51 file for a
// YMF262 at 14,400,000 Hz: each write placed before the first WAV frame it
// affects, waits counted in 44,100 Hz samples.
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

class TVgmWriter final : public TRegisterLog {
public:
    // The file is created when the first register write is due, so a run
    // that fails its checks leaves none behind.
    explicit TVgmWriter(std::string path) : path_(std::move(path)) {}

    void SetFrame(uint64_t frame) override;
    void Write(uint16_t port, uint16_t value) override;
    void Keep(uint64_t frames) override;
    void Finish(uint64_t frames) override;

    // Completes the header after Finish and closes the file; false with
    // `error` set when any write to it failed.
    bool Close();
    // Closes and removes the file (of a run that did not finish, or one
    // that could not be written whole).
    void Discard();

    int error = 0;

private:
    struct TPendingWrite {
        uint64_t frame;
        uint8_t command;
        uint8_t reg;
        uint8_t data;
    };

    void Emit(const TPendingWrite& write);
    void WaitUntil(uint64_t frame);
    void Put(uint8_t byte) { out_.push_back(byte); }
    void Flush();

    bool Open();

    std::string path_;
    TOutputFile file_;
    std::vector<TPendingWrite> pending_;  // this pass's writes, not yet known to be kept
    std::vector<uint8_t> out_;            // commands on their way to the file
    uint64_t frame_ = 0;                  // frame the next writes precede
    uint64_t emitted_frame_ = 0;          // frame the commands written so far have waited to
    uint64_t total_frames_ = 0;
    uint16_t address_ = 0;                // latched register, bank in bit 8
    bool opened_ = false;
    bool created_ = false;
    bool failed_ = false;
};

}  // namespace brindlecast
