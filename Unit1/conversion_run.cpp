#include "Unit1/conversion_run.h"

#include <algorithm>
#include <cerrno>

#include "Unit1/run_messages.h"

namespace brindlecast {

namespace {

constexpr TWavHeader kEmptyWavHeader = EmptyWavHeader();

std::string WithReason(const char* text, int error) {
    return std::string(text) + ": " + SystemReason(error);
}

}  // namespace

TConversionRun::TConversionRun(a2::TPlayer& player, YMF262Handle chip) : player_(player), chip_(chip) {}

TRunOutcome TConversionRun::Run(TRunWindow& window) {
    const std::string input_path = window.InputPath();
    const std::string output_path = window.OutputPath();
    if (input_path.empty()) {
        window.ShowMessage(kMsgSelectInput, TMessageIcon::Information);
        return TRunOutcome::CheckFailed;
    }
    if (output_path.empty()) {
        window.ShowMessage(kMsgSelectOutput, TMessageIcon::Information);
        return TRunOutcome::CheckFailed;
    }
    if (!FileExists(input_path)) {
        window.ShowMessage(kMsgInputNotFound, TMessageIcon::Error);
        return TRunOutcome::CheckFailed;
    }
    // Creating the WAV would empty the module before it is read.
    if (SameFile(input_path, output_path)) {
        window.ShowMessage(kMsgWouldReplaceInput, TMessageIcon::Error);
        return TRunOutcome::CheckFailed;
    }

    bool input_cut = false;
    const long read = ReadFileStart(input_path, InputImage.data(), InputImage.size(), input_cut);
    if (read < 0) {
        window.ShowMessage(WithReason(kMsgCannotReadInput, errno), TMessageIcon::Error);
        return TRunOutcome::InputError;
    }
    InputSize = static_cast<uint32_t>(read);

    TOutputFile OutputFile;
    if (!OutputFile.Create(output_path) || !OutputFile.Write(kEmptyWavHeader.data(), kEmptyWavHeader.size()))
        return FailOutput(window, OutputFile, OutputFile.error, false);

    if (register_log) register_log->SetFrame(0);
    player_.OplWrite = RunHook();
    player_.StartPlaying(InputImage.data(), InputSize);
    if (player_.LoadStatus != 0 || player_.play_status != 0) {
        TRunOutcome outcome = TRunOutcome::NoPlayableOrder;
        const char* text = kMsgNoPlayableOrder;
        if (player_.LoadStatus != 0) {
            outcome = TRunOutcome::LoadFailed;
            text = player_.LoadStatus != -1 ? kMsgInsufficientMemory
                   : input_cut              ? kMsgInputTooLarge
                                            : kMsgIncorrectModule;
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
    const uint64_t limit = std::min(frame_limit, kWavFrameLimit);
    bool cut_at_limit = false;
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
        if (register_log) register_log->Keep(FramesWritten);
    }

    if (!FinishWav(OutputFile)) return FailOutput(window, OutputFile, OutputFile.error, true);
    if (register_log) register_log->SetFrame(FramesWritten);
    player_.StopPlaying();
    if (register_log) register_log->Finish(FramesWritten);
    player_.OplWrite = NullWrite;
    const char* cut_text = limit < kWavFrameLimit ? kMsgLengthLimit : kMsgSizeLimit;
    window.ShowMessage(cut_at_limit ? cut_text : kMsgFinished, TMessageIcon::Information);
    window.SetProgressPosition(0);
    EnableControls(window, true);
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

// One pacing tick, its register writes logged at the frame it comes before;
// once the song has ended, this pass's frames from here on are not written.
void TConversionRun::PacingTick() {
    if (register_log) register_log->SetFrame(PassStart + FrameIndex);
    if (PaceTick(player_)) BytesToWrite = kFrameBytes * FrameIndex;
}

// Fills in both size fields from the file's real length and closes it.
bool TConversionRun::FinishWav(TOutputFile& output) {
    uint64_t length = 0;
    if (!output.Length(length)) return false;
    uint8_t riff_size[4];
    uint8_t data_size[4];
    PutLe32(riff_size, static_cast<uint32_t>(length - 8));
    PutLe32(data_size, static_cast<uint32_t>(length - kWavHeaderBytes));
    return output.WriteAt(kRiffSizeOffset, riff_size, 4) && output.WriteAt(kDataSizeOffset, data_size, 4) &&
           output.Close();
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

void TConversionRun::EnableControls(TRunWindow& window, bool enabled) {
    for (TControl control : {TControl::Button1, TControl::Button3, TControl::Button4, TControl::Edit1, TControl::Edit2})
        window.SetControlEnabled(control, enabled);
}

// The hook for the run: straight to the chip, or through the register log.
TOplWrite TConversionRun::RunHook() {
    if (register_log) return TOplWrite{&LoggedChipWrite, this};
    return ChipWrite(chip_);
}

void TConversionRun::LoggedChipWrite(void* target, uint16_t port, uint16_t value) {
    auto* run = static_cast<TConversionRun*>(target);
    YMF262Write(run->chip_, port, value);
    run->register_log->Write(port, value);
}

}  // namespace brindlecast
