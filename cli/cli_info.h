// brindlecast-cli --info: the facts of modules, without rendering them, as
// text for a person or as JSON for a script.
#pragma once

#include <string>
#include <vector>

#include "cli/cli_options.h"

namespace brindlecast {

// Prints the facts of every job's input to standard output (problems to
// standard error, or as "error" members in JSON); returns the exit status:
// 0 when every module was read, 1 otherwise.
int PrintSongFacts(const std::vector<TCliJob>& jobs, const TRenderSettings& settings, bool json);

// `text` as a JSON string literal, quotes included.
std::string JsonString(const std::string& text);

}  // namespace brindlecast
