/*
 * Gathers facts about modules and prints them as text or JSON, opening each song but rendering no
 * audio. PrintSongFacts takes the jobs one after another: ReadFacts fills a TFacts, and AsJson or
 * AsText turns it into one string. A failure travels as text in TFacts::problem, which decides
 * where the result goes and what exit status comes back. JsonString is also offered to other code.
 */
#include "cli/cli_info.h"

#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

#include "Unit1/run_messages.h"
#include "Unit1/run_steps.h"
#include "brindlecast/brindlecast.h"

namespace brindlecast {

namespace {

// The facts of one module, or why there are none.
struct TFacts {
    std::string file;
    std::string problem;  // empty: the facts below hold
    // Left zeroed, like the two members after it, when there is a problem.
    brindlecast_song_info info{};
    // One pass in frames at the rate the song was opened with, so it must be divided by that same
    // rate.
    uint64_t length = 0;
    // False when the length was cut because the song does not come back to its start.
    bool ends = false;
};

// Of the settings only the rate is used; loops, fade, limit and muted tracks do not change the
// facts.
TFacts ReadFacts(const std::string& file, const TRenderSettings& settings) {
    TFacts facts;
    facts.file = file;
    std::vector<uint8_t> image(kInputImageBytes);
    uint32_t size = 0;
    bool cut = false;
    TRunOutcome outcome{};
    // The text for a file that cannot be read goes straight into `problem`.
    if (!ReadModuleFile(file, image.data(), kInputImageBytes, size, cut, facts.problem, outcome)) return facts;
    brindlecast_options options;
    brindlecast_options_init(&options);
    options.sample_rate = settings.rate;
    // A plain handle, closed by hand at the end. No return lies between a successful open and that
    // close; one added there must close the song itself.
    brindlecast_song* song = nullptr;
    const brindlecast_status status = brindlecast_open(image.data(), size, &options, &song);
    if (status != BRINDLECAST_OK) {
        facts.problem = status == BRINDLECAST_ERROR_NO_PLAYABLE_ORDER ? kMsgNoPlayableOrder
                        : status == BRINDLECAST_ERROR_OUT_OF_MEMORY  ? LoadFailureText(-2, cut)
                                                                      : LoadFailureText(-1, cut);
        return facts;
    }
    brindlecast_get_info(song, &facts.info);
    int ends = 0;
    brindlecast_length(song, &facts.length, &ends);
    facts.ends = ends != 0;
    brindlecast_close(song);
    return facts;
}

// The flags that change the sound, by the names the JSON and the text use.
struct TFlagName {
    uint32_t bit;
    const char* name;
};
// Both outputs follow this order, and the names are the JSON keys, so renaming one changes what
// scripts read.
constexpr TFlagName kFlagNames[] = {
    {BRINDLECAST_FLAG_PERCUSSION, "percussion_mode"},  {BRINDLECAST_FLAG_TREMOLO_DEPTH, "tremolo_depth"},
    {BRINDLECAST_FLAG_VIBRATO_DEPTH, "vibrato_depth"},  {BRINDLECAST_FLAG_VOLUME_SCALING, "volume_scaling"},
    {BRINDLECAST_FLAG_VOLUME_LOCK, "volume_lock"},      {BRINDLECAST_FLAG_PEAK_LOCK, "peak_lock"},
    {BRINDLECAST_FLAG_PAN_LOCK, "pan_lock"},            {BRINDLECAST_FLAG_TEMPO_ON_RESTART, "tempo_on_restart"},
};

// Numbers of the set bits, lowest first, each raised by `offset`: mask 5 with offset 1 gives 1 and
// 3.
std::vector<int> Bits(uint32_t mask, int count, int offset) {
    std::vector<int> numbers;
    for (int i = 0; i < count; ++i)
        if (mask >> i & 1) numbers.push_back(i + offset);
    return numbers;
}

std::vector<int> Instruments(const brindlecast_song_info& info) {
    std::vector<int> numbers;
    // Instruments count from 1, so bit 0 is passed over. Number 33 is bit 1 of word 1.
    for (int n = 1; n < 256; ++n)
        if (info.instrument_used_bits[n / 32] >> (n % 32) & 1) numbers.push_back(n);
    return numbers;
}

// The separator goes before each number but the first; no numbers give an empty string.
std::string List(const std::vector<int>& numbers, const char* separator) {
    std::string text;
    for (size_t i = 0; i < numbers.size(); ++i) text += (i ? separator : "") + std::to_string(numbers[i]);
    return text;
}

std::string Seconds(uint64_t frames, uint32_t rate) {
    char text[32];
    // The cast keeps the fraction: 66,150 frames at 44,100 Hz give "1.500". Even the largest frame
    // count, 20 digits with three decimals, fits the buffer.
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(frames) / rate);
    return text;
}

std::string AsJson(const TFacts& f) {
    std::ostringstream out;
    out << "{\"file\": " << JsonString(f.file);
    if (!f.problem.empty()) {
        // A failed module still yields a complete object, with "file" and "error" as its only
        // keys, so an array of several stays valid.
        out << ", \"error\": " << JsonString(f.problem) << "}";
        return out.str();
    }
    const brindlecast_song_info& i = f.info;
    out << ", \"tracks\": " << i.track_count << ", \"pattern_length\": " << i.pattern_length
        << ", \"patterns\": " << i.pattern_count << ", \"tempo\": " << i.tempo << ", \"speed\": " << i.speed
        << ", \"macro_speedup\": " << i.macro_speedup << ", \"flags\": {";
    // Each flag is written, set or not, so the keys are the same for every module; the text output
    // names only the set ones.
    for (size_t k = 0; k < std::size(kFlagNames); ++k)
        out << (k ? ", " : "") << "\"" << kFlagNames[k].name << "\": " << ((i.flags & kFlagNames[k].bit) ? "true" : "false");
    out << "}, \"four_op_tracks\": [" << List(Bits(i.four_op_tracks, 20, 1), ", ") << "]"
        << ", \"instruments_used\": [" << List(Instruments(i), ", ") << "]"
        << ", \"order_length\": " << i.order_length << ", \"rate\": " << i.sample_rate
        << ", \"length_frames\": " << f.length << ", \"length_seconds\": " << Seconds(f.length, i.sample_rate)
        << ", \"ends\": " << (f.ends ? "true" : "false") << "}";
    return out.str();
}

// Does not look at `problem`: the caller must pass only facts that hold.
std::string AsText(const TFacts& f) {
    const brindlecast_song_info& i = f.info;
    std::string flags;
    for (const TFlagName& flag : kFlagNames)
        if (i.flags & flag.bit) flags += (flags.empty() ? "" : ", ") + std::string(flag.name);
    const std::vector<int> four_op = Bits(i.four_op_tracks, 20, 1);
    std::ostringstream out;
    out << f.file << ":\n"
        << "  tracks          " << i.track_count << "\n"
        << "  patterns        " << i.pattern_count << " of " << i.pattern_length << " rows\n"
        << "  tempo, speed    " << i.tempo << " ticks/s, " << i.speed << " ticks/row (macros x" << i.macro_speedup << ")\n"
        << "  flags           " << (flags.empty() ? "none" : flags) << "\n"
        << "  4-op tracks     " << (four_op.empty() ? "none" : List(four_op, ", ")) << "\n"
        << "  instruments     " << i.instruments_used << (i.instruments_used ? " (" + List(Instruments(i), ", ") + ")" : "")
        << "\n"
        << "  order list      " << i.order_length << " positions\n"
        << "  one pass        " << f.length << " frames, " << Seconds(f.length, i.sample_rate) << " s at " << i.sample_rate
        << " Hz" << (f.ends ? "" : " (cut: the song does not come back to its start)") << "\n"
        << "  ends            " << (f.ends ? "yes" : "no") << "\n";
    return out.str();
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    // Read as unsigned: where char is signed, UTF-8 bytes from 0x80 up would be negative, fall
    // below 0x20 and be escaped. This way they pass through unchanged.
    for (const unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                // Always six characters and the terminator, within the eight: byte 1 becomes a
                // backslash followed by u0001.
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

int PrintSongFacts(const std::vector<TCliJob>& jobs, const TRenderSettings& settings, bool json) {
    // One failure sets the status for good, but the remaining modules are still read.
    int status = 0;
    // A single module prints a bare object; the brackets and commas appear only from two on.
    if (json && jobs.size() > 1) std::fputs("[\n", stdout);
    for (size_t k = 0; k < jobs.size(); ++k) {
        const TFacts facts = ReadFacts(jobs[k].input, settings);
        if (!facts.problem.empty()) status = 1;
        if (json) {
            // With three modules a comma follows the first and the second, not the last, as JSON
            // allows no trailing comma.
            std::fputs((AsJson(facts) + (jobs.size() > 1 && k + 1 < jobs.size() ? ",\n" : "\n")).c_str(), stdout);
        } else if (facts.problem.empty()) {
            std::fputs(AsText(facts).c_str(), stdout);
        } else {
            std::fprintf(stderr, "%s: %s\n", facts.file.c_str(), facts.problem.c_str());
        }
    }
    if (json && jobs.size() > 1) std::fputs("]\n", stdout);
    return status;
}

}  // namespace brindlecast
