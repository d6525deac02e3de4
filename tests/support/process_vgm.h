// Helpers for tests that run the project's programs as separate processes
// and read the VGM logs they write.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cli/vgm_writer.h"
#include "tests/run/run_support.h"

namespace brindlecast::testing {

struct TProcessResult {
    int status = -1;  // exit status, -1 when the program did not exit normally
    std::string out, err;
    long max_rss_kib = 0;  // the program's peak resident memory
};

inline std::string ReadText(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

// How a program is started: files it writes are limited to `file_size`
// bytes when that is not 0 (a disk that fills up); `closed` standard
// streams are closed instead of caught.
struct TStartOptions {
    rlim_t file_size = 0;
    std::vector<int> closed;
};

// Starts `program` with `args`, standard output and error caught in files of
// `dir` (.stdout and .stderr), and returns its process id without waiting.
// SIGXFSZ keeps its default action: the program must deal with it itself.
inline pid_t StartProgram(const std::string& program, std::vector<std::string> args, const TTempDir& dir,
                          const TStartOptions& options = {}) {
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
        for (int fd : options.closed) close(fd);
        signal(SIGXFSZ, SIG_DFL);
        if (options.file_size != 0) {
            const rlimit limit{options.file_size, options.file_size};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// Waits for a program StartProgram started and collects what it printed.
inline TProcessResult WaitForProgram(pid_t pid, const TTempDir& dir) {
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(dir / ".stdout"), ReadText(dir / ".stderr"),
            usage.ru_maxrss};
}

// Runs `program` with `args` to its end; see StartProgram.
inline TProcessResult RunProgram(const std::string& program, std::vector<std::string> args, const TTempDir& dir,
                                 rlim_t file_size = 0) {
    return WaitForProgram(StartProgram(program, std::move(args), dir, {file_size, {}}), dir);
}

// One register write of a VGM log: the sample it comes before, the register
// 0x000-0x1FF and its value.
struct TVgmWrite {
    uint64_t sample;
    uint16_t reg;
    uint8_t value;
    bool operator==(const TVgmWrite&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const TVgmWrite& w) {
        return os << "{" << w.sample << ", 0x" << std::hex << w.reg << ", 0x" << int{w.value} << std::dec << "}";
    }
};

// What a VGM file says: its header fields and its writes.
struct TVgmLog {
    uint32_t eof_offset = 0, version = 0, total_samples = 0, data_offset = 0, chip_clock = 0;
    uint32_t loop_offset = 0, gd3_offset = 0;
    uint64_t samples_waited = 0;
    bool complete = false;  // an end command as the very last byte, where the header's end offset says
    std::vector<TVgmWrite> writes;
};

// Reads the commands the VGM writer uses; anything else ends the reading
// with `complete` false.
inline TVgmLog ReadVgm(const std::vector<uint8_t>& vgm) {
    TVgmLog log;
    if (vgm.size() < kVgmHeaderBytes || std::string(vgm.begin(), vgm.begin() + 4) != "Vgm ") return log;
    log.eof_offset = Le32(vgm, 0x04);
    log.version = Le32(vgm, 0x08);
    log.gd3_offset = Le32(vgm, 0x14);
    log.total_samples = Le32(vgm, 0x18);
    log.loop_offset = Le32(vgm, 0x1C);
    log.data_offset = Le32(vgm, 0x34);
    log.chip_clock = Le32(vgm, 0x5C);
    for (size_t at = 0x34 + size_t{log.data_offset}; at < vgm.size();) {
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
            log.complete = command == kVgmEnd && at + 1 == vgm.size() && log.eof_offset == vgm.size() - 4;
            break;
        }
    }
    return log;
}

}  // namespace brindlecast::testing
