// The command line of brindlecast-cli: which files to convert to which, and
// how to render them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/audio_writer.h"

namespace brindlecast {

constexpr int kExitSuccess = 0;
constexpr int kExitFileFailed = 1;
constexpr int kExitUsage = 2;

// One conversion: module in, audio out ("-": standard output), and the VGM
// log when one is asked for.
struct TCliJob {
    std::string input;
    std::string output;
    std::string vgm;  // empty: none
};

// How every module of the command line is rendered and written.
struct TRenderSettings {
    uint32_t rate = 44100;        // --rate
    uint32_t loops = 1;           // --loops
    double fade_seconds = 0;      // --fade
    TSampleFormat format = TSampleFormat::S16;
    uint32_t mute_mask = 0;       // bit t-1: track t is silent in the mix (--mute, --solo)
    uint32_t limit_seconds = 0;   // --limit: a song that has not ended is cut here; 0 none
    std::string stems_dir;        // --stems: every track's stem into this folder beside the mix; empty none
};

struct TCliOptions {
    std::vector<TCliJob> jobs;
    TRenderSettings render;
    unsigned parallel = 0;        // -j: files converted at once; 0: one per processor
    bool info = false;            // --info: the songs' facts instead of conversions
    bool json = false;            // --json: the facts as JSON
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// Reads the arguments (without the program name). Returns false with
// `problem` set on a usage error.
bool ParseCommandLine(const std::vector<std::string>& args, TCliOptions& options, std::string& problem);

// The text --help prints.
std::string UsageText();

// The text --version prints.
std::string VersionText();

}  // namespace brindlecast
