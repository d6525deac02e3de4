// Players wired to a recorder, and the row trace of the tick driver.
#include "tests/support/player_helpers.h"

#include <ostream>

#include "A2replay/song/song_lookups.h"

namespace a2test {

// The hook keeps the recorder's address, so the recorder must outlive the player's last register
// write.
std::unique_ptr<a2::TPlayer> NewPlayer(TOplRecorder& recorder) {
    auto player = std::make_unique<a2::TPlayer>();
    player->OplWrite = recorder.Hook();
    return player;
}

int32_t StartSong(a2::TPlayer& player, const std::vector<uint8_t>& image) {
    player.StartPlaying(image.data(), static_cast<uint32_t>(image.size()));
    return player.LoadStatus;
}

// Instrument numbers count from 1 but the array from 0: n = 1 fills instruments[0]. An n of 0
// would index before the array.
void SetInstrument(a2::TPlayer& player, uint8_t n, const a2::TInstrument& instrument) {
    player.song.instruments[n - 1] = instrument;
}

std::ostream& operator<<(std::ostream& out, const TPlayedRow& r) {
    return out << "{tick " << r.tick << ", order " << r.order << ", row " << r.row << "}";
}

namespace {

// Plays one tick; true and the position played when it played a row.
bool TickPlaysRow(a2::TPlayer& player, int& order, int& row) {
    // Order and row are filled in on every tick, row or not, so callers must look at the returned
    // flag before using them.
    const a2::TTickReport report = player.PlayerTick();
    order = report.order;
    row = report.row;
    return report.row_played;
}

}  // namespace

std::vector<TPlayedRow> TraceRows(a2::TPlayer& player, int ticks) {
    std::vector<TPlayedRow> rows;
    // Ticks count from this call, not from the start of the song.
    for (int tick = 1; tick <= ticks; ++tick) {
        int order = 0, row = 0;
        if (TickPlaysRow(player, order, row)) rows.push_back({tick, order, row});
    }
    return rows;
}

std::vector<std::pair<int, int>> PlayedPositions(a2::TPlayer& player, int rows, int max_ticks) {
    std::vector<std::pair<int, int>> played;
    // Whichever limit is met first ends the loop, so the result is shorter than `rows` when
    // max_ticks runs out.
    for (int tick = 0; tick < max_ticks && static_cast<int>(played.size()) < rows; ++tick) {
        int order = 0, row = 0;
        if (TickPlaysRow(player, order, row)) played.emplace_back(order, row);
    }
    return played;
}

}  // namespace a2test
