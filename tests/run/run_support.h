// Helpers for driving conversion runs in tests: a scratch directory, a
// window that records what the run does to it, and WAV file inspection.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Unit1/register_log.h"
#include "Unit1/run_window.h"

namespace brindlecast::testing {

// A directory of its own under the system's temporary directory, removed
// with everything in it at the end.
class TTempDir {
public:
    TTempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "brindlecast-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~TTempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Runs the rest of a scope as an ordinary user when the tests run as root,
// so that permission checks apply: the effective user and group become
// nobody (65534) and `dir` is opened to it; both are put back at the end.
class TAsOrdinaryUser {
public:
    explicit TAsOrdinaryUser(const std::filesystem::path& dir) {
        if (::geteuid() != 0) return;
        std::filesystem::permissions(dir, std::filesystem::perms::all);
        active_ = ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0;
        if (!active_) std::abort();
    }
    ~TAsOrdinaryUser() {
        if (active_ && (::seteuid(0) != 0 || ::setegid(0) != 0)) std::abort();
    }
    TAsOrdinaryUser(const TAsOrdinaryUser&) = delete;
    TAsOrdinaryUser& operator=(const TAsOrdinaryUser&) = delete;

private:
    static constexpr uid_t kNobody = 65534;
    bool active_ = false;
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
}

inline const char* ControlName(TControl control) {
    switch (control) {
    case TControl::Button1: return "Button1";
    case TControl::Button3: return "Button3";
    case TControl::Button4: return "Button4";
    case TControl::Edit1: return "Edit1";
    case TControl::Edit2: return "Edit2";
    }
    return "?";
}

// Records every call of the run as one line, in order: "max 126",
// "position 0", "disable Button1", "info Conversion finished", ...
class TFakeWindow : public TRunWindow {
public:
    TFakeWindow(std::string input, std::string output) : input_(std::move(input)), output_(std::move(output)) {}

    std::string InputPath() const override { return input_; }
    std::string OutputPath() const override { return output_; }
    void SetProgressMax(int max) override { calls.push_back("max " + std::to_string(max)); }
    void SetProgressPosition(int position) override { calls.push_back("position " + std::to_string(position)); }
    void SetControlEnabled(TControl control, bool enabled) override {
        calls.push_back(std::string(enabled ? "enable " : "disable ") + ControlName(control));
    }
    void ShowMessage(const std::string& text, TMessageIcon icon) override {
        const std::string line = (icon == TMessageIcon::Error ? "error " : "info ") + text;
        calls.push_back(line);
        messages.push_back(line);
    }

    // The calls that start with `prefix`.
    std::vector<std::string> Calls(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& call : calls)
            if (call.rfind(prefix, 0) == 0) found.push_back(call);
        return found;
    }

    std::vector<std::string> calls;
    std::vector<std::string> messages;

private:
    std::string input_;
    std::string output_;
};

// Records the register writes a run hands to its register log, with the
// frame each precedes, and the frame counts it finishes with.
class TRecordingLog : public TRegisterLog {
public:
    struct TWrite {
        uint64_t frame;
        uint16_t reg;
        uint8_t value;
        bool operator==(const TWrite&) const = default;
    };
    void Write(uint64_t frame, uint16_t reg, uint8_t value) override { writes.push_back({frame, reg, value}); }
    void Finish(uint64_t frames) override { finished.push_back(frames); }

    std::vector<TWrite> writes;
    std::vector<uint64_t> finished;
};

}  // namespace brindlecast::testing
