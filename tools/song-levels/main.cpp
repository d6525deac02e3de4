// song-levels SONG.a2t [SONG.wav]: how loud a song is, section by section
// (each stretch of the order list, from the WAV the conversion wrote, or
// rendered here when none is given) and track by track (each track rendered
// alone: every other operator held at full attenuation). Levels are in dB
// below full scale over both output channels; "clipped" counts samples at
// either end of the 16-bit range.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "A2replay/song/song_lookups.h"
#include "A2replay/render/song_renderer.h"
#include "Unit1/wav_format.h"
#include "tools/songclock/song_clock.h"

namespace {

using brindlecast::kOutputRate;

std::vector<uint8_t> ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TLevels {
    int peak = 0;
    double square_sum = 0;
    uint64_t samples = 0;
    uint64_t clipped = 0;

    void Add(int16_t s) {
        peak = std::max(peak, std::abs(int{s}));
        square_sum += static_cast<double>(s) * s;
        ++samples;
        if (s == 32767 || s == -32768) ++clipped;
    }
    static double Db(double amplitude) { return amplitude > 0 ? 20 * std::log10(amplitude / 32768) : -999; }
    double PeakDb() const { return Db(peak); }
    double RmsDb() const { return samples ? Db(std::sqrt(square_sum / samples)) : -999; }
};

// Lets only some operators sound: a level written to any other operator
// reaches the chip as full attenuation.
struct TSolo {
    std::array<bool, 0x200> audible_level{};  // by level register, 0x40-0x55 of either bank

    static uint8_t Filter(void* user, uint16_t reg, uint8_t value) {
        const auto* solo = static_cast<const TSolo*>(user);
        const int low = reg & 0xFF;
        if (low >= 0x40 && low <= 0x55 && !solo->audible_level[reg]) return static_cast<uint8_t>((value & 0xC0) | 0x3F);
        return value;
    }
};

// Renders the song with only the operators of `tracks` audible (all when
// empty) and hands every frame to `sink`.
template <typename Sink>
bool Render(const std::vector<uint8_t>& image, const std::vector<int>& tracks, Sink&& sink) {
    std::unique_ptr<a2::TSongRenderer> song;
    a2::TRenderOptions options;
    options.frame_limit = a2::kLongestWavFrames;
    if (a2::TSongRenderer::Open(image.data(), image.size(), options, song) != a2::TOpenStatus::Ok) return false;
    TSolo solo;
    if (tracks.empty()) solo.audible_level.fill(true);
    const a2::TPlayer& player = song->Player();
    for (int t : tracks)
        for (uint16_t op : {player.modulator_regs[t], player.carrier_regs[t]})
            if (op != 255) solo.audible_level[0x40 + op] = true;
    // The song's set-up has silenced every operator already; from here on
    // only the chosen ones are let through.
    song->SetWriteFilter(&TSolo::Filter, &solo);
    std::array<int16_t, 2 * 4096> frames;
    uint64_t at = 0;
    for (uint32_t got; (got = song->Render(frames.data(), 4096)) > 0;)
        for (uint32_t i = 0; i < got; ++i) sink(at++, &frames[2 * i]);
    return true;
}

void PrintRow(const char* label, const TLevels& l) {
    std::printf("%-34s %8.1f %8.1f %8llu\n", label, l.PeakDb(), l.RmsDb(), static_cast<unsigned long long>(l.clipped));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: song-levels SONG.a2t [SONG.wav]\n");
        return 2;
    }
    const std::vector<uint8_t> image = ReadFile(argv[1]);
    const songclock::TPrediction song = songclock::PredictConversion(image);
    if (!song.playable) {
        std::fprintf(stderr, "song-levels: %s does not play\n", argv[1]);
        return 1;
    }

    // Sections: the runs of rows played from one order position.
    struct TSection {
        uint64_t first_frame;
        int order, pattern;
        TLevels levels;
    };
    std::vector<TSection> sections;
    for (const songclock::TPlayedRow& row : song.rows)
        if (sections.empty() || sections.back().order != row.order)
            sections.push_back({row.frame, row.order, row.pattern, {}});
    auto section_of = [&](uint64_t frame) {
        auto it = std::upper_bound(sections.begin(), sections.end(), frame,
                                   [](uint64_t f, const TSection& s) { return f < s.first_frame; });
        return it == sections.begin() ? sections.begin() : it - 1;
    };

    TLevels whole;
    auto add = [&](uint64_t frame, const int16_t* samples) {
        for (int i = 0; i < 2; ++i) {
            whole.Add(samples[i]);
            if (!sections.empty()) section_of(frame)->levels.Add(samples[i]);
        }
    };
    if (argc == 3) {
        const std::vector<uint8_t> wav = ReadFile(argv[2]);
        const uint64_t frames = wav.size() < brindlecast::kWavHeaderBytes ? 0 : (wav.size() - brindlecast::kWavHeaderBytes) / 4;
        if (frames != song.frames)
            std::fprintf(stderr, "song-levels: the WAV has %llu frames, the song %llu\n",
                         static_cast<unsigned long long>(frames), static_cast<unsigned long long>(song.frames));
        for (uint64_t f = 0; f < frames; ++f) {
            const uint8_t* at = wav.data() + brindlecast::kWavHeaderBytes + 4 * f;
            const int16_t s[2] = {static_cast<int16_t>(at[0] | at[1] << 8), static_cast<int16_t>(at[2] | at[3] << 8)};
            add(f, s);
        }
    } else {
        Render(image, {}, add);
    }

    std::printf("%s: %llu frames, %.2f s\n\n", argv[1], static_cast<unsigned long long>(song.frames),
                static_cast<double>(song.frames) / kOutputRate);
    std::printf("%-34s %8s %8s %8s\n", "section", "peak dB", "RMS dB", "clipped");
    for (const TSection& s : sections) {
        char label[64];
        std::snprintf(label, sizeof label, "order %3d pattern %3d at %6.2f s", s.order, s.pattern,
                      static_cast<double>(s.first_frame) / kOutputRate);
        PrintRow(label, s.levels);
    }
    PrintRow("whole song", whole);

    // Tracks alone; a four-operator pair counts as one voice.
    std::printf("\n%-34s %8s %8s %8s\n", "track alone", "peak dB", "RMS dB", "clipped");
    std::unique_ptr<a2::TSongRenderer> maps;
    a2::TSongRenderer::Open(image.data(), image.size(), {}, maps);
    const uint8_t pairs = maps->Player().song.four_op_flags;
    const int track_count = std::min<int>(maps->Player().song.track_count, a2::kChannels);
    constexpr int kPairFirst[6] = {2, 4, 6, 11, 13, 15};  // the track that carries the pair's note
    for (int t = 1; t <= track_count; ++t) {
        std::vector<int> group = {t};
        bool second_of_pair = false;
        for (int pair = 0; pair < 6; ++pair) {
            if (!(pairs >> pair & 1)) continue;
            if (t == kPairFirst[pair]) group.push_back(t - 1);
            if (t == kPairFirst[pair] - 1) second_of_pair = true;
        }
        if (second_of_pair) continue;
        TLevels levels;
        Render(image, group, [&](uint64_t, const int16_t* s) { levels.Add(s[0]), levels.Add(s[1]); });
        char label[64];
        std::snprintf(label, sizeof label, group.size() == 2 ? "track %d (+%d)" : "track %d", t, t - 1);
        PrintRow(label, levels);
    }
    return 0;
}
