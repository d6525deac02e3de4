#include "cli/cli_app.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "Unit1/conversion_run.h"
#include "Unit1/program_modules.h"
#include "Unit1/run_messages.h"
#include "cli/cli_options.h"
#include "cli/vgm_writer.h"

namespace brindlecast {

namespace {

constexpr int kBarWidth = 40;
constexpr const char* kMsgCannotWriteVgm = "Cannot write VGM-File";
constexpr const char* kMsgVgmWouldReplaceInput = "VGM-File would replace the A2T-File";
constexpr const char* kMsgVgmWouldReplaceWav = "VGM-File would replace the WAV-File";

// The run's window on a terminal: the paths come from the command line, the
// progress bar is drawn on standard error, message boxes become lines.
class TCliWindow final : public TRunWindow {
public:
    TCliWindow(const TCliJob& job, bool progress, bool quiet) : job_(job), progress_(progress), quiet_(quiet) {}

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

    void ShowMessage(const std::string& text, TMessageIcon icon) override {
        ClearBar();
        if (icon == TMessageIcon::Information && text == kMsgFinished) {
            if (!quiet_) std::printf("%s -> %s: %s\n", job_.input.c_str(), job_.output.c_str(), text.c_str());
            std::fflush(stdout);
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
    int max_ = 0;
    bool drawn_ = false;
};

// True when the two paths name one file, or will once it is created.
bool SamePath(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    return SameFile(a, b) || fs::absolute(a, ignored).lexically_normal() == fs::absolute(b, ignored).lexically_normal();
}

// Converts one module from a fresh player and chip; true when its WAV (and
// VGM, if asked for) are complete. The run itself refuses a WAV path that
// names the module.
bool Convert(const TCliJob& job, bool progress, bool quiet, uint32_t limit_seconds) {
    TCliWindow window(job, progress, quiet);
    if (!job.vgm.empty() && (SameFile(job.input, job.vgm) || SamePath(job.output, job.vgm))) {
        window.ShowMessage(SameFile(job.input, job.vgm) ? kMsgVgmWouldReplaceInput : kMsgVgmWouldReplaceWav,
                           TMessageIcon::Error);
        return false;
    }
    TProgramModules modules;
    auto conversion = std::make_unique<TConversionRun>(*modules.player, modules.ChipHandle);
    if (limit_seconds != 0) conversion->frame_limit = uint64_t{limit_seconds} * kOutputRate;
    std::unique_ptr<TVgmWriter> vgm;
    if (!job.vgm.empty()) {
        vgm = std::make_unique<TVgmWriter>(job.vgm);
        conversion->register_log = vgm.get();
    }
    const TRunOutcome outcome = conversion->Run(window);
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
    return true;
}

}  // namespace

int RunCli(const std::vector<std::string>& args) {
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
    for (const TCliJob& job : options.jobs)
        if (!Convert(job, progress, options.quiet, options.limit_seconds)) status = kExitFileFailed;
    return status;
}

}  // namespace brindlecast
