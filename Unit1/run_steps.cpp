#include "Unit1/run_steps.h"

#include <cerrno>

#include "Unit1/run_messages.h"
#include "Unit1/wav_format.h"

namespace brindlecast {

namespace {

constexpr TWavHeader kEmptyWavHeader = EmptyWavHeader();
constexpr TWavHeader kStreamingWavHeader = StreamingWavHeader();

}  // namespace

std::string WithReason(const char* text, int error) {
    std::string message = text;
    message += ": ";
    message += SystemReason(error);
    return message;
}

bool ReadInput(TRunWindow& window, uint8_t* image, uint32_t capacity, uint32_t& size, bool& cut, TRunOutcome& outcome) {
    const std::string input_path = window.InputPath();
    const std::string output_path = window.OutputPath();
    outcome = TRunOutcome::CheckFailed;
    if (input_path.empty()) {
        window.ShowMessage(kMsgSelectInput, TMessageIcon::Information);
        return false;
    }
    if (output_path.empty()) {
        window.ShowMessage(kMsgSelectOutput, TMessageIcon::Information);
        return false;
    }
    // Creating the WAV would empty the module before it is read.
    if (SameFile(input_path, output_path)) {
        window.ShowMessage(kMsgWouldReplaceInput, TMessageIcon::Error);
        return false;
    }
    std::string message;
    if (!ReadModuleFile(input_path, image, capacity, size, cut, message, outcome)) {
        window.ShowMessage(message, TMessageIcon::Error);
        return false;
    }
    return true;
}

bool ReadModuleFile(const std::string& path, uint8_t* image, uint32_t capacity, uint32_t& size, bool& cut,
                    std::string& message, TRunOutcome& outcome) {
    int look_error = 0;
    if (!FileExists(path, look_error)) {
        // Only a path with nothing behind it is "not found"; a folder that may
        // not be searched or a link loop is a file that cannot be read.
        outcome = look_error != 0 ? TRunOutcome::InputError : TRunOutcome::CheckFailed;
        message = look_error != 0 ? WithReason(kMsgCannotReadInput, look_error) : kMsgInputNotFound;
        return false;
    }
    const long read = ReadFileStart(path, image, capacity, cut);
    if (read < 0) {
        outcome = TRunOutcome::InputError;
        message = WithReason(kMsgCannotReadInput, errno);
        return false;
    }
    size = static_cast<uint32_t>(read);
    return true;
}

bool CreateWav(TOutputFile& output, const std::string& path) {
    if (!output.Create(path)) return false;
    // A pipe cannot have its sizes filled in at the end: it gets the
    // streaming header from the start.
    const TWavHeader& header = output.Seekable() ? kEmptyWavHeader : kStreamingWavHeader;
    return output.Write(header.data(), header.size());
}

bool FinishWav(TOutputFile& output) {
    if (!output.Seekable()) return output.Close();
    uint64_t length = 0;
    if (!output.Length(length)) return false;
    uint8_t riff_size[4];
    uint8_t data_size[4];
    PutLe32(riff_size, static_cast<uint32_t>(length - 8));
    PutLe32(data_size, static_cast<uint32_t>(length - kWavHeaderBytes));
    return output.WriteAt(kRiffSizeOffset, riff_size, 4) && output.WriteAt(kDataSizeOffset, data_size, 4) &&
           output.Close();
}

const char* LoadFailureText(int32_t load_status, bool cut) {
    if (load_status != -1) return kMsgInsufficientMemory;
    return cut ? kMsgInputTooLarge : kMsgIncorrectModule;
}

}  // namespace brindlecast
