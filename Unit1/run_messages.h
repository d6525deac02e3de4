// Every text the conversion run shows in its message boxes.
#pragma once

namespace brindlecast {

inline constexpr const char* kMsgSelectInput = "Please select an A2T-File";
inline constexpr const char* kMsgSelectOutput = "Please select a WAV-File";
inline constexpr const char* kMsgInputNotFound = "A2T-File not found";
inline constexpr const char* kMsgIncorrectModule = "Incorrect module data!";
inline constexpr const char* kMsgInsufficientMemory = "Insufficient memory!";
inline constexpr const char* kMsgFinished = "Conversion finished";

// Followed by ": " and the system's reason.
inline constexpr const char* kMsgCannotReadInput = "Cannot read A2T-File";
inline constexpr const char* kMsgCannotWriteOutput = "Cannot write WAV-File";

// The output path names the input file.
inline constexpr const char* kMsgWouldReplaceInput = "Output would replace the A2T-File";
// A file longer than the input buffer whose first 1 MiB did not load.
inline constexpr const char* kMsgInputTooLarge = "A2T-File too large (more than 1 MiB)";

// The order list leads from its first position into jump markers only.
inline constexpr const char* kMsgNoPlayableOrder = "No playable order in module!";
// The song never came back to its start before the WAV-File reached the largest
// size its header can describe.
inline constexpr const char* kMsgSizeLimit = "Song does not end: WAV-File stopped at its size limit";
// The run was interrupted; the WAV-File holds what was rendered up to then.
inline constexpr const char* kMsgInterrupted = "Conversion interrupted: WAV-File stopped early";
// The same before a shorter limit the caller set (the command line's --limit).
inline constexpr const char* kMsgLengthLimit = "Song does not end: WAV-File stopped at the length limit";

}  // namespace brindlecast
