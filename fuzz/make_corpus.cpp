// make-fuzz-corpus: writes the seed corpus of the fuzz targets, small songs
// and streams made with the module builder.
//   make-fuzz-corpus DIR          writes DIR/depack, DIR/load, DIR/engine, DIR/api
//   make-fuzz-corpus --check DIR  exits 1 unless DIR holds exactly what it would write
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "A2replay/effects/effect_codes.h"
#include "fuzz/engine_input.h"
#include "tools/modbuilder/pack.h"
#include "tools/modbuilder/song_builder.h"

namespace {

using modbuilder::Event;
using modbuilder::Jump;
using modbuilder::Note;
using modbuilder::SongBuilder;
using TCorpus = std::map<std::string, std::vector<uint8_t>>;  // "target/name" -> bytes

// Notes on three tracks over two patterns, with key-offs and a jump back.
SongBuilder Tune() {
    SongBuilder song;
    // The marker after the two patterns sends play back to position 0, so the tune comes round to
    // its start and has a finite length.
    song.Speed(3).PatternLength(16).Tracks(3).Instrument(1, modbuilder::kSimpleInstrument).Order({0, 1, Jump(0)});
    song.Row(0, 0, {{Note("C-4"), 1}, {Note("E-4"), 1}, {Note("G-4"), 1}});
    song.Row(0, 8, {{modbuilder::kKeyOff}, {Note("F-4"), 1}});
    song.Row(1, 0, {{Note("A-3"), 1}, {modbuilder::kKeyOff}, {Note("C-5"), 1}});
    song.Row(1, 12, {{Note("B-7"), 1}, {Note("C-0"), 1}});
    return song;
}

// Every effect code once in each column, on notes, one code per row.
SongBuilder EveryEffect() {
    SongBuilder song;
    song.Speed(2).PatternLength(64).Tracks(2).Instrument(1, modbuilder::kSimpleInstrument).Order({0});
    // The effect code doubles as the row number, so each code gets a row of its own and the
    // highest one must stay below the pattern length of 64.
    for (int code = a2::efArpeggio; code <= a2::efExtraFineTremolo; ++code) {
        // Either of these would leave the only pattern at its own row, and the codes on later rows
        // would not be played. Flow() covers both.
        if (code == a2::efPositionJump || code == a2::efPatternBreak) continue;
        const auto c = static_cast<uint8_t>(code);
        // Track 1 carries the code in the first effect column and track 2 in the second, with the
        // digits of the parameter swapped (0x35 and 0x53) so that the two columns can be told
        // apart.
        song.Cell(0, 1, code, Event(Note("C-4"), 1, c, 0x35));
        song.Cell(0, 2, code, Event(Note("G-4"), 1, 0, 0, c, 0x53));
    }
    return song;
}

// An FM-register macro with a loop and a key-off position, starting an
// arpeggio and a vibrato table.
SongBuilder Macros() {
    SongBuilder song;
    song.Speed(4).PatternLength(8).Tracks(2).MacroSpeedup(2).Instrument(1, modbuilder::kSimpleInstrument);
    // The rows start zeroed, so a field not set below is 0.
    std::vector<a2::TFmMacroRow> rows(3, a2::TFmMacroRow{});
    rows[0].mod_reg20 = 0x21;
    rows[0].car_reg40 = 0x3F;
    rows[0].freq_slide[0] = 0x10;
    rows[0].duration = 2;
    rows[1].car_reg40 = 0x20;
    rows[1].reg_c0 = 0x81;  // strikes the note again
    rows[1].freq_slide[0] = rows[1].freq_slide[1] = 0xFF;
    rows[1].duration = 3;
    rows[2].panning = 1;
    rows[2].duration = 1;
    // Counting from 1, the loop of start 2 and length 2 covers rows[1] and rows[2], and the
    // key-off position 3 is rows[2]. Both table numbers are 1, the numbers under which the
    // arpeggio and vibrato are stored below.
    song.FmMacro(1, {.loop_start = 2, .loop_length = 2, .keyoff_pos = 3, .arpeggio_table = 1, .vibrato_table = 1,
                     .rows = rows});
    song.Arpeggio(1, {.speed = 1, .loop_start = 1, .loop_length = 3, .keyoff_pos = 2, .steps = {0, 4, 0x87}});
    song.Vibrato(1, {.speed = 1, .delay = 2, .loop_start = 1, .loop_length = 3, .steps = {4, 0, -4}});
    song.DisableColumns(1, {3, 20});
    // The marker goes back to position 1 and not 0, so the first position is played once and the
    // repeat begins inside the order list.
    song.Order({0, 0, Jump(1)});
    song.Row(0, 0, {{Note("C-4"), 1}, {Note("E-5"), 1, a2::efExtended, a2::kKeepMacrosMarker}});
    // Track 1 is released while track 2, without a new note, swaps both of its tables through its
    // two effect columns.
    song.Row(0, 4, {{modbuilder::kKeyOff}, {0, 0, a2::efSwapArpeggio, 1, a2::efSwapVibrato, 1}});
    return song;
}

// Percussion mode with 4-operator pairs, locks from the tracks and every flag.
SongBuilder Percussion() {
    SongBuilder song;
    // All eight song flags are set together with six 4-operator bits, one for each pair the OPL3
    // has. All 20 tracks are needed, as percussion mode puts its five voices on tracks 16 to 20.
    song.Speed(1).PatternLength(4).Tracks(20).Flags(0xFF).FourOpFlags(0x3F).Order({0, 1});
    // The cells below pick instruments 1 to 3, so all three must exist.
    for (int n = 1; n <= 3; ++n) song.Instrument(n, modbuilder::kSimpleInstrument);
    for (int track = 1; track <= 20; ++track) {
        // The remainders vary the locks from track to track: track 1 gets 1, false, false and
        // track 6 gets 2, true, true.
        song.Lock(track, modbuilder::LockFlags(modbuilder::kPanRight, track % 4, track % 2 == 0, track % 3 == 0));
        // The instrument is 1 to 3 and never 0: track 3 gives 0 + 1 = 1, track 20 gives 2 + 1 = 3.
        song.Cell(0, track, 0, Event(Note("D-3"), static_cast<uint8_t>(track % 3 + 1)));
        song.Cell(1, track, 1, Event(modbuilder::kKeyOff));
    }
    return song;
}

// The song flow: position jumps, pattern breaks, pattern loops and delays.
SongBuilder Flow() {
    SongBuilder song;
    song.Speed(1).PatternLength(8).Tracks(2).Order({0, 1, 2, Jump(1)});
    song.Cell(0, 1, 2, Event(0, 0, a2::efPatternBreak, 4));
    song.Cell(1, 1, 0, Event(0, 0, a2::efExtended, 0xB0));
    song.Cell(1, 1, 3, Event(0, 0, a2::efExtended, 0xB2));
    song.Cell(1, 2, 5, Event(0, 0, a2::efExtended, 0xE2));
    // The jump shares row 1 of pattern 2 with the tempo and speed change on track 2, so one row
    // alters both the place and the timing.
    song.Cell(2, 1, 1, Event(0, 0, a2::efPositionJump, 0));
    song.Cell(2, 2, 1, Event(0, 0, a2::efSetTempo, 18, a2::efSetSpeed, 2));
    return song;
}

// Stores a depack case as a 3-byte limit, low byte first, followed by the packed stream. A limit
// of 40,000 (0x9C40) becomes 0x40, 0x9C, 0x00; bits above the 24th are dropped. A repeated name
// would replace the earlier case.
void AddStream(TCorpus& corpus, const std::string& name, uint32_t limit, const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(limit), static_cast<uint8_t>(limit >> 8),
                                  static_cast<uint8_t>(limit >> 16)};
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    corpus["depack/" + name] = bytes;
}

TCorpus Corpus() {
    TCorpus corpus;

    const std::string text = "abcabcabcX the quick brown fox jumps over the lazy dog, the lazy dog";
    const std::vector<uint8_t> text_bytes(text.begin(), text.end());
    AddStream(corpus, "text", static_cast<uint32_t>(text.size()), modbuilder::PackBlock(text_bytes));
    // The same stream unpacks to 68 bytes, so a limit of 20 runs out in the middle of the text.
    AddStream(corpus, "text-short-destination", 20, modbuilder::PackBlock(text_bytes));
    std::vector<uint8_t> far(40000, 0);
    // One marked byte every 997 leaves long zero runs between marks. The low bytes differ at all
    // 41 marks (0x00, 0xE5, 0xCA and so on), so a match cannot simply repeat one mark for the
    // next.
    for (std::size_t i = 0; i < far.size(); i += 997) far[i] = static_cast<uint8_t>(i);
    AddStream(corpus, "far-offsets", static_cast<uint32_t>(far.size()), modbuilder::PackBlock(far));
    // Written token by token, because PackBlock picks its own tokens and need not use every kind.
    modbuilder::TokenWriter tokens('a');
    tokens.Literal('b');
    tokens.ShortMatch(2, 3);
    tokens.ReuseOffset(4);
    tokens.Nibble(0);
    tokens.Nibble(3);
    tokens.CodePair(9, 6);
    tokens.ReuseOffset(2);
    tokens.End(1);
    AddStream(corpus, "every-token", 64, tokens.Take());

    const struct {
        const char* name;
        SongBuilder song;
    } songs[] = {
        {"tune", Tune()}, {"every-effect", EveryEffect()}, {"macros", Macros()},
        {"percussion", Percussion()}, {"flow", Flow()},
    };
    for (const auto& s : songs) {
        std::vector<uint8_t> image = {0};  // mode: the image as it is
        // With mode 0 the load target neither patches the magic nor seals the checksum, so the
        // module must already carry valid ones to get past the loader's checks.
        const std::vector<uint8_t> module = s.song.Build();
        image.insert(image.end(), module.begin(), module.end());
        corpus[std::string("load/") + s.name] = image;
        // mode: as it is; rate 22,050; a limit of 64,000 frames; two passes and
        // a fade of 0.3 s; tracks 1-4 muted
        std::vector<uint8_t> api = {0, 2, 63, 0x0D, 0x01};
        api.insert(api.end(), module.begin(), module.end());
        corpus[std::string("api/") + s.name] = api;
        // This target takes its own encoding of the song builder, not the built module bytes.
        corpus[std::string("engine/") + s.name] = brindlecast::fuzz::EncodeEngineCase(s.song);
    }
    SongBuilder nine = Tune();
    // Pattern 8 is the ninth, one more than eight, which gives the module the second chunk of its
    // name. The order list still names only patterns 0 and 1, so it is loaded but not played.
    nine.PatternCount(9).Cell(8, 1, 0, Event(Note("C-4"), 1));
    std::vector<uint8_t> nine_image = {0};
    const std::vector<uint8_t> nine_module = nine.Build();
    nine_image.insert(nine_image.end(), nine_module.begin(), nine_module.end());
    corpus["load/two-chunks"] = nine_image;
    // The writes go in pairs, register number first and value second (0x05 then 0x01, 0x04 then
    // 0x3F, 0xBD then 0xFF), so their order must be kept.
    corpus["engine/chip-writes"] = brindlecast::fuzz::EncodeEngineCase(
        Tune(), {{0, 2, 0x05}, {0, 3, 0x01}, {0, 2, 0x04}, {0, 3, 0x3F}, {10, 0, 0xBD}, {10, 1, 0xFF}});
    return corpus;
}

// A file that cannot be opened reads as empty. The check then reports a missing case as a
// difference, since the cases start with header bytes and are not empty.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const bool check = argc == 3 && std::string(argv[1]) == "--check";
    if (argc != 2 && !check) {
        std::fprintf(stderr, "usage: make-fuzz-corpus [--check] DIR\n");
        return 2;
    }
    // DIR is the last argument in both forms of the command.
    const fs::path dir = argv[argc - 1];
    const TCorpus corpus = Corpus();
    if (!check) {
        for (const auto& [name, bytes] : corpus) {
            fs::create_directories((dir / name).parent_path());
            // The temporary stream replaces any old contents and is flushed and closed at the end
            // of the statement.
            std::ofstream(dir / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        return 0;
    }
    int differences = 0;
    // This pass finds cases that are absent or changed; the walk over the directory after it finds
    // files that belong to no case.
    for (const auto& [name, bytes] : corpus) {
        if (ReadFile(dir / name) != bytes) {
            std::fprintf(stderr, "%s differs from what make-fuzz-corpus writes\n", (dir / name).c_str());
            ++differences;
        }
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // The generic form uses forward slashes on every platform, so it matches the "target/name"
        // keys of the map.
        const std::string name = fs::relative(entry.path(), dir).generic_string();
        if (entry.is_regular_file() && !corpus.count(name)) {
            std::fprintf(stderr, "%s is not one make-fuzz-corpus writes\n", entry.path().c_str());
            ++differences;
        }
    }
    if (differences) std::fprintf(stderr, "run: make fuzz-corpus\n");
    return differences ? 1 : 0;
}
