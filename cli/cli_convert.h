// One module converted by the command line: the conversion run's checks,
// files and messages, with the song rendered by the library.
#pragma once

#include <cstdint>

#include "Unit1/register_log.h"
#include "Unit1/run_steps.h"
#include "Unit1/run_window.h"
#include "cli/cli_options.h"

namespace brindlecast {

constexpr uint32_t kCliPassFrames = 65536;  // frames rendered per write

// What a conversion tells its window besides the run's own calls: how far it
// has come, for a progress display.
class TProgressSink {
public:
    virtual ~TProgressSink() = default;
    // `frames` of `total` rendered (total 0: not known), at order position `order`.
    virtual void Progress(uint64_t frames, uint64_t total, uint32_t order) = 0;
};

// Converts the window's input path into its output path as the window's
// conversion run does (with the default settings, byte for byte), rendered
// with `settings`; `log`, when set, hears the register writes of the output,
// `progress`, when set, how far it has come. Every outcome is shown to the
// window.
TRunOutcome ConvertThroughLibrary(TRunWindow& window, const TRenderSettings& settings, TRegisterLog* log,
                                  TProgressSink* progress);

}  // namespace brindlecast
