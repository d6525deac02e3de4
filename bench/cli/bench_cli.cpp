// Times whole conversions by brindlecast-cli, each a separate process, and
// reads its peak memory (ru_maxrss from wait4): the example song, and the
// example played twice in a row (over 3 minutes). Prints, per song, the best,
// median and worst of the runs and the factor over real time of the best;
// then the time the player alone takes for the same songs (paced as the
// conversion paces it, into the null hook, no chip), and its share.
//   bench_cli [RUNS]   (5 by default)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "A2replay/song/song_lookups.h"
#include "tools/modbuilder/song_text.h"
#include "tools/songclock/song_clock.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TRun {
    double seconds;
    long max_rss_kib;
};

// Runs brindlecast-cli --quiet with `args` to its end.
TRun RunCli(std::vector<std::string> args) {
    args.insert(args.begin(), {BRINDLECAST_CLI, "--quiet"});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execv(BRINDLECAST_CLI, argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_cli: brindlecast-cli failed on %s\n", args.back().c_str());
        std::exit(1);
    }
    return {seconds, usage.ru_maxrss};
}

TRun ConvertOnce(const std::string& module, const std::string& wav) {
    return RunCli({module, wav});
}

// The example with its order list played twice: its positions up to the
// first jump marker, then the same again.
std::vector<uint8_t> PlayedTwice(modbuilder::SongBuilder song) {
    a2::TSongData& data = song.song();
    int length = 0;
    while (length < a2::kOrderPositions && !a2::IsJumpMarker(data.order_list[length])) ++length;
    for (int i = 0; i < length && length + i < a2::kOrderPositions; ++i) data.order_list[length + i] = data.order_list[i];
    return song.Build();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::ifstream in(EXAMPLE_SONG);
    std::ostringstream text;
    text << in.rdbuf();
    const modbuilder::SongBuilder example = modbuilder::ParseSongText(text.str(), EXAMPLE_SONG);

    // Scratch files in a folder of their own under the system's temporary folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "bench_cli-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("bench_cli: cannot make a temporary folder");
        return 1;
    }
    const std::string dir = pattern + "/song";
    const struct {
        const char* name;
        std::vector<uint8_t> image;
    } songs[] = {{"example", example.Build()}, {"example x2", PlayedTwice(example)}};

    std::printf("%-11s %8s %8s %8s %8s %10s %12s\n", "song", "song s", "best s", "median s", "worst s", "x realtime",
                "peak RSS MiB");
    for (const auto& song : songs) {
        const std::string module = dir + ".a2t";
        const std::string wav = dir + ".wav";
        std::ofstream(module, std::ios::binary)
            .write(reinterpret_cast<const char*>(song.image.data()), static_cast<std::streamsize>(song.image.size()));
        const double song_seconds = static_cast<double>(songclock::PredictConversion(song.image).frames) / 44100;
        std::vector<double> times;
        long rss = 0;
        for (int i = 0; i < runs; ++i) {
            const TRun run = ConvertOnce(module, wav);
            times.push_back(run.seconds);
            rss = std::max(rss, run.max_rss_kib);
        }
        const double best = *std::min_element(times.begin(), times.end());
        std::printf("%-11s %8.1f %8.3f %8.3f %8.3f %10.0f %12.1f\n", song.name, song_seconds, best, Median(times),
                    *std::max_element(times.begin(), times.end()), song_seconds / best, rss / 1024.0);
        std::remove(module.c_str());
        std::remove(wav.c_str());
    }

    std::printf("\n%-11s %14s %22s\n", "song", "player best s", "share of best CLI run");
    for (const auto& song : songs) {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            const auto start = Clock::now();
            const songclock::TPrediction p = songclock::PredictConversion(song.image);
            times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            if (!p.ended) return 1;
        }
        const double best = *std::min_element(times.begin(), times.end());
        std::vector<double> cli;
        const std::string module = dir + ".a2t";
        std::ofstream(module, std::ios::binary)
            .write(reinterpret_cast<const char*>(song.image.data()), static_cast<std::streamsize>(song.image.size()));
        for (int i = 0; i < runs; ++i) cli.push_back(ConvertOnce(module, dir + ".wav").seconds);
        std::remove(module.c_str());
        std::remove((dir + ".wav").c_str());
        std::printf("%-11s %14.4f %21.1f%%\n", song.name, best, 100 * best / *std::min_element(cli.begin(), cli.end()));
    }
    // A batch of eight copies of the example, one file at a time and two at once.
    const std::string batch = pattern + "/batch";
    std::filesystem::create_directories(batch + "/out");
    std::vector<std::string> batch_args = {"-o", batch + "/out"};
    const std::vector<uint8_t> image = example.Build();
    for (int k = 0; k < 8; ++k) {
        const std::string module = batch + "/song" + std::to_string(k) + ".a2t";
        std::ofstream(module, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        batch_args.push_back(module);
    }
    std::printf("\n%-22s %8s %8s\n", "batch of 8 examples", "best s", "speed-up");
    double one_at_a_time = 0;
    for (const char* jobs : {"1", "2"}) {
        std::vector<std::string> args = {"-j", jobs};
        args.insert(args.end(), batch_args.begin(), batch_args.end());
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) times.push_back(RunCli(args).seconds);
        const double best = *std::min_element(times.begin(), times.end());
        if (one_at_a_time == 0) one_at_a_time = best;
        std::printf("-j %-19s %8.3f %7.2fx\n", jobs, best, one_at_a_time / best);
    }
    std::filesystem::remove_all(pattern);
    return 0;
}
