// The steps every conversion into a WAV file takes, whoever renders it (the
// window's conversion run, or the command line through the library): the
// checks before anything is touched, reading the module, creating the WAV
// with its header and finishing it, and the texts of the outcomes.
#pragma once

#include <cstdint>
#include <string>

#include "Unit1/file_io.h"
#include "Unit1/run_window.h"

namespace brindlecast {

constexpr uint32_t kInputImageBytes = 1048576;  // longer modules are cut here

// How a run ended.
enum class TRunOutcome {
    CheckFailed,        // a path missing or the input not found; no file touched
    InputError,         // the A2T file could not be read
    LoadFailed,         // not a module (or no pattern memory); 44-byte WAV left
    NoPlayableOrder,    // the order list never reaches a pattern; 44-byte WAV left
    OutputError,        // the WAV file could not be written
    OutOfMemory,        // memory ran out during the run; the unfinished WAV is removed
    Cancelled,          // the window asked to stop; the WAV holds what was rendered
    Finished,           // the song came back to its start
    SizeLimitReached,   // the song did not end; the WAV stops at its frame limit
};

// True for the outcomes that leave a complete WAV file.
constexpr bool WavComplete(TRunOutcome outcome) {
    return outcome == TRunOutcome::Finished || outcome == TRunOutcome::SizeLimitReached;
}

// `text`, ": " and the system's reason for `error`.
std::string WithReason(const char* text, int error);

// Checks the window's two paths and reads the start of the module (up to
// `capacity` bytes) into `image`; false, with the user told why and
// `outcome` set, when the run ends here. `cut` tells whether the file is
// longer than what was read.
bool ReadInput(TRunWindow& window, uint8_t* image, uint32_t capacity, uint32_t& size, bool& cut,
               TRunOutcome& outcome);

// Reads the start of the module at `path` (up to `capacity` bytes) into
// `image`; false with the message and outcome for the user when it cannot
// (nothing there: "A2T-File not found"; otherwise the system's reason).
bool ReadModuleFile(const std::string& path, uint8_t* image, uint32_t capacity, uint32_t& size, bool& cut,
                    std::string& message, TRunOutcome& outcome);

// Creates the WAV file at `path` and writes its header: both sizes 0, to be
// filled in by FinishWav, or at their largest where the file cannot seek.
// False with output.error set when that fails.
bool CreateWav(TOutputFile& output, const std::string& path);

// Fills in both size fields from the file's real length and closes it (a
// pipe keeps its streaming header).
bool FinishWav(TOutputFile& output);

// The message for a module that did not load: LoadStatus -1 (not a module,
// or too large when `cut`) or -2 (no memory).
const char* LoadFailureText(int32_t load_status, bool cut);

}  // namespace brindlecast
