/*
 * Turns one module into an audio file, with optional stem files and an optional register log, by
 * pulling frames out of the library and pushing them into writers. ConvertThroughLibrary reads the
 * module image, creates the output and hands both to RenderInto, which opens the song and loops
 * over passes of kCliPassFrames frames. The order matters: the output exists before the song is
 * opened, and the stems only after it, because they need its track count. RenderInto settles the
 * main output on each of its returns, while the stems and a failed allocation are tidied up by its
 * caller.
 */
#include "cli/cli_convert.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "Unit1/run_messages.h"
#include "Unit1/wav_format.h"
#include "brindlecast/brindlecast.h"
#include "cli/stem_files.h"

namespace brindlecast {

namespace {

struct TSongCloser {
    // The library hands out a raw handle, so this deleter lets TSong close it on every return and
    // on an exception.
    void operator()(brindlecast_song* song) const { brindlecast_close(song); }
};
using TSong = std::unique_ptr<brindlecast_song, TSongCloser>;

// The library calls back with a plain function and a user pointer; the pointer must be the
// TRegisterLog set next to this function in the options.
void LogWrite(void* user, uint64_t frame, uint16_t reg, uint8_t value) {
    static_cast<TRegisterLog*>(user)->Write(frame, reg, value);
}

// The window's message for a module the library would not open.
const char* OpenFailureText(brindlecast_status status, bool cut) {
    // Statuses other than these two share the text for code -1; `cut` is passed on for the
    // wording.
    switch (status) {
    case BRINDLECAST_ERROR_NO_PLAYABLE_ORDER: return kMsgNoPlayableOrder;
    case BRINDLECAST_ERROR_OUT_OF_MEMORY: return LoadFailureText(-2, cut);
    default: return LoadFailureText(-1, cut);
    }
}

// Ends a conversion whose output failed: the unfinished file is removed and
// the system's reason shown.
TRunOutcome FailOutput(TRunWindow& window, TAudioWriter& output) {
    // Copied before Discard, so that the reason shown is that of the failed write, whatever
    // closing and removing the file does to the member.
    const int error = output.error;
    output.Discard();
    window.ShowMessage(WithReason(kMsgCannotWriteOutput, error), TMessageIcon::Error);
    return TRunOutcome::OutputError;
}

}  // namespace

namespace {

// Declared ahead because the caller comes first; both unnamed namespaces are the same one, so this
// matches the definition below.
TRunOutcome RenderInto(TRunWindow& window, const TRenderSettings& settings, TRegisterLog* log,
                       TProgressSink* progress, TAudioWriter& output, TStemFiles* stems,
                       const std::vector<uint8_t>& image, uint32_t size, bool cut);

}  // namespace

TRunOutcome ConvertThroughLibrary(TRunWindow& window, const TRenderSettings& settings, TRegisterLog* log,
                                  TProgressSink* progress) {
    std::vector<uint8_t> image(kInputImageBytes);
    uint32_t size = 0;
    bool cut = false;
    TRunOutcome outcome{};
    // A failure here returns before any writer exists, so no output file is touched.
    if (!ReadInput(window, image.data(), kInputImageBytes, size, cut, outcome)) return outcome;

    const std::string input = window.InputPath();
    // Only the last extension is dropped: "a.b.a2t" gets the title "a.b".
    const TAudioTags tags{std::filesystem::path(input).stem().string(),
                          std::string("Brindlecast ") + brindlecast_version_string()};
    const std::unique_ptr<TAudioWriter> output = MakeAudioWriter(settings.format, settings.rate, tags);
    std::unique_ptr<TStemFiles> stems;
    // A null `stems` stands for "no stems" from here on, in RenderInto too.
    if (!settings.stems_dir.empty()) stems = std::make_unique<TStemFiles>(settings.format, settings.rate, tags);
    try {
        if (!output->Create(window.OutputPath())) return FailOutput(window, *output);
        const TRunOutcome outcome = RenderInto(window, settings, log, progress, *output, stems.get(), image, size, cut);
        // After a cancel the stems stay, since RenderInto has already finished them like the mix.
        // After other incomplete outcomes they are removed here, because RenderInto deals only
        // with the main output.
        if (stems && !WavComplete(outcome) && outcome != TRunOutcome::Cancelled) stems->Discard();
        return outcome;
    } catch (const std::bad_alloc&) {
        // Nothing unfinished stays behind; the caller tells the user.
        output->Discard();
        if (stems) stems->Discard();
        throw;
    }
}

namespace {

// Opens the song and renders it into the created output, to its end, its
// limit or a cancel, and finishes the output.
TRunOutcome RenderInto(TRunWindow& window, const TRenderSettings& settings, TRegisterLog* log,
                       TProgressSink* progress, TAudioWriter& output_file, TStemFiles* stems,
                       const std::vector<uint8_t>& image, uint32_t size, bool cut) {
    TAudioWriter* const output = &output_file;
    TRunOutcome outcome{};
    // Only the buffer the writer takes gets memory: two samples a frame, so 131,072 samples for a
    // pass of 65,536 frames.
    const bool as_float = output->TakesFloat();
    std::vector<int16_t> s16(as_float ? 0 : 2 * size_t{kCliPassFrames});
    std::vector<float> f32(as_float ? 2 * size_t{kCliPassFrames} : 0);

    const TFormatLayout layout = LayoutOf(settings.format);
    // Multiplied in 64 bits: 86,400 s at 192,000 Hz is 16,588,800,000 frames, more than 32 bits
    // hold. The format's own limit still caps the result.
    const uint64_t limit = settings.limit_seconds != 0
                               ? std::min(uint64_t{settings.limit_seconds} * settings.rate, layout.frame_limit)
                               : layout.frame_limit;
    brindlecast_options options;
    brindlecast_options_init(&options);
    options.sample_rate = settings.rate;
    options.frame_limit = limit;
    options.loops = settings.loops;
    options.fade_seconds = settings.fade_seconds;
    options.mute_tracks = settings.mute_mask;
    options.stems = stems ? 1 : 0;
    if (log) {
        options.register_callback = &LogWrite;
        options.register_user = log;
    }
    brindlecast_song* opened = nullptr;
    const brindlecast_status status = brindlecast_open(image.data(), size, &options, &opened);
    // The output is closed with Close, neither finished nor removed, so a module that does not
    // load still leaves its file.
    if (status != BRINDLECAST_OK) {
        window.ShowMessage(OpenFailureText(status, cut), TMessageIcon::Error);
        // What is left is a file without sound.
        if (!output->Close()) return FailOutput(window, *output);
        return status == BRINDLECAST_ERROR_NO_PLAYABLE_ORDER ? TRunOutcome::NoPlayableOrder : TRunOutcome::LoadFailed;
    }
    const TSong song(opened);
    brindlecast_song_info info{};
    brindlecast_get_info(song.get(), &info);
    std::vector<float> stem_frames;
    if (stems) {
        // FailOutput takes the reason from the main output, so a stem's error is copied there
        // first, here and below; the mix is then removed as well.
        if (!stems->Create(settings.stems_dir, window.InputPath(), static_cast<int>(info.track_count))) {
            output->error = stems->error;
            return FailOutput(window, *output);
        }
        stem_frames.resize(2 * size_t{info.track_count} * kCliPassFrames);
    }
    // The highest position, counted from 0 and capped at 126: 40 orders give 39, 200 give 126, and
    // an empty list gives 0.
    const int progress_max = info.order_length == 0 ? 0 : static_cast<int>(std::min(info.order_length, 127u)) - 1;
    uint64_t total = 0;
    if (progress) brindlecast_output_length(song.get(), &total, nullptr);

    brindlecast_position position{};
    uint64_t written = 0;
    bool cancelled = false;
    // Position and progress are reported before each pass, so the first report has 0 frames
    // written.
    for (;;) {
        brindlecast_get_position(song.get(), &position);
        window.SetProgressMax(progress_max);
        window.SetProgressPosition(static_cast<int>(position.order));
        if (progress) progress->Progress(written, total, position.order);
        float* const stem_data = stems ? stem_frames.data() : nullptr;
        const size_t got =
            stems ? (as_float ? brindlecast_render_stems_f32(song.get(), f32.data(), stem_data, kCliPassFrames)
                              : brindlecast_render_stems_s16(song.get(), s16.data(), stem_data, kCliPassFrames))
                  : (as_float ? brindlecast_render_f32(song.get(), f32.data(), kCliPassFrames)
                              : brindlecast_render_s16(song.get(), s16.data(), kCliPassFrames));
        // A pass without frames counts as saved and writes nothing.
        const bool saved = got == 0 || (as_float ? output->WriteF32(f32.data(), got) : output->WriteS16(s16.data(), got));
        if (!saved) return FailOutput(window, *output);
        if (got != 0 && stems && !stems->Write(stem_data, got)) {
            output->error = stems->error;
            return FailOutput(window, *output);
        }
        written += got;
        // A short pass means the end. A song of exactly 131,072 frames needs a third pass that
        // returns 0. The cancel is tested after this, so an interrupt during the last pass still
        // counts as a finished song.
        if (got < kCliPassFrames) break;
        if (window.Cancelled()) {
            cancelled = true;
            break;
        }
    }
    // Reached after a cancel too, which is how an interrupted file gets its sizes filled in.
    if (!output->Finish()) return FailOutput(window, *output);
    if (stems && !stems->Finish()) {
        output->error = stems->error;
        return FailOutput(window, *output);
    }
    // The position held so far dates from before the last pass; `at_limit` has to be read after
    // it.
    brindlecast_get_position(song.get(), &position);
    if (log) log->Finish(written);

    // Also true when a requested limit was as long as the format allows or longer: then the
    // format's limit is what cut the song.
    const bool default_limit = settings.limit_seconds == 0 || limit == layout.frame_limit;
    if (cancelled) {
        window.ShowMessage(kMsgInterrupted, TMessageIcon::Error);
        outcome = TRunOutcome::Cancelled;
    } else if (position.at_limit) {
        window.ShowMessage(default_limit ? kMsgSizeLimit : kMsgLengthLimit, TMessageIcon::Information);
        outcome = TRunOutcome::SizeLimitReached;
    } else {
        window.ShowMessage(kMsgFinished, TMessageIcon::Information);
        outcome = TRunOutcome::Finished;
    }
    window.SetProgressPosition(0);
    return outcome;
}

}  // namespace

}  // namespace brindlecast
