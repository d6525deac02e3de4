/*
 * Keeps a block of status lines on standard error, one for each active slot, and redraws it in
 * place. Start, Update and Stop change a slot, then take the old block away and draw the new one;
 * Print does the same around ordinary output. Erase and Draw take no lock themselves, so their
 * callers hold mutex_. Between calls the cursor rests on the block's first line, and drawn_ tells
 * whether there is a block to remove.
 */
#include "cli/progress_board.h"

#include <algorithm>
#include <cstdio>

namespace brindlecast {

namespace {

constexpr size_t kNameWidth = 28;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

// m:ss of a number of seconds.
std::string Clock(double seconds) {
    // Half a second is added so the cut rounds to nearest: 59.6 becomes 60 and prints as 1:00.
    const long whole = static_cast<long>(seconds + 0.5);
    char text[24];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

}  // namespace

TProgressBoard::TProgressBoard(bool enabled, unsigned slots, uint32_t rate)
    : enabled_(enabled), rate_(rate), lines_(std::max(1u, slots)) {}

void TProgressBoard::Start(size_t slot, const std::string& file) {
    if (!enabled_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    lines_[slot] = TLine{file, true, 0, 0, 0, std::chrono::steady_clock::now()};
    Erase();
    Draw();
}

void TProgressBoard::Update(size_t slot, uint64_t frames, uint64_t total, uint32_t order) {
    if (!enabled_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    TLine& line = lines_[slot];
    // Taken before the new values go in, so the test below can see the bar grow.
    const int filled_before = Filled(line);
    line.frames = frames;
    line.total = total;
    line.order = order;
    // Drawn again when the bar grows, and otherwise now and then for the clocks.
    const auto now = std::chrono::steady_clock::now();
    // The values are already stored, so a skipped redraw loses nothing: the next one, for
    // whichever slot, shows them.
    if (Filled(line) == filled_before && now - last_draw_ < kRedrawEvery) return;
    Erase();
    Draw();
}

void TProgressBoard::Stop(size_t slot) {
    if (!enabled_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    // The entry stays in lines_ for a later Start; Draw passes over it and the lines below move
    // up.
    lines_[slot].active = false;
    Erase();
    Draw();
}

// Works on a disabled board too: Erase and Draw then return at once and only the text is printed.
void TProgressBoard::Print(const std::string& out, const std::string& err) {
    const std::lock_guard<std::mutex> lock(mutex_);
    Erase();
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    std::fputs(err.c_str(), stderr);
    std::fflush(stderr);
    Draw();
}

void TProgressBoard::Clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    Erase();
    // Must follow Erase, which does nothing once the board is disabled.
    enabled_ = false;
}

// Takes the drawn lines away: the cursor stands at their top, so clearing to
// the end of the screen removes them.
void TProgressBoard::Erase() {
    if (!enabled_ || drawn_ == 0) return;
    std::fputs("\r\033[J", stderr);
    drawn_ = 0;
}

// Draws one line per running file, then goes back up to the first.
void TProgressBoard::Draw() {
    if (!enabled_) return;
    std::string text;
    int lines = 0;
    for (const TLine& line : lines_) {
        if (!line.active) continue;
        text += LineText(line) + "\n";
        ++lines;
    }
    // drawn_ keeps the 0 that Erase left, so the next Erase has nothing to remove.
    if (lines == 0) return;
    text += "\033[" + std::to_string(lines) + "A";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = lines;
    last_draw_ = std::chrono::steady_clock::now();
}

int TProgressBoard::Filled(const TLine& line) {
    // Cut to whole cells: half done gives 12 of 24, and the last cell fills only at the full
    // length.
    return static_cast<int>(Done(line) * kBarWidth);
}

double TProgressBoard::Done(const TLine& line) {
    return line.total ? std::min(1.0, static_cast<double>(line.frames) / static_cast<double>(line.total)) : 0;
}

std::string TProgressBoard::LineText(const TLine& line) const {
    const std::string& name = line.file;
    const double done = Done(line);
    const int filled = Filled(line);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kBarWidth, ' ');
    char text[256];
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - line.started).count();
    std::string left = "";
    // The rest is taken to go at the average speed so far: a quarter done after 10 seconds leaves
    // 30. The test prevents a division by zero and an unsigned wrap when frames reach or pass the
    // total.
    if (line.frames > 0 && line.total > line.frames)
        left = ", " + Clock(elapsed * static_cast<double>(line.total - line.frames) / static_cast<double>(line.frames)) + " left";
    std::snprintf(text, sizeof text, "%-*s [%s] %3d%%  order %3u  %s / %s%s", static_cast<int>(kNameWidth), name.c_str(),
                  bar.c_str(), static_cast<int>(done * 100), line.order,
                  Clock(static_cast<double>(line.frames) / rate_).c_str(),
                  Clock(static_cast<double>(line.total) / rate_).c_str(), left.c_str());
    return text;
}

}  // namespace brindlecast
