// The conversion run: reads an A2T module, plays it through the player and the
// chip one frame at a time at the song's pace, and writes the frames to a WAV
// file until the song's position falls back to an earlier place.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "A2replay/sequencer/song_clock.h"
#include "A2replay/song/player.h"
#include "Unit1/file_io.h"
#include "Unit1/register_log.h"
#include "Unit1/run_limits.h"
#include "Unit1/run_steps.h"
#include "Unit1/run_window.h"
#include "Unit1/wav_format.h"
#include "ymf262/ymf262.h"

namespace brindlecast {

constexpr uint32_t kPassFrames = 65536;         // frames rendered per write
constexpr uint32_t kPassBytes = kPassFrames * kFrameBytes;

// One conversion engine: the run state (its clock's part in the song clock)
// and the two buffers, driving one player and one chip. A TConversionRun is
// over 1 MB: allocate it on the heap.
class TConversionRun : public a2::TSongClock {
public:
    TConversionRun(a2::TPlayer& player, YMF262Handle chip);
    TConversionRun(const TConversionRun&) = delete;
    TConversionRun& operator=(const TConversionRun&) = delete;

    // One conversion from the window's input path to its output path; every
    // outcome is also shown to the user in a message box.
    TRunOutcome Run(TRunWindow& window);

    // Frames after which a song that has not ended is cut (at most kWavFrameLimit).
    uint64_t frame_limit = kDefaultFrameLimit;
    // Receives the register writes that belong to the WAV, when set.
    TRegisterLog* register_log = nullptr;

    // ---- run state ----
    std::array<uint8_t, kInputImageBytes> InputImage{};
    uint32_t InputSize = 0;
    std::array<int16_t, kPassFrames * 2> SampleBuffer{};  // left, right per frame
    uint32_t FrameIndex = 0;
    uint32_t BytesToWrite = kPassBytes;
    uint64_t PassStart = 0;      // frame number of SampleBuffer's first slot
    uint64_t FramesWritten = 0;  // frames in the WAV file so far

private:
    // A register write held back until its pacing tick is known to belong to the WAV.
    struct TTickWrite {
        uint16_t reg;
        uint8_t value;
    };

    TRunOutcome Convert(TRunWindow& window, TOutputFile& output, bool input_cut);
    void PrepareRun();
    void RenderPass();
    void PacingTick();
    TRunOutcome FailOutput(TRunWindow& window, TOutputFile& output, int error, bool playing);
    TRunOutcome FailMemory(TRunWindow& window, TOutputFile& output);
    void EnableControls(TRunWindow& window, bool enabled);
    TOplWrite RunHook();
    static void LoggedChipWrite(void* target, uint16_t reg, uint8_t value);

    a2::TPlayer& player_;
    YMF262Handle chip_;
    // The register log's side of the hook: while a pacing tick runs, its
    // writes (the log hears them once the tick is known not to end the
    // song); outside ticks writes go straight to the log at log_frame_.
    bool log_tick_ = false;
    uint64_t log_frame_ = 0;
    uint64_t log_limit_ = 0;  // ticks at or after this frame are not in the WAV
    std::vector<TTickWrite> tick_writes_;
};

}  // namespace brindlecast
