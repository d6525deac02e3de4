#include "cli/cli_app.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "Unit1/run_messages.h"
#include "Unit1/wav_format.h"
#include "cli/cli_convert.h"
#include "cli/cli_info.h"
#include "cli/cli_options.h"
#include "cli/progress_board.h"
#include "cli/vgm_writer.h"

namespace brindlecast {

namespace {

constexpr const char* kMsgCannotWriteVgm = "Cannot write VGM-File";
constexpr const char* kMsgVgmWouldReplaceInput = "VGM-File would replace the A2T-File";
constexpr const char* kMsgVgmWouldReplaceWav = "VGM-File would replace the WAV-File";
constexpr const char* kMsgVgmSizeLimit = "VGM-File stopped at its size limit (4 GiB)";

// The interrupt signal that arrived (SIGINT, SIGTERM or SIGHUP), 0 while none has.
volatile std::sig_atomic_t g_signal = 0;

void NoteSignal(int signal) {
    g_signal = signal;
}

// Interrupts stop the conversions between two passes instead of ending the
// process with files whose sizes are still 0; a file-size limit and a closed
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

// What one conversion has to say, kept until every earlier file's has been
// said, so that the lines come in the order of the files.
struct TJobMessages {
    std::string out;  // for standard output
    std::string err;  // for standard error
    bool done = false;
    bool ok = false;
};

// The run's window for one file: the paths come from the command line, the
// progress goes to the board, message boxes become lines of the file's
// messages.
class TCliWindow final : public TRunWindow, public TProgressSink {
public:
    TCliWindow(const TCliJob& job, bool quiet, TJobMessages& messages, TProgressBoard& board, size_t slot)
        : job_(job),
          quiet_(quiet),
          audio_on_stdout_(job.output == "-" || IsStandardOutput(job.output)),
          messages_(messages),
          board_(board),
          slot_(slot) {}

    std::string InputPath() const override { return job_.input; }
    std::string OutputPath() const override { return job_.output; }
    void SetProgressMax(int) override {}
    void SetProgressPosition(int) override {}
    void SetControlEnabled(TControl, bool) override {}
    bool Cancelled() const override { return g_signal != 0; }
    bool ShowsProgress() const { return board_.Enabled(); }

    void Progress(uint64_t frames, uint64_t total, uint32_t order) override {
        board_.Update(slot_, frames, total, order);
    }

    void ShowMessage(const std::string& text, TMessageIcon icon) override {
        if (icon == TMessageIcon::Information && text == kMsgFinished) {
            // With the audio on standard output, lines for a person must not
            // end up inside the audio.
            if (!quiet_) (audio_on_stdout_ ? messages_.err : messages_.out) += job_.input + " -> " + job_.output + ": " + text + "\n";
        } else {
            messages_.err += job_.input + ": " + text + "\n";
        }
    }

private:
    const TCliJob& job_;
    bool quiet_;
    bool audio_on_stdout_;
    TJobMessages& messages_;
    TProgressBoard& board_;
    size_t slot_;
};

// Checks the VGM path, then converts with a freshly opened song; see Convert.
bool ConvertIn(TCliWindow& window, const TCliJob& job, const TRenderSettings& settings) {
    // Compared after links, also where a path does not exist yet: a dangling
    // link to the output's path would otherwise let the VGM replace it.
    if (!job.vgm.empty() && (SamePlace(job.input, job.vgm) || SamePlace(job.output, job.vgm))) {
        window.ShowMessage(SamePlace(job.input, job.vgm) ? kMsgVgmWouldReplaceInput : kMsgVgmWouldReplaceWav,
                           TMessageIcon::Error);
        return false;
    }
    std::unique_ptr<TVgmWriter> vgm;
    if (!job.vgm.empty()) vgm = std::make_unique<TVgmWriter>(job.vgm, kVgmMaxBytes, settings.rate);
    const TRunOutcome outcome = ConvertThroughLibrary(window, settings, vgm.get(), window.ShowsProgress() ? &window : nullptr);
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
// true when its audio (and VGM, if asked for) are complete.
bool Convert(const TCliJob& job, const TCliOptions& options, TJobMessages& messages, TProgressBoard& board,
             size_t slot) {
    TCliWindow window(job, options.quiet, messages, board, slot);
    try {
        return ConvertIn(window, job, options.render);
    } catch (const std::bad_alloc&) {
        // The conversion tidies up after itself; what is left here is to say so.
        messages.err += job.input + ": " + kMsgInsufficientMemory + "\n";
        return false;
    }
}

// Prints the messages of the files done, in the order of the files, as far
// as every earlier file is done.
class TOrderedPrinter {
public:
    TOrderedPrinter(std::vector<TJobMessages>& messages, TProgressBoard& board) : messages_(messages), board_(board) {}

    void Done(size_t job, bool ok) {
        const std::lock_guard<std::mutex> lock(mutex_);
        messages_[job].done = true;
        messages_[job].ok = ok;
        for (; next_ < messages_.size() && messages_[next_].done; ++next_) {
            const TJobMessages& m = messages_[next_];
            board_.Print(m.out, m.err);
        }
    }

private:
    std::mutex mutex_;
    std::vector<TJobMessages>& messages_;
    TProgressBoard& board_;
    size_t next_ = 0;
};

int RunConversions(const TCliOptions& options) {
    const std::vector<TCliJob>& jobs = options.jobs;
    unsigned parallel = options.parallel != 0 ? options.parallel : std::max(1u, std::thread::hardware_concurrency());
    parallel = static_cast<unsigned>(std::min<size_t>(parallel, jobs.size()));
    const bool progress = !options.quiet && ::isatty(STDERR_FILENO);
    TProgressBoard board(progress, parallel, options.render.rate);
    std::vector<TJobMessages> messages(jobs.size());
    TOrderedPrinter printer(messages, board);
    std::atomic<size_t> next{0};

    auto work = [&](size_t slot) {
        for (size_t k; g_signal == 0 && (k = next++) < jobs.size();) {
            bool ok = false;
            try {
                board.Start(slot, jobs[k].input);
                ok = Convert(jobs[k], options, messages[k], board, slot);
            } catch (const std::bad_alloc&) {
                messages[k].err = kMsgInsufficientMemory;
                messages[k].err += "\n";
            }
            board.Stop(slot);
            printer.Done(k, ok);
        }
    };
    // The first worker is this thread; the others are started as far as the
    // system lets them be (fewer only means slower).
    std::vector<std::thread> workers;
    try {
        workers.reserve(parallel - 1);
        for (unsigned slot = 1; slot < parallel; ++slot) workers.emplace_back(work, slot);
    } catch (const std::exception&) {
    }
    work(0);
    for (std::thread& worker : workers) worker.join();
    board.Clear();
    // Stopped by a signal: the status a shell expects of one it ended.
    if (g_signal != 0) return 128 + g_signal;
    for (const TJobMessages& m : messages)
        if (!m.ok) return kExitFileFailed;
    return kExitSuccess;
}

// Reads the command line and does what it asks; see RunCli.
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
    if (options.version) {
        std::fputs(VersionText().c_str(), stdout);
        return kExitSuccess;
    }
    if (options.info) return PrintSongFacts(options.jobs, options.render, options.json);
    return RunConversions(options);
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
