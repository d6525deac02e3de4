#include "cli/cli_app.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <new>
#include <unistd.h>

#include "Unit1/run_messages.h"
#include "Unit1/wav_format.h"
#include "cli/cli_convert.h"
#include "cli/cli_options.h"
#include "cli/vgm_writer.h"

namespace brindlecast {

namespace {

constexpr int kBarWidth = 40;
constexpr const char* kMsgCannotWriteVgm = "Cannot write VGM-File";
constexpr const char* kMsgVgmWouldReplaceInput = "VGM-File would replace the A2T-File";
constexpr const char* kMsgVgmWouldReplaceWav = "VGM-File would replace the WAV-File";
constexpr const char* kMsgVgmSizeLimit = "VGM-File stopped at its size limit (4 GiB)";

// The interrupt signal that arrived (SIGINT, SIGTERM or SIGHUP), 0 while none has.
volatile std::sig_atomic_t g_signal = 0;

void NoteSignal(int signal) {
    g_signal = signal;
}

// Interrupts stop the conversion between two passes instead of ending the
// process with a WAV whose sizes are still 0; a file-size limit and a closed
// pipe become write errors with their reason instead of killing the process.
void InstallSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

// The run's window on a terminal: the paths come from the command line, the
// progress bar is drawn on standard error, message boxes become lines.
class TCliWindow final : public TRunWindow {
public:
    TCliWindow(const TCliJob& job, bool progress, bool quiet)
        : job_(job), progress_(progress), quiet_(quiet), audio_on_stdout_(IsStandardOutput(job.output)) {}

    std::string InputPath() const override { return job_.input; }
    std::string OutputPath() const override { return job_.output; }

    void SetProgressMax(int max) override { max_ = max; }

    void SetProgressPosition(int position) override {
        if (!progress_) return;
        const int max = max_ > 0 ? max_ : 1;
        const int shown = std::clamp(position, 0, max);
        const int filled = shown * kBarWidth / max;
        std::fprintf(stderr, "\r%s [%.*s%*s] %3d/%d", job_.input.c_str(), filled,
                     "########################################", kBarWidth - filled, "", shown, max_);
        std::fflush(stderr);
        drawn_ = true;
    }

    void SetControlEnabled(TControl, bool) override {}

    bool Cancelled() const override { return g_signal != 0; }

    void ShowMessage(const std::string& text, TMessageIcon icon) override {
        ClearBar();
        if (icon == TMessageIcon::Information && text == kMsgFinished) {
            // With the audio on standard output, lines for a person must not
            // end up inside the WAV.
            FILE* to = audio_on_stdout_ ? stderr : stdout;
            if (!quiet_) std::fprintf(to, "%s -> %s: %s\n", job_.input.c_str(), job_.output.c_str(), text.c_str());
            std::fflush(to);
        } else {
            std::fprintf(stderr, "%s: %s\n", job_.input.c_str(), text.c_str());
        }
    }

    void ClearBar() {
        if (!drawn_) return;
        std::fprintf(stderr, "\r\033[K");
        drawn_ = false;
    }

private:
    const TCliJob& job_;
    bool progress_;
    bool quiet_;
    bool audio_on_stdout_;
    int max_ = 0;
    bool drawn_ = false;
};

// Checks the VGM path, then converts with fresh modules; see Convert.
bool ConvertIn(TCliWindow& window, const TCliJob& job, uint32_t limit_seconds) {
    // Compared after links, also where a path does not exist yet: a dangling
    // link to the WAV's path would otherwise let the VGM replace the WAV.
    if (!job.vgm.empty() && (SamePlace(job.input, job.vgm) || SamePlace(job.output, job.vgm))) {
        window.ShowMessage(SamePlace(job.input, job.vgm) ? kMsgVgmWouldReplaceInput : kMsgVgmWouldReplaceWav,
                           TMessageIcon::Error);
        return false;
    }
    const uint64_t frame_limit = limit_seconds != 0 ? uint64_t{limit_seconds} * kOutputRate : kWavFrameLimit;
    std::unique_ptr<TVgmWriter> vgm;
    if (!job.vgm.empty()) vgm = std::make_unique<TVgmWriter>(job.vgm);
    const TRunOutcome outcome = ConvertThroughLibrary(window, frame_limit, vgm.get());
    window.ClearBar();
    if (!vgm) return WavComplete(outcome);
    if (!WavComplete(outcome)) {
        vgm->Discard();
        return false;
    }
    if (!vgm->Close()) {
        vgm->Discard();
        window.ShowMessage(std::string(kMsgCannotWriteVgm) + ": " + SystemReason(vgm->error), TMessageIcon::Error);
        return false;
    }
    if (vgm->Truncated()) window.ShowMessage(kMsgVgmSizeLimit, TMessageIcon::Information);
    return true;
}

// Converts one module from a freshly opened song (its own player and chip);
// true when its WAV (and VGM, if asked for) are complete. The conversion
// itself refuses a WAV path that names the module.
bool Convert(const TCliJob& job, bool progress, bool quiet, uint32_t limit_seconds) {
    TCliWindow window(job, progress, quiet);
    try {
        return ConvertIn(window, job, limit_seconds);
    } catch (const std::bad_alloc&) {
        // Only the set-up allocates (the run tidies up after itself); nothing
        // of this module's is on disk yet, or the run has removed it.
        window.ClearBar();
        std::fprintf(stderr, "%s: %s\n", job.input.c_str(), kMsgInsufficientMemory);
        return false;
    }
}

// Reads the command line and converts every module; see RunCli.
int RunJobs(const std::vector<std::string>& args) {
    TCliOptions options;
    std::string problem;
    if (!ParseCommandLine(args, options, problem)) {
        std::fprintf(stderr, "brindlecast-cli: %s\nTry 'brindlecast-cli --help'.\n", problem.c_str());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(UsageText().c_str(), stdout);
        return kExitSuccess;
    }
    const bool progress = !options.quiet && ::isatty(STDERR_FILENO);
    int status = kExitSuccess;
    for (const TCliJob& job : options.jobs) {
        if (g_signal != 0) break;
        if (!Convert(job, progress, options.quiet, options.limit_seconds)) status = kExitFileFailed;
    }
    // Stopped by a signal: the status a shell expects of one it ended.
    if (g_signal != 0) return 128 + g_signal;
    return status;
}

}  // namespace

int RunCli(const std::vector<std::string>& args) {
    EnsureStandardStreams();
    InstallSignalHandlers();
    try {
        return RunJobs(args);
    } catch (const std::bad_alloc&) {
        std::fputs("brindlecast-cli: Insufficient memory!\n", stderr);
        return kExitFileFailed;
    }
}

}  // namespace brindlecast
