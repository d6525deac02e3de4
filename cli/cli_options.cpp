/*
 * Turns the command line into checked settings and a list of jobs, and holds the help and version
 * texts. ParseCommandLine first walks the arguments, collecting option values and file names, then
 * checks how they fit together and builds the jobs in one of four ways: facts only, stems, a
 * single module, or a folder of outputs. The small parsers above it accept a strict form of
 * numbers, seconds and track lists. Problems come back as one line of text, before any audio is
 * written. Much of the checking keeps an output from replacing a module or another job's output.
 */
#include "cli/cli_options.h"

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "A2replay/loading/a2t_format.h"
#include "Unit1/file_io.h"
#include "cli/stem_files.h"
#include "brindlecast/brindlecast.h"

namespace brindlecast {

namespace fs = std::filesystem;

namespace {

// Serves both as the highest track number and as the width of the track masks, so it must stay
// below 32 for the shifts below.
constexpr uint32_t kTracks = 20;
// This limit and the two below are also written out in the help text and the error messages;
// change them together.
constexpr uint32_t kMaxLoops = 1000;
constexpr double kMaxFadeSeconds = 3600;
constexpr unsigned kMaxParallel = 256;

std::string Lower(std::string text) {
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// True when `name` ends in `extension` (".a2t", ".flac"), in any case.
bool HasExtension(const std::string& name, const char* extension) {
    // Only the name is lowered, so `extension` must be given in lower case. A file called just
    // ".a2t" has no extension by the filesystem rules and does not match.
    return Lower(fs::path(name).extension().string()) == extension;
}

// True when `path` is, or leads to, a file named like a module or holding one:
// audio must never be written over it.
bool IsModulePath(const std::string& path) {
    // The name is tested at both ends of a link: "out.wav" leading to "song.a2t" counts as a
    // module.
    if (HasExtension(path, ".a2t") || HasExtension(RealTarget(path), ".a2t")) return true;
    // Only a regular file is looked into: a pipe or device may block or be consumed.
    std::error_code ignored;
    // With an error code, a path that does not exist gives false instead of an exception; a new
    // output is therefore no module.
    if (!fs::is_regular_file(path, ignored)) return false;
    std::ifstream in(path, std::ios::binary);
    std::string start(a2::kA2tMagic.size(), '\0');
    // A file shorter than the magic fails the read, and so does one that cannot be opened; both
    // count as no module.
    return in.read(start.data(), static_cast<std::streamsize>(start.size())) && start == a2::kA2tMagic;
}

// A missing or unreachable path is simply no directory; the error code keeps it from throwing.
bool IsDirectory(const std::string& path) {
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

// A whole number from `low` to `high`, digits only.
bool ParseWhole(const std::string& text, uint64_t low, uint64_t high, uint64_t& value) {
    // At most 12 digits, so stoull cannot overflow and throw, and the signs and spaces it would
    // accept are refused. Leading zeros pass: "007" is 7.
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // Set even when the number is out of range; use it only after a true result.
    value = std::stoull(text);
    return value >= low && value <= high;
}

// Seconds from 0 to `high`, with up to three decimals ("2", "2.5").
bool ParseSecondsWithDecimals(const std::string& text, double high, double& seconds) {
    // "2" and "2.5" pass. "2." and ".5" do not, as a side is empty, nor does "1.2.3", whose part
    // after the first point holds another point.
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string part = point == std::string::npos ? "" : text.substr(point + 1);
    if (whole.empty() || whole.size() > 6 || whole.find_first_not_of("0123456789") != std::string::npos) return false;
    if (point != std::string::npos &&
        (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos))
        return false;
    // Both parts are known to be digits by now, so stod cannot throw; "2" is read as "2.0".
    seconds = std::stod(whole + "." + (part.empty() ? "0" : part));
    // The bound includes the decimals: "3600" passes, "3600.001" does not.
    return seconds <= high;
}

// A list of tracks 1-20 and ranges ("1,3-5") as a bit mask (bit t-1 for track t).
bool ParseTracks(const std::string& text, uint32_t& mask) {
    // "1,3-5" sets bits 0, 2, 3 and 4, which is 29. A track named twice changes nothing.
    mask = 0;
    size_t at = 0;
    // Going on at the very end of the text makes "1," yield one more, empty item, which ParseWhole
    // refuses; with "<" the stray comma would pass unnoticed.
    while (at <= text.size()) {
        const size_t comma = text.find(',', at);
        const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const size_t dash = item.find('-');
        uint64_t first = 0, last = 0;
        // Without a dash this is the whole item. "-3" leaves an empty first number and is refused.
        if (!ParseWhole(item.substr(0, dash), 1, kTracks, first)) return false;
        last = first;
        // "5-3" is refused rather than turned round, and so is "1-2-3", since "2-3" is not a
        // number.
        if (dash != std::string::npos && (!ParseWhole(item.substr(dash + 1), 1, kTracks, last) || last < first))
            return false;
        for (uint64_t t = first; t <= last; ++t) mask |= 1u << (t - 1);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    // Every accepted item has set at least one bit, so this holds whenever it is reached.
    return mask != 0;
}

// The file a module's output gets by default: its extension by the format.
const char* OutputExtension(TSampleFormat format) {
    return format == TSampleFormat::Flac ? ".flac" : ".wav";
}

// NAME.EXT in `dir` for the module at `input`.
std::string InDirectory(const std::string& dir, const std::string& input, const char* extension) {
    // Only the file name is kept from the input, with its last extension replaced: "music/a.b.a2t"
    // becomes "a.b.wav" in `dir`. Modules of one name from different folders therefore meet, which
    // ParseCommandLine checks for.
    return (fs::path(dir) / fs::path(input).filename().replace_extension(extension)).string();
}

}  // namespace

std::string VersionText() {
    return std::string("brindlecast-cli ") + brindlecast_version_string() + "\n";
}

// Ranges and defaults are typed out here, not taken from the constants, so a change to an option
// has to be repeated in this text.
std::string UsageText() {
    return "Usage: brindlecast-cli [OPTIONS] INPUT.a2t [OUTPUT]\n"
           "       brindlecast-cli [OPTIONS] -o DIR FILE.a2t...\n"
           "       brindlecast-cli --info [--json] FILE.a2t...\n"
           "\n"
           "Converts A2T modules to WAV (or FLAC) files, the same way the Brindlecast\n"
           "window does: the song plays once, up to the point where it would start again.\n"
           "\n"
           "With one module the audio goes to OUTPUT (\"-\": standard output, which must\n"
           "not be a terminal), or, without it, next to the module under the module's\n"
           "name with .wav (.flac) in place of its extension. OUTPUT is never an A2T\n"
           "module (nor a name ending in .a2t): to convert several modules, name a folder\n"
           "for their files with -o:\n"
           "    brindlecast-cli -o DIR *.a2t\n"
           "With -o every module is converted into DIR/NAME.wav (.flac), several at once;\n"
           "a module that fails does not stop the others. Each is converted from a fresh\n"
           "player and chip, so its file is the same as converting it alone.\n"
           "\n"
           "Options (defaults in brackets):\n"
           "  -o, --output-dir DIR  convert every FILE into DIR (which must exist)\n"
           "      --rate HZ         output frames per second, 8000 to 192000 [44100]\n"
           "      --format FORMAT   s16, s24 or f32 WAV (16-bit, 24-bit, 32-bit float), or\n"
           "                        flac (16-bit FLAC with the title and encoder in its\n"
           "                        comments) [s16; flac for an OUTPUT ending in .flac]\n"
           "      --loops N         play the song N times through, each pass going on from\n"
           "                        where the last ended, 1 to 1000 [1]\n"
           "      --fade SECONDS    after the last pass, go on for SECONDS (up to 3600,\n"
           "                        decimals allowed) while the level falls to silence\n"
           "                        along a raised cosine, ending on a zero sample; a song\n"
           "                        that does not end fades over the last SECONDS before\n"
           "                        its limit instead [0: no fade]\n"
           "      --mute LIST       tracks silent in the mix, 1 to 20, e.g. 1,3-5; they\n"
           "                        still play (effects, timing, the VGM log stay) [none]\n"
           "      --solo LIST       only these tracks sound in the mix [all]\n"
           "      --stems DIR       also write every track of the song into a file of its\n"
           "                        own, sample-aligned with the mix: DIR/NAME-mix.wav and\n"
           "                        DIR/NAME-trackNN.wav for each track that sounds (the\n"
           "                        stems are taken before the chip's output clipping:\n"
           "                        they add up to the mix wherever it does not clip)\n"
           "                        [none]\n"
           "      --vgm PATH        also log the chip's register writes as a VGM file\n"
           "                        (VGM 1.51, YMF262 at 14.4 MHz, waits in 44,100 Hz\n"
           "                        samples): with one module PATH is the VGM file; with\n"
           "                        -o PATH is a directory that receives NAME.vgm [none]\n"
           "  -t, --limit SECONDS   cut a song that has not come back to its start after\n"
           "                        SECONDS seconds of audio (1 to 86400) [where the file\n"
           "                        format ends: about 6 h 45 min of 16-bit WAV]\n"
           "  -j, --jobs N          convert up to N files at once, 1 to 256 [one per\n"
           "                        processor]\n"
           "      --info            print each FILE's facts without rendering it: tracks,\n"
           "                        patterns, tempo and speed, the flags that change the\n"
           "                        sound, instruments used, order list, the length of one\n"
           "                        pass and whether the song ends at all\n"
           "      --json            with --info: one JSON object per file (an array for\n"
           "                        several), keys as the README says\n"
           "  -q, --quiet           no progress bar and no \"Conversion finished\" lines\n"
           "  -h, --help            show this text\n"
           "  -V, --version         show the version\n"
           "\n"
           "A progress bar on standard error, when that is a terminal, shows each running\n"
           "file, the song's position and the time left (one line per file with -j).\n"
           "Messages are the window's: \"Conversion finished\" on standard output,\n"
           "everything else on standard error, each after the module's name, in the order\n"
           "of the files. When the audio goes to standard output (\"-\", /dev/stdout), all\n"
           "messages go to standard error, and a pipe gets the streaming header (sizes at\n"
           "their largest value).\n"
           "\n"
           "Exit status: 0 every file converted (a song cut at its limit too, with a\n"
           "message); 1 at least one file failed (a module that does not load still\n"
           "leaves an empty file, as in the window; a file that could not be written\n"
           "whole is removed); 2 the command line was wrong (nothing is written).\n"
           "Interrupted (Ctrl-C, SIGTERM, SIGHUP), it stops between two stretches of\n"
           "audio: each running file keeps what was written, with its sizes filled in,\n"
           "an unfinished VGM is removed, and the status is 128 + the signal's number\n"
           "(130 for Ctrl-C).\n";
}

// `problem` must be empty on entry, because the loop takes any text in it as a failure. On false,
// `options` may be partly filled and must not be used.
bool ParseCommandLine(const std::vector<std::string>& args, TCliOptions& options, std::string& problem) {
    std::string output_dir;
    std::string vgm;
    // The have flags tell an option given with an empty value from one not given at all.
    bool have_output_dir = false;
    bool have_vgm = false;
    bool have_format = false;
    // Kept apart until all arguments are read, so the order of --mute and --solo does not matter.
    uint32_t mute = 0, solo = 0;
    std::vector<std::string> files;
    bool options_ended = false;
    TRenderSettings& render = options.render;

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The option's value: after "=" in the same argument, or the next argument.
        std::string value;
        // False means either that this is another option or that the value is missing; only
        // `problem` tells them apart. Options without a short form pass the long name twice.
        auto takes_value = [&](const std::string& short_name, const std::string& long_name) {
            if (arg == short_name || arg == long_name) {
                if (i + 1 >= args.size()) {
                    problem = arg + " needs a value";
                    return false;
                }
                // Moves the loop on past the value. `arg` still refers to the option itself, so
                // messages name it correctly. The next argument is taken whatever it looks like:
                // "-o --quiet" names a folder "--quiet".
                value = args[++i];
                return true;
            }
            // True when the argument starts with the long name and "="; "--rate=" gives an empty
            // value. Short names have no joined form, so "-j4" ends up as an unknown option.
            if (arg.rfind(long_name + "=", 0) == 0) {
                value = arg.substr(long_name.size() + 1);
                return true;
            }
            return false;
        };
        // Returns false, so that a caller can set the message and leave in one statement.
        auto bad = [&](const std::string& what) {
            problem = arg + " " + value + ": " + what;
            return false;
        };
        uint64_t number = 0;
        // A lone "-" is a file name, meaning standard output, and after "--" so is everything
        // else, which lets names begin with a dash.
        if (options_ended || arg.empty() || arg[0] != '-' || arg == "-") {
            files.push_back(arg);
        } else if (arg == "--") {
            options_ended = true;
        } else if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "-V" || arg == "--version") {
            options.version = true;
        } else if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--info") {
            options.info = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (takes_value("-o", "--output-dir")) {
            output_dir = value;
            have_output_dir = true;
        } else if (takes_value("--stems", "--stems")) {
            if (value.empty()) return bad("needs a folder");
            render.stems_dir = value;
        } else if (takes_value("--vgm", "--vgm")) {
            vgm = value;
            have_vgm = true;
        } else if (takes_value("-t", "--limit")) {
            if (!ParseWhole(value, 1, 86400, number)) return bad("not a number of seconds from 1 to 86400");
            render.limit_seconds = static_cast<uint32_t>(number);
        } else if (takes_value("--rate", "--rate")) {
            if (!ParseWhole(value, 8000, 192000, number)) return bad("not a rate from 8000 to 192000 Hz");
            render.rate = static_cast<uint32_t>(number);
        } else if (takes_value("--loops", "--loops")) {
            if (!ParseWhole(value, 1, kMaxLoops, number)) return bad("not a number of passes from 1 to 1000");
            render.loops = static_cast<uint32_t>(number);
        } else if (takes_value("--fade", "--fade")) {
            if (!ParseSecondsWithDecimals(value, kMaxFadeSeconds, render.fade_seconds))
                return bad("not a number of seconds from 0 to 3600");
        } else if (takes_value("--format", "--format")) {
            const std::map<std::string, TSampleFormat> formats = {{"s16", TSampleFormat::S16},
                                                                   {"s24", TSampleFormat::S24},
                                                                   {"f32", TSampleFormat::F32},
                                                                   {"flac", TSampleFormat::Flac}};
            const auto found = formats.find(value);
            if (found == formats.end()) return bad("not a format (s16, s24, f32 or flac)");
            render.format = found->second;
            have_format = true;
        } else if (takes_value("--mute", "--mute")) {
            if (!ParseTracks(value, mute)) return bad("not a list of tracks from 1 to 20, such as 1,3-5");
        } else if (takes_value("--solo", "--solo")) {
            if (!ParseTracks(value, solo)) return bad("not a list of tracks from 1 to 20, such as 1,3-5");
        } else if (takes_value("-j", "--jobs")) {
            if (!ParseWhole(value, 1, kMaxParallel, number)) return bad("not a number of files from 1 to 256");
            options.parallel = static_cast<unsigned>(number);
        } else if (!problem.empty()) {
            // Reached when an option lacks its value: its takes_value returned false and no other
            // one matched. Without this branch the message would be replaced by "unknown option".
            return false;
        } else {
            problem = "unknown option " + arg;
            return false;
        }
        if (!problem.empty()) return false;
    }
    // Help and version need no module, but a bad option anywhere on the line has already been
    // reported instead.
    if (options.help || options.version) return true;

    if (files.empty()) {
        problem = "no module given";
        return false;
    }
    // Solo becomes the mute mask of the other tracks: --solo 1,3 is 0x5 and mutes 0xFFFFA. A track
    // in both lists stays silent, as the two masks are joined.
    render.mute_mask = mute | (solo != 0 ? ~solo & ((1u << kTracks) - 1) : 0);
    if (render.mute_mask == (1u << kTracks) - 1) {
        problem = "--mute and --solo leave no track to hear";
        return false;
    }
    if (options.json && !options.info) {
        problem = "--json goes with --info";
        return false;
    }
    if (options.info) {
        if (have_output_dir || have_vgm) {
            problem = "--info renders nothing: it takes no -o or --vgm";
            return false;
        }
        // Facts need only the input; the output and VGM paths stay empty.
        for (const std::string& file : files) options.jobs.push_back({file, "", ""});
        return true;
    }
    // An empty VGM path in a job means no VGM, so "--vgm=" would otherwise be ignored without a
    // word.
    if (have_vgm && vgm.empty()) {
        problem = "--vgm needs a path";
        return false;
    }
    if (!render.stems_dir.empty()) {
        // The folder is checked when the files are made: one that does not
        // exist, or cannot be written, fails each module with its reason.
        if (have_output_dir || (have_vgm && !IsDirectory(vgm))) {
            problem = have_output_dir ? "--stems names the folder for the files: it takes no -o"
                                      : "--vgm " + vgm + ": not a directory (with --stems it names the directory for the VGM files)";
            return false;
        }
        // Names are enough here, because all files land in the one stems folder: "a/song.a2t" and
        // "b/song.a2t" would both write "song" files.
        std::map<std::string, std::string> module_of;  // name of the files -> its module
        for (const std::string& file : files) {
            // emplace keeps an existing entry, so `at` then points to the earlier module, which
            // the message names.
            if (auto [at, added] = module_of.emplace(fs::path(file).stem().string(), file); !added) {
                problem = file + " and " + at->second + " would both be written to " +
                          StemMixPath(render.stems_dir, file, render.format);
                return false;
            }
            // With stems the job's main output is the mix, placed in the stems folder beside the
            // tracks.
            options.jobs.push_back({file, StemMixPath(render.stems_dir, file, render.format),
                                    have_vgm ? InDirectory(vgm, file, ".vgm") : ""});
        }
        return true;
    }

    if (!have_output_dir) {
        if (files.size() > 2) {
            problem = "more than one module: use -o DIR";
            return false;
        }
        // Catches "*.a2t" expanding to exactly two modules, where the second would be taken for
        // the output and overwritten.
        if (files.size() == 2 && files[1] != "-" && IsModulePath(files[1])) {
            problem = files[1] + " is an A2T module, not an output path (to convert several modules use -o DIR)";
            return false;
        }
        TCliJob job{files[0], "", vgm};
        if (files.size() == 2) {
            job.output = files[1];
            // The extension and an explicit --format contradict each other; neither is silently
            // preferred.
            if (HasExtension(job.output, ".flac") && have_format && render.format != TSampleFormat::Flac) {
                problem = job.output + ": FLAC holds 16-bit samples; --format " + FormatName(render.format) +
                          " writes a WAV file";
                return false;
            }
            // The format is shared by all jobs, but here there is only one, so its output's
            // extension may decide it.
            if (HasExtension(job.output, ".flac")) render.format = TSampleFormat::Flac;
        } else {
            // Beside the module, with only the last extension replaced: "music/song.a2t" gives
            // "music/song.wav".
            job.output = fs::path(files[0]).replace_extension(OutputExtension(render.format)).string();
        }
        if (job.output == "-" && ::isatty(STDOUT_FILENO)) {
            problem = "- writes the audio to standard output, which is a terminal";
            return false;
        }
        // Audio and log would be mixed in one stream.
        if (job.output == "-" && vgm == "-") {
            problem = "the audio and the VGM log cannot both go to standard output";
            return false;
        }
        options.jobs.push_back(job);
        return true;
    }

    // An empty folder name is refused here too, since an empty path is no directory.
    if (!IsDirectory(output_dir)) {
        problem = "-o " + output_dir + ": not a directory";
        return false;
    }
    if (have_vgm && !IsDirectory(vgm)) {
        problem = "--vgm " + vgm + ": not a directory (with -o it names the directory for the VGM files)";
        return false;
    }
    // Outputs compared where they lead: two modules of one name from two
    // folders, or a folder reached twice through a link, would overwrite
    // one another.
    std::map<std::string, std::string> output_of;  // real output path -> its input
    for (const std::string& file : files) {
        TCliJob job{file, InDirectory(output_dir, file, OutputExtension(render.format)),
                    have_vgm ? InDirectory(vgm, file, ".vgm") : ""};
        // Audio and VGM paths go into the same map, so a clash between the two kinds is found as
        // well.
        for (const std::string& path : {job.output, job.vgm}) {
            // Without this, the empty VGM paths of two modules would count as a clash.
            if (path.empty()) continue;
            // The same module given twice is refused here, as are two files in one folder that
            // differ only in their extension. This happens before any conversion starts, so
            // nothing has been written yet.
            if (auto [at, added] = output_of.emplace(RealTarget(path), file); !added) {
                problem = file + " and " + at->second + " would both be written to " + path;
                return false;
            }
        }
        options.jobs.push_back(job);
    }
    return true;
}

}  // namespace brindlecast
