#include "cli/cli_options.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>

#include "A2replay/loading/a2t_format.h"
#include "Unit1/file_io.h"

namespace brindlecast {

namespace fs = std::filesystem;

namespace {

// NAME.wav (or .vgm) in `dir` for the module at `input`.
std::string InDirectory(const std::string& dir, const std::string& input, const char* extension) {
    return (fs::path(dir) / fs::path(input).filename().replace_extension(extension)).string();
}

// True when `name` ends in ".a2t", in any case.
bool HasModuleExtension(const std::string& name) {
    std::string extension = fs::path(name).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".a2t";
}

// True when `path` is, or leads to, a file named like a module or holding one:
// a WAV must never be written over it.
bool IsModulePath(const std::string& path) {
    if (HasModuleExtension(path) || HasModuleExtension(RealTarget(path))) return true;
    // Only a regular file is looked into: a pipe or device may block or be consumed.
    std::error_code ignored;
    if (!fs::is_regular_file(path, ignored)) return false;
    std::ifstream in(path, std::ios::binary);
    std::string start(a2::kA2tMagic.size(), '\0');
    return in.read(start.data(), static_cast<std::streamsize>(start.size())) && start == a2::kA2tMagic;
}

bool IsDirectory(const std::string& path) {
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

// A whole number of seconds from 1 to a day (longer is the WAV's own limit).
bool ParseSeconds(const std::string& text, uint32_t& seconds) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long value = std::stoul(text);
    if (value < 1 || value > 86400) return false;
    seconds = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

std::string UsageText() {
    return "Usage: brindlecast-cli [OPTIONS] INPUT.a2t [OUTPUT.wav]\n"
           "       brindlecast-cli [OPTIONS] -o DIR FILE.a2t...\n"
           "\n"
           "Converts A2T modules to WAV files (16-bit stereo PCM, 44,100 Hz), the same\n"
           "way the Brindlecast window does: the song plays once, up to the point where\n"
           "it would start again.\n"
           "\n"
           "With one module the WAV goes to OUTPUT.wav, or, without it, next to the\n"
           "module under the module's name with .wav in place of its extension.\n"
           "OUTPUT is never an A2T module (nor a name ending in .a2t): to convert\n"
           "several modules, name a folder for their WAV files with -o:\n"
           "    brindlecast-cli -o DIR *.a2t\n"
           "With -o every module is converted in turn into DIR/NAME.wav; a module that\n"
           "fails does not stop the others.\n"
           "\n"
           "Options:\n"
           "  -o, --output-dir DIR  convert every FILE into DIR (which must exist)\n"
           "      --vgm PATH        also log the chip's register writes as a VGM file\n"
           "                        (VGM 1.51, YMF262 at 14.4 MHz): with one module PATH\n"
           "                        is the VGM file; with -o PATH is a directory that\n"
           "                        receives NAME.vgm for each module\n"
           "  -t, --limit SECONDS   cut a song that has not come back to its start after\n"
           "                        SECONDS seconds of audio (1 to 86400); without it such\n"
           "                        a song is cut where the WAV format ends, after about\n"
           "                        6 h 45 min\n"
           "  -q, --quiet           no progress bar and no \"Conversion finished\" lines\n"
           "  -h, --help            show this text\n"
           "\n"
           "A progress bar follows the song's order list on standard error when that is\n"
           "a terminal. Messages are the window's: \"Conversion finished\" on standard\n"
           "output, everything else on standard error, each after the module's name.\n"
           "\n"
           "An OUTPUT that is a pipe (or /dev/stdout) gets the streaming header, its\n"
           "two size fields at their largest value; the messages then all go to\n"
           "standard error.\n"
           "\n"
           "Exit status: 0 every file converted (a song cut at its limit too, with a\n"
           "message); 1 at least one file failed (a module that does not load still\n"
           "leaves a 44-byte WAV, as in the window; a WAV that could not be written\n"
           "whole is removed); 2 the command line was wrong. Interrupted (Ctrl-C,\n"
           "SIGTERM, SIGHUP), it stops between two stretches of audio: the WAV keeps\n"
           "what was written, with its sizes filled in, an unfinished VGM is removed,\n"
           "and the status is 128 + the signal's number (130 for Ctrl-C).\n";
}

bool ParseCommandLine(const std::vector<std::string>& args, TCliOptions& options, std::string& problem) {
    std::string output_dir;
    std::string vgm;
    bool have_output_dir = false;
    bool have_vgm = false;
    std::vector<std::string> files;
    bool options_ended = false;

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](const std::string& name, std::string& into) {
            if (i + 1 >= args.size()) {
                problem = name + " needs a value";
                return false;
            }
            into = args[++i];
            return true;
        };
        if (options_ended || arg.empty() || arg[0] != '-' || arg == "-") {
            files.push_back(arg);
        } else if (arg == "--") {
            options_ended = true;
        } else if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "-o" || arg == "--output-dir") {
            if (!value(arg, output_dir)) return false;
            have_output_dir = true;
        } else if (arg.rfind("--output-dir=", 0) == 0) {
            output_dir = arg.substr(13);
            have_output_dir = true;
        } else if (arg == "-t" || arg == "--limit" || arg.rfind("--limit=", 0) == 0) {
            std::string seconds;
            if (arg.rfind("--limit=", 0) == 0) {
                seconds = arg.substr(8);
            } else if (!value(arg, seconds)) {
                return false;
            }
            if (!ParseSeconds(seconds, options.limit_seconds)) {
                problem = "--limit " + seconds + ": not a number of seconds from 1 to 86400";
                return false;
            }
        } else if (arg == "--vgm") {
            if (!value(arg, vgm)) return false;
            have_vgm = true;
        } else if (arg.rfind("--vgm=", 0) == 0) {
            vgm = arg.substr(6);
            have_vgm = true;
        } else {
            problem = "unknown option " + arg;
            return false;
        }
    }
    if (options.help) return true;

    if (files.empty()) {
        problem = "no module given";
        return false;
    }
    if (have_vgm && vgm.empty()) {
        problem = "--vgm needs a path";
        return false;
    }
    if (!have_output_dir) {
        if (files.size() > 2) {
            problem = "more than one module: use -o DIR";
            return false;
        }
        if (files.size() == 2 && IsModulePath(files[1])) {
            problem = files[1] + " is an A2T module, not a WAV path (to convert several modules use -o DIR)";
            return false;
        }
        TCliJob job{files[0], "", vgm};
        job.output = files.size() == 2 ? files[1] : fs::path(files[0]).replace_extension(".wav").string();
        options.jobs.push_back(job);
        return true;
    }

    if (!IsDirectory(output_dir)) {
        problem = "-o " + output_dir + ": not a directory";
        return false;
    }
    if (have_vgm && !IsDirectory(vgm)) {
        problem = "--vgm " + vgm + ": not a directory (with -o it names the directory for the VGM files)";
        return false;
    }
    std::map<std::string, std::string> output_of;  // normalised output -> its input
    for (const std::string& file : files) {
        TCliJob job{file, InDirectory(output_dir, file, ".wav"), have_vgm ? InDirectory(vgm, file, ".vgm") : ""};
        const std::string key = fs::path(job.output).lexically_normal().string();
        if (auto [at, added] = output_of.emplace(key, file); !added) {
            problem = file + " and " + at->second + " would both be written to " + job.output;
            return false;
        }
        options.jobs.push_back(job);
    }
    return true;
}

}  // namespace brindlecast
