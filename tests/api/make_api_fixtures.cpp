// Writes the modules the C API test opens: a short song, a song that never
// ends, and one for every way a module can fail to open.
//   make-api-fixtures DIR
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "A2replay/loading/a2t_format.h"
#include "tools/modbuilder/a2t_writer.h"
#include "tools/modbuilder/song_builder.h"

namespace {

using modbuilder::Jump;
using modbuilder::Note;
using modbuilder::SongBuilder;

// About four seconds on two tracks, with notes and a key-off.
SongBuilder Short() {
    SongBuilder song;
    song.Speed(3).PatternLength(16).Tracks(2).Instrument(1, modbuilder::kSimpleInstrument).Order({0, 1});
    song.Row(0, 0, {{Note("C-4"), 1}, {Note("E-4"), 1}});
    song.Row(0, 8, {{modbuilder::kKeyOff}, {Note("G-4"), 1}});
    song.Row(1, 4, {{Note("A-3"), 1}, {modbuilder::kKeyOff}});
    return song;
}

void Write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-api-fixtures DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const std::vector<uint8_t> good = Short().Build();
    Write(dir / "short.a2t", good);

    // One row, played again and again: the position never falls back.
    SongBuilder endless;
    endless.PatternLength(1).Tracks(1).Instrument(1, modbuilder::kSimpleInstrument).Order({0});
    endless.Cell(0, 1, 0, {Note("C-4"), 1});
    Write(dir / "endless.a2t", endless.Build());

    SongBuilder no_order;
    no_order.Order({Jump(1), Jump(0)});
    Write(dir / "no-order.a2t", no_order.Build());

    std::vector<uint8_t> checksum = good;
    checksum.back() ^= 0x55;
    Write(dir / "bad-checksum.a2t", checksum);

    // A block whose first byte is replaced: it no longer unpacks into its
    // place, and the checksum is made to match again.
    std::vector<uint8_t> damaged = good;
    for (size_t at = a2::kA2tHeaderBytes; at < a2::kA2tHeaderBytes + 8; ++at) damaged[at] = 0xFF;
    modbuilder::SealA2t(damaged);
    Write(dir / "damaged-block.a2t", damaged);

    Write(dir / "cut-short.a2t", std::vector<uint8_t>(good.begin(), good.begin() + 100));
    const std::string text = "This is not a module, but a few words of text that go on for a while.";
    std::vector<uint8_t> other(400, ' ');
    std::copy(text.begin(), text.end(), other.begin());
    Write(dir / "not-a-module.a2t", other);
    return 0;
}
