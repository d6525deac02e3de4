// One module converted by the command line: the conversion run's checks,
// files and messages, with the song rendered by the library.
#pragma once

#include <cstdint>

#include "Unit1/register_log.h"
#include "Unit1/run_steps.h"
#include "Unit1/run_window.h"

namespace brindlecast {

constexpr uint32_t kCliPassFrames = 65536;  // frames rendered per write

// Converts the window's input path into its output path as the window's
// conversion run does, byte for byte, cutting a song that does not end after
// `frame_limit` frames (at most the WAV's own limit); `log`, when set, hears
// the register writes of the WAV. Every outcome is shown to the window.
TRunOutcome ConvertThroughLibrary(TRunWindow& window, uint64_t frame_limit, TRegisterLog* log);

}  // namespace brindlecast
