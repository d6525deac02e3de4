// Helpers for the end-to-end tests: running the project's programs as
// separate processes, reading WAV frames and VGM register writes, digests.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Unit1/wav_format.h"
#include "cli/vgm_writer.h"
#include "tests/run/run_support.h"

namespace brindlecast::e2e {

struct TProcessResult {
    int status = -1;  // exit status, -1 when the program did not exit normally
    std::string out, err;
};

inline std::string ReadText(const std::string& path) {
    const std::vector<uint8_t> bytes = testing::ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

// Runs `program` with `args`, standard output and error caught in files of `dir`.
inline TProcessResult RunProgram(const std::string& program, std::vector<std::string> args,
                                 const testing::TTempDir& dir) {
    const std::string out = dir / ".stdout";
    const std::string err = dir / ".stderr";
    std::vector<char*> argv;
    std::string name = program;
    argv.push_back(name.data());
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
        dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(out), ReadText(err)};
}

// The samples of a WAV file as the conversion writes it (left, right per frame).
inline std::vector<int16_t> WavSamples(const std::vector<uint8_t>& wav) {
    std::vector<int16_t> samples;
    for (size_t at = kWavHeaderBytes; at + 1 < wav.size(); at += 2)
        samples.push_back(static_cast<int16_t>(wav[at] | wav[at + 1] << 8));
    return samples;
}

// One register write of a VGM log: the sample it comes before, the register
// 0x000-0x1FF and its value.
struct TVgmWrite {
    uint64_t sample;
    uint16_t reg;
    uint8_t value;
    bool operator==(const TVgmWrite&) const = default;
};

struct TVgmLog {
    uint32_t total_samples = 0;
    uint64_t samples_waited = 0;
    bool complete = false;  // a well-formed header and an end command at the very end
    std::vector<TVgmWrite> writes;
};

// Reads the commands the VGM writer uses; anything else ends the reading
// with `complete` false.
inline TVgmLog ReadVgm(const std::vector<uint8_t>& vgm) {
    using testing::Le32;
    TVgmLog log;
    if (vgm.size() < kVgmHeaderBytes || std::string(vgm.begin(), vgm.begin() + 4) != "Vgm ") return log;
    log.total_samples = Le32(vgm, 0x18);
    for (size_t at = 0x34 + Le32(vgm, 0x34); at < vgm.size();) {
        const uint8_t command = vgm[at];
        if ((command == kVgmWriteLowBank || command == kVgmWriteHighBank) && at + 2 < vgm.size()) {
            const uint16_t bank = command == kVgmWriteHighBank ? 0x100 : 0;
            log.writes.push_back({log.samples_waited, static_cast<uint16_t>(bank | vgm[at + 1]), vgm[at + 2]});
            at += 3;
        } else if (command == kVgmWaitSamples && at + 2 < vgm.size()) {
            log.samples_waited += vgm[at + 1] | vgm[at + 2] << 8;
            at += 3;
        } else if (command == kVgmWait735 || command == kVgmWait882) {
            log.samples_waited += command == kVgmWait735 ? 735 : 882;
            at += 1;
        } else if ((command & 0xF0) == kVgmWaitShort) {
            log.samples_waited += (command & 0x0F) + 1u;
            at += 1;
        } else {
            log.complete = command == kVgmEnd && at + 1 == vgm.size() && Le32(vgm, 0x04) == vgm.size() - 4;
            break;
        }
    }
    return log;
}

// 64-bit FNV-1a of a file's bytes, as 16 hex digits.
inline std::string Fnv1a64(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (uint8_t b : bytes) {
        hash ^= b;
        hash *= 0x100000001B3ull;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) text[i] = kHex[hash & 15];
    return text;
}

}  // namespace brindlecast::e2e
