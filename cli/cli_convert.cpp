#include "cli/cli_convert.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "Unit1/run_messages.h"
#include "Unit1/wav_format.h"
#include "brindlecast/brindlecast.h"

namespace brindlecast {

namespace {

struct TSongCloser {
    void operator()(brindlecast_song* song) const { brindlecast_close(song); }
};
using TSong = std::unique_ptr<brindlecast_song, TSongCloser>;

void LogWrite(void* user, uint64_t frame, uint16_t reg, uint8_t value) {
    static_cast<TRegisterLog*>(user)->Write(frame, reg, value);
}

// The window's message for a module the library would not open.
const char* OpenFailureText(brindlecast_status status, bool cut) {
    switch (status) {
    case BRINDLECAST_ERROR_NO_PLAYABLE_ORDER: return kMsgNoPlayableOrder;
    case BRINDLECAST_ERROR_OUT_OF_MEMORY: return LoadFailureText(-2, cut);
    default: return LoadFailureText(-1, cut);
    }
}

// Ends a conversion whose WAV failed: the unfinished file is removed and the
// system's reason shown.
TRunOutcome FailOutput(TRunWindow& window, TOutputFile& output) {
    output.Discard();
    window.ShowMessage(WithReason(kMsgCannotWriteOutput, output.error), TMessageIcon::Error);
    return TRunOutcome::OutputError;
}

}  // namespace

TRunOutcome ConvertThroughLibrary(TRunWindow& window, uint64_t frame_limit, TRegisterLog* log) {
    std::vector<uint8_t> image(kInputImageBytes);
    std::vector<int16_t> frames(2 * size_t{kCliPassFrames});
    uint32_t size = 0;
    bool cut = false;
    TRunOutcome outcome{};
    if (!ReadInput(window, image.data(), kInputImageBytes, size, cut, outcome)) return outcome;
    TOutputFile wav;
    if (!CreateWav(wav, window.OutputPath())) return FailOutput(window, wav);

    brindlecast_options options;
    brindlecast_options_init(&options);
    options.frame_limit = std::min(frame_limit, kWavFrameLimit);
    if (log) {
        options.register_callback = &LogWrite;
        options.register_user = log;
    }
    brindlecast_song* opened = nullptr;
    const brindlecast_status status = brindlecast_open(image.data(), size, &options, &opened);
    if (status != BRINDLECAST_OK) {
        window.ShowMessage(OpenFailureText(status, cut), TMessageIcon::Error);
        // What is left is the header of a WAV without sound.
        if (!wav.Close()) return FailOutput(window, wav);
        return status == BRINDLECAST_ERROR_NO_PLAYABLE_ORDER ? TRunOutcome::NoPlayableOrder : TRunOutcome::LoadFailed;
    }
    const TSong song(opened);
    brindlecast_song_info info{};
    brindlecast_get_info(song.get(), &info);
    const int progress_max = info.order_length == 0 ? 0 : static_cast<int>(std::min(info.order_length, 127u)) - 1;

    brindlecast_position position{};
    uint64_t written = 0;
    bool cancelled = false;
    for (;;) {
        brindlecast_get_position(song.get(), &position);
        window.SetProgressMax(progress_max);
        window.SetProgressPosition(static_cast<int>(position.order));
        const size_t got = brindlecast_render_s16(song.get(), frames.data(), kCliPassFrames);
        if (got > 0 && !wav.Write(frames.data(), got * kFrameBytes)) return FailOutput(window, wav);
        written += got;
        if (got < kCliPassFrames) break;
        if (window.Cancelled()) {
            cancelled = true;
            break;
        }
    }
    if (!FinishWav(wav)) return FailOutput(window, wav);
    brindlecast_get_position(song.get(), &position);
    if (log) log->Finish(written);

    const char* cut_text = options.frame_limit < kWavFrameLimit ? kMsgLengthLimit : kMsgSizeLimit;
    if (cancelled) {
        window.ShowMessage(kMsgInterrupted, TMessageIcon::Error);
        outcome = TRunOutcome::Cancelled;
    } else if (position.at_limit) {
        window.ShowMessage(cut_text, TMessageIcon::Information);
        outcome = TRunOutcome::SizeLimitReached;
    } else {
        window.ShowMessage(kMsgFinished, TMessageIcon::Information);
        outcome = TRunOutcome::Finished;
    }
    window.SetProgressPosition(0);
    return outcome;
}

}  // namespace brindlecast
