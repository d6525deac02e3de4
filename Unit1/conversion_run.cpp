#include "Unit1/conversion_run.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "Unit1/run_messages.h"

namespace brindlecast {


TConversionRun::TConversionRun(a2::TPlayer& player, YMF262Handle chip) : player_(player), chip_(chip) {}

TRunOutcome TConversionRun::Run(TRunWindow& window) {
    bool input_cut = false;
    TRunOutcome outcome{};
    if (!ReadInput(window, InputImage.data(), kInputImageBytes, InputSize, input_cut, outcome)) return outcome;
    TOutputFile OutputFile;
    if (!CreateWav(OutputFile, window.OutputPath())) return FailOutput(window, OutputFile, OutputFile.error, false);
    try {
        return Convert(window, OutputFile, input_cut);
    } catch (const std::bad_alloc&) {
        return FailMemory(window, OutputFile);
    }
}

// Loads the module into the player and renders it pass by pass into the
// created WAV file, to the song's end, its size limit or a cancel.
TRunOutcome TConversionRun::Convert(TRunWindow& window, TOutputFile& OutputFile, bool input_cut) {
    const uint64_t limit = std::min(frame_limit, kWavFrameLimit);
    log_tick_ = false;
    log_frame_ = 0;
    log_limit_ = limit;
    player_.OplWrite = RunHook();
    player_.StartPlaying(InputImage.data(), InputSize);
    if (player_.LoadStatus != 0 || player_.play_status != 0) {
        TRunOutcome outcome = TRunOutcome::NoPlayableOrder;
        const char* text = kMsgNoPlayableOrder;
        if (player_.LoadStatus != 0) {
            outcome = TRunOutcome::LoadFailed;
            text = LoadFailureText(player_.LoadStatus, input_cut);
        }
        // The chip keeps listening as it would without a log, which may be
        // gone before the player writes again.
        player_.OplWrite = ChipWrite(chip_);
        window.ShowMessage(text, TMessageIcon::Error);
        if (!OutputFile.Close()) return FailOutput(window, OutputFile, OutputFile.error, false);
        return outcome;
    }

    PrepareRun();
    EnableControls(window, false);
    bool cut_at_limit = false;
    bool cancelled = false;
    while (!Finished) {
        window.SetProgressMax(EndOrder == 0 ? 0 : EndOrder - 1);
        window.SetProgressPosition(player_.current_order);
        RenderPass();
        const uint64_t room = limit - FramesWritten;
        if (BytesToWrite / kFrameBytes > room) {
            BytesToWrite = static_cast<uint32_t>(room) * kFrameBytes;
            Finished = true;
            cut_at_limit = true;
        }
        if (!OutputFile.Write(SampleBuffer.data(), BytesToWrite))
            return FailOutput(window, OutputFile, OutputFile.error, true);
        FramesWritten += BytesToWrite / kFrameBytes;
        PassStart += kPassFrames;
        if (!Finished && window.Cancelled()) {
            cancelled = true;
            break;
        }
    }

    if (!FinishWav(OutputFile)) return FailOutput(window, OutputFile, OutputFile.error, true);
    log_frame_ = FramesWritten;
    log_tick_ = false;
    player_.StopPlaying();
    if (register_log) register_log->Finish(FramesWritten);
    player_.OplWrite = NullWrite;
    const char* cut_text = limit < kWavFrameLimit ? kMsgLengthLimit : kMsgSizeLimit;
    const char* text = cancelled ? kMsgInterrupted : cut_at_limit ? cut_text : kMsgFinished;
    window.ShowMessage(text, cancelled ? TMessageIcon::Error : TMessageIcon::Information);
    window.SetProgressPosition(0);
    EnableControls(window, true);
    if (cancelled) return TRunOutcome::Cancelled;
    return cut_at_limit ? TRunOutcome::SizeLimitReached : TRunOutcome::Finished;
}

// Sets the run state for the first pass.
void TConversionRun::PrepareRun() {
    StartPacing(player_);
    BytesToWrite = kPassBytes;
    PassStart = 0;
    FramesWritten = 0;
}

// Renders one pass of 65,536 frames into SampleBuffer, running the pacing
// ticks that fall inside it; a pass always runs whole, also after the end.
void TConversionRun::RenderPass() {
    for (FrameIndex = 0; FrameIndex < kPassFrames; ++FrameIndex) {
        if (PacingDue()) PacingTick();
        YMF262UpdateOne(chip_, &SampleBuffer[2 * FrameIndex], 1);
    }
}

// One pacing tick; once the song has ended, this pass's frames from here on
// are not written. The log hears the tick's register writes, at the frame it
// comes before, when that frame is one the WAV holds.
void TConversionRun::PacingTick() {
    const uint64_t frame = PassStart + FrameIndex;
    log_tick_ = true;
    tick_writes_.clear();
    const bool was_finished = Finished;
    if (PaceTick(player_).fell_back && !was_finished) BytesToWrite = kFrameBytes * FrameIndex;
    log_tick_ = false;
    if (!register_log || was_finished || Finished || frame >= log_limit_) return;
    for (const TTickWrite& write : tick_writes_) register_log->Write(frame, write.reg, write.value);
}

// Ends a run whose output file failed: everything a finished run tidies up is
// tidied up, the unfinished WAV file is removed, and the system's reason is
// shown.
TRunOutcome TConversionRun::FailOutput(TRunWindow& window, TOutputFile& output, int error, bool playing) {
    output.Discard();
    if (playing) {
        player_.StopPlaying();
        player_.OplWrite = NullWrite;
    }
    window.ShowMessage(WithReason(kMsgCannotWriteOutput, error), TMessageIcon::Error);
    if (playing) {
        window.SetProgressPosition(0);
        EnableControls(window, true);
    }
    return TRunOutcome::OutputError;
}

// Ends a run that ran out of memory as one whose output failed, with the
// message a module that could not be given its memory gets.
TRunOutcome TConversionRun::FailMemory(TRunWindow& window, TOutputFile& output) {
    output.Discard();
    player_.StopPlaying();
    player_.OplWrite = NullWrite;
    window.ShowMessage(kMsgInsufficientMemory, TMessageIcon::Error);
    window.SetProgressPosition(0);
    EnableControls(window, true);
    return TRunOutcome::OutOfMemory;
}

void TConversionRun::EnableControls(TRunWindow& window, bool enabled) {
    for (TControl control : {TControl::Button1, TControl::Button3, TControl::Button4, TControl::Edit1, TControl::Edit2})
        window.SetControlEnabled(control, enabled);
}

// The hook for the run: straight to the chip, or through the register log.
TOplWrite TConversionRun::RunHook() {
    if (register_log) return TOplWrite{&LoggedChipWrite, this};
    return ChipWrite(chip_);
}

void TConversionRun::LoggedChipWrite(void* target, uint16_t reg, uint8_t value) {
    auto* run = static_cast<TConversionRun*>(target);
    ChipWrite(run->chip_)(reg, value);
    if (run->log_tick_)
        run->tick_writes_.push_back({reg, value});
    else
        run->register_log->Write(run->log_frame_, reg, value);
}

}  // namespace brindlecast
