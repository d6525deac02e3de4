// The command line's progress display on a terminal: one line per running
// file with a bar, the song's position and the time left, redrawn in place;
// messages printed between them keep their order and are not overdrawn.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace brindlecast {

class TProgressBoard {
public:
    // A board of `slots` lines (one per file converted at once), drawn on
    // standard error when `enabled`; positions are shown at `rate` frames per second.
    TProgressBoard(bool enabled, unsigned slots, uint32_t rate);

    // Gives line `slot` to `file`, which has just started.
    void Start(size_t slot, const std::string& file);
    // `frames` of `total` (0: not known) rendered, at order position `order`.
    void Update(size_t slot, uint64_t frames, uint64_t total, uint32_t order);
    // Takes line `slot` away: its file is done.
    void Stop(size_t slot);
    // Prints `out` to standard output and `err` to standard error, with the
    // board taken away first and drawn again after.
    void Print(const std::string& out, const std::string& err);
    // Takes the board away for good.
    void Clear();
    bool Enabled() const { return enabled_; }

private:
    struct TLine {
        std::string file;
        bool active = false;
        uint64_t frames = 0, total = 0;
        uint32_t order = 0;
        std::chrono::steady_clock::time_point started;
    };

    void Erase();
    void Draw();
    std::string LineText(const TLine& line) const;
    static double Done(const TLine& line);  // share of the song rendered, 0..1
    static int Filled(const TLine& line);   // '#' in its bar

    static constexpr int kBarWidth = 24;

    std::mutex mutex_;
    bool enabled_;
    uint32_t rate_;
    std::vector<TLine> lines_;
    int drawn_ = 0;  // lines on the screen below the cursor
    std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace brindlecast
