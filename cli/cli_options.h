// The command line of brindlecast-cli: which files to convert to which.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brindlecast {

constexpr int kExitSuccess = 0;
constexpr int kExitFileFailed = 1;
constexpr int kExitUsage = 2;

// One conversion: module in, WAV out, and the VGM log when one is asked for.
struct TCliJob {
    std::string input;
    std::string output;
    std::string vgm;  // empty: none
};

struct TCliOptions {
    std::vector<TCliJob> jobs;
    uint32_t limit_seconds = 0;  // --limit: a song that has not ended is cut here; 0 none
    bool quiet = false;
    bool help = false;
};

// Reads the arguments (without the program name). Returns false with
// `problem` set on a usage error.
bool ParseCommandLine(const std::vector<std::string>& args, TCliOptions& options, std::string& problem);

// The text --help prints.
std::string UsageText();

}  // namespace brindlecast
