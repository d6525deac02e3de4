/*
 * Turns the text form of a song into a SongBuilder, one line at a time, and stops at the first
 * error with a SongTextError that carries the line number. Run cuts the text into lines and drops
 * comments; Line then passes what is left to a section opener, a song setting or the handler of
 * the open section. The open section, its number and its row count live in the Parser, so what a
 * line means depends on the lines before it. Most song settings go through the builder's methods,
 * while table rows, instrument bytes and order entries are written directly into its song record.
 */
#include "tools/modbuilder/song_text.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

#include "A2replay/song/song_lookups.h"

namespace modbuilder {

// The message reads like "name:12: text". The line number is also kept on its own, so that a
// caller need not parse it out of the message.
SongTextError::SongTextError(const std::string& where, int line, const std::string& message)
    : std::runtime_error(where + ":" + std::to_string(line) + ": " + message), line_(line)
{
}

namespace {

// The index of a name is its bit number, in the order of SongFlag: "percussion_mode" is at index 6
// and gives 0x40. Reordering the names would change what existing texts mean.
constexpr std::array<std::string_view, 8> kFlagNames = {
    "tempo_on_restart", "volume_lock_from_tracks", "peak_lock_from_tracks", "tremolo_depth",
    "vibrato_depth",    "pan_lock_from_tracks",    "percussion_mode",       "volume_scaling"};

// The index of a name is the column number stored for `disable`, so "car_attack" is column 12 and
// "panning" column 27.
constexpr std::array<std::string_view, a2::kFmColumns> kColumnNames = {
    "mod_attack",  "mod_decay",   "mod_sustain", "mod_release", "mod_wave",   "mod_volume",
    "mod_ksl",     "mod_mult",    "mod_am",      "mod_vib",     "mod_ksr",    "mod_eg",
    "car_attack",  "car_decay",   "car_sustain", "car_release", "car_wave",   "car_volume",
    "car_ksl",     "car_mult",    "car_am",      "car_vib",     "car_ksr",    "car_eg",
    "connection",  "feedback",    "freq_slide",  "panning"};

// Instrument keys in byte order; "pan" and "fine" have their own spellings.
constexpr std::array<std::string_view, 14> kInstrumentKeys = {
    "mod20", "car20", "mod40", "car40", "mod60", "car60", "mod80",
    "car80", "mode0", "care0", "c0",    "pan",   "fine",  "reserved"};

// How a number without a prefix is read: "10" is 10 in decimal fields and 16 in hex fields.
enum class Base { kDecimal, kHex };

std::string Quoted(std::string_view text)
{
    std::string quoted(1, '\'');
    quoted.append(text);
    quoted.push_back('\'');
    return quoted;
}

// The tokens are views into `text`, which must outlive them. A token is never empty, so callers
// may read its first character unchecked. Treating '\r' as a blank lets texts with CRLF line ends
// parse the same way.
std::vector<std::string_view> Split(std::string_view text)
{
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r'))
            ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r')
            ++i;
        if (i > start)
            tokens.push_back(text.substr(start, i - start));
    }
    return tokens;
}

// Folds ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Holds the state of one parse. An error leaves by exception, so no method has to restore the
// state after a failure, and an instance serves for a single Run.
class Parser {
public:
    explicit Parser(std::string_view source_name) : name_(source_name) {}

    SongBuilder Run(std::string_view text)
    {
        std::size_t start = 0;
        // The test is <= so that an empty text still counts as one line. After the last line
        // `start` becomes size + 1, which ends the loop.
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos)
                end = text.size();
            // Counted before the line is parsed, so errors number lines from 1.
            ++line_;
            std::string_view line = text.substr(start, end - start);
            // A ';' starts a comment wherever it stands, as there is no way to quote one.
            std::size_t comment = line.find(';');
            if (comment != std::string_view::npos)
                line = line.substr(0, comment);
            Line(line);
            start = end + 1;
        }
        // A member is not moved implicitly on return, hence the explicit move. It leaves builder_
        // without its records, so Run cannot be called again on this parser.
        return std::move(builder_);
    }

private:
    // kNone holds before the first section and again after any song setting; a line that is
    // neither a setting nor a section opener is then an error.
    enum class Section { kNone, kInstrument, kFmMacro, kArpeggio, kVibrato, kPattern };

    [[noreturn]] void Fail(const std::string& message) const { throw SongTextError(name_, line_, message); }

    // A number in `base` unless it carries $ or 0x; within low..high.
    int Number(std::string_view token, Base base, int low, int high) const
    {
        // The sign comes before the prefix, so "-$10" is -16. `token` is kept whole for the error
        // messages.
        std::string_view digits = token;
        bool negative = false;
        if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
            negative = digits[0] == '-';
            digits.remove_prefix(1);
        }
        // A prefix always means hex, whatever the base of the field. The prefixes are removed by
        // hand because std::from_chars does not accept them.
        int radix = base == Base::kHex ? 16 : 10;
        if (!digits.empty() && digits[0] == '$') {
            radix = 16;
            digits.remove_prefix(1);
        } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            radix = 16;
            digits.remove_prefix(2);
        }
        long value = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, radix);
        // The end pointer must reach the last character, otherwise "12x" would pass as 12. A value
        // too large for long arrives here as an error code.
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
            Fail(Quoted(token) + " is not a number");
        if (negative)
            value = -value;
        // The range is tested after the sign is applied, and it is what makes the callers'
        // narrowing casts lossless.
        if (value < low || value > high)
            Fail(Quoted(token) + " outside " + std::to_string(low) + ".." + std::to_string(high));
        return static_cast<int>(value);
    }

    // Accepts a blank, a key-off, a raw byte with a hex prefix, or a note name: "C-4" and "$31"
    // both give 49.
    uint8_t NoteByte(std::string_view token) const
    {
        if (token == "---" || token == "...")
            return kNoNote;
        if (token == "===" || Lower(token) == "off")
            return kKeyOff;
        if (!token.empty() && (token[0] == '$' || token.starts_with("0x")))
            return static_cast<uint8_t>(Number(token, Base::kHex, 0, 255));
        // Note reports a bad name with std::invalid_argument, which knows nothing of the source;
        // it is turned into an error with name and line number here.
        try {
            return Note(token);
        } catch (const std::invalid_argument&) {
            Fail("unknown note " + Quoted(token));
        }
    }

    void Line(std::string_view line)
    {
        std::vector<std::string_view> tokens = Split(line);
        // Blank and comment-only lines do nothing: they neither close a section nor advance the
        // pattern row.
        if (tokens.empty())
            return;
        // Section words are tried first, then settings, then the open section, and the comparison
        // is case-sensitive. A new setting word therefore must not equal anything that can start a
        // line inside a section.
        std::string_view word = tokens[0];
        if (word == "instrument" || word == "fm_macro" || word == "arpeggio" || word == "vibrato" ||
            word == "pattern") {
            OpenSection(tokens);
            return;
        }
        // A setting closes the open section, so rows written after it need a new section line.
        if (Setting(tokens)) {
            section_ = Section::kNone;
            return;
        }
        switch (section_) {
        case Section::kNone:
            Fail("unknown setting " + Quoted(word));
        case Section::kInstrument:
            // Gets the raw line instead of the tokens, because blanks around '=' are allowed and
            // would split a setting into pieces.
            InstrumentLine(line);
            return;
        case Section::kFmMacro:
            MacroRow(tokens);
            return;
        case Section::kArpeggio:
        case Section::kVibrato:
            Steps(tokens);
            return;
        case Section::kPattern:
            if (word == "copy")
                CopyLine(tokens);
            else
                PatternRow(line);
            return;
        }
    }

    // Returns false only if the first word is no setting, leaving the line to the open section. A
    // known word with bad arguments throws instead.
    bool Setting(const std::vector<std::string_view>& t)
    {
        a2::TSongData& song = builder_.song();
        std::string_view word = t[0];
        // Called only in the branch that matched, so the demand for exactly one number does not
        // touch the settings that take lists.
        auto one = [&](int low, int high, Base base = Base::kDecimal) {
            if (t.size() != 2)
                Fail(Quoted(word) + " takes one number");
            return Number(t[1], base, low, high);
        };
        if (word == "tempo")
            builder_.Tempo(static_cast<uint8_t>(one(0, 255)));
        else if (word == "speed")
            builder_.Speed(static_cast<uint8_t>(one(0, 255)));
        else if (word == "rows")
            builder_.PatternLength(static_cast<uint16_t>(one(0, 65535)));
        else if (word == "tracks")
            builder_.Tracks(static_cast<uint8_t>(one(0, 255)));
        else if (word == "macro_speedup")
            builder_.MacroSpeedup(static_cast<uint16_t>(one(0, 65535)));
        else if (word == "four_op")
            builder_.FourOpFlags(static_cast<uint8_t>(one(0, 255)));
        else if (word == "patterns")
            builder_.PatternCount(one(0, 255));
        else if (word == "flags")
            Flags(t);
        else if (word == "lock")
            LockLine(t);
        else if (word == "order")
            OrderLine(t, song);
        else
            return false;
        return true;
    }

    // Collects the names into a full byte and replaces the old one, so a second `flags` line does
    // not add to the first, and `flags` alone clears all bits.
    void Flags(const std::vector<std::string_view>& t)
    {
        uint8_t flags = 0;
        for (std::size_t i = 1; i < t.size(); ++i) {
            std::size_t bit = 0;
            while (bit < kFlagNames.size() && kFlagNames[bit] != t[i])
                ++bit;
            if (bit == kFlagNames.size())
                Fail("unknown flag " + Quoted(t[i]));
            flags = static_cast<uint8_t>(flags | 1u << bit);
        }
        builder_.Flags(flags);
    }

    void LockLine(const std::vector<std::string_view>& t)
    {
        if (t.size() < 2)
            Fail("lock needs a track");
        int track = Number(t[1], Base::kDecimal, 1, a2::kChannels);
        // A single argument that is neither key=value nor one of the two lock words is taken as
        // the raw byte; a misspelt word therefore fails as a number.
        if (t.size() == 3 && t[2].find('=') == std::string_view::npos && t[2] != "volume_lock" &&
            t[2] != "peak_lock") {
            builder_.Lock(track, static_cast<uint8_t>(Number(t[2], Base::kDecimal, 0, 255)));
            return;
        }
        // Settings left off count as centre, 0 and unlocked, whatever the track had before. "lock
        // 3 pan=right slide=1 volume_lock" gives 2 + 4 + 0x10 = 0x16.
        Panning pan = kPanCentre;
        int slide = 0;
        bool volume = false;
        bool peak = false;
        for (std::size_t i = 2; i < t.size(); ++i) {
            if (t[i] == "volume_lock")
                volume = true;
            else if (t[i] == "peak_lock")
                peak = true;
            else if (t[i].starts_with("pan="))
                pan = PanValue(t[i].substr(4));
            else if (t[i].starts_with("slide="))
                slide = Number(t[i].substr(6), Base::kDecimal, 0, 3);
            else
                Fail("unknown lock setting " + Quoted(t[i]));
        }
        builder_.Lock(track, LockFlags(pan, slide, volume, peak));
    }

    Panning PanValue(std::string_view value) const
    {
        if (value == "centre" || value == "center" || value == "0")
            return kPanCentre;
        if (value == "left" || value == "1")
            return kPanLeft;
        if (value == "right" || value == "2")
            return kPanRight;
        Fail("panning is centre, left or right, not " + Quoted(value));
    }

    void OrderLine(const std::vector<std::string_view>& t, a2::TSongData& song)
    {
        for (std::size_t i = 1; i < t.size(); ++i) {
            // The position runs on across lines, so several `order` lines form one list. The array
            // is written directly, which makes this the bounds check.
            if (order_position_ >= a2::kOrderPositions)
                Fail("the order list holds 128 entries");
            uint8_t entry;
            // ">5" is a jump to position 5 and is stored as 0x85. A plain decimal number is
            // limited to real patterns, while a prefixed hex number can be any byte, jumps
            // included.
            if (t[i][0] == '>')
                entry = Jump(Number(t[i].substr(1), Base::kDecimal, 0, 127));
            else if (t[i][0] == '$' || t[i].starts_with("0x"))
                entry = static_cast<uint8_t>(Number(t[i], Base::kHex, 0, 255));
            else
                entry = static_cast<uint8_t>(Number(t[i], Base::kDecimal, 0, a2::kMaxPatterns - 1));
            song.order_list[order_position_++] = entry;
        }
    }

    void OpenSection(const std::vector<std::string_view>& t)
    {
        std::string_view word = t[0];
        if (t.size() < 2)
            Fail(Quoted(word) + " needs a number");
        if (word == "pattern") {
            section_ = Section::kPattern;
            // Patterns count from 0. The other sections count from 1, and their handlers subtract
            // 1 to get the index.
            number_ = Number(t[1], Base::kDecimal, 0, a2::kMaxPatterns - 1);
            first_track_ = 1;
            // Opening a pattern again starts at row 0 but clears nothing, so "pattern 2 track 5"
            // can add tracks to a pattern already written.
            row_ = 0;
            if (t.size() == 4 && t[2] == "track")
                first_track_ = Number(t[3], Base::kDecimal, 1, a2::kChannels);
            else if (t.size() != 2)
                Fail("pattern P [track T]");
            return;
        }
        number_ = Number(t[1], Base::kDecimal, 1, a2::kInstruments);
        // Both belong to the section being opened. A count left from the previous table would put
        // the new rows at the wrong place.
        count_ = 0;
        length_given_ = false;
        // Unlike the table sections, this one does not reset its target: opening an instrument a
        // second time changes only the bytes named there.
        if (word == "instrument") {
            section_ = Section::kInstrument;
            // The settings may follow on the same line; the tokens all view that line.
            if (t.size() > 2)
                InstrumentLine(std::string_view(t[2].data(), static_cast<std::size_t>(
                                                                 t.back().data() + t.back().size() - t[2].data())));
            return;
        }
        // The section line's settings: words, each followed by its numbers.
        struct {
            uint8_t loop_start = 0, loop_length = 0, keyoff_pos = 0, speed = 1, delay = 0;
            uint8_t arpeggio_table = 0, vibrato_table = 0;
            int length = -1;
        } head;
        const bool is_fm = word == "fm_macro";
        const bool is_vibrato = word == "vibrato";
        for (std::size_t i = 2; i < t.size(); ++i) {
            // Moves `i` past the number it reads, so the loop goes on at the next word. In "loop 2
            // 3 keyoff 6" the two calls take 2 and 3, and the next key is "keyoff".
            auto arg = [&] {
                if (i + 1 >= t.size())
                    Fail(Quoted(t[i]) + " needs a number");
                return static_cast<uint8_t>(Number(t[++i], Base::kDecimal, 0, 255));
            };
            std::string_view key = t[i];
            if (key == "loop") {
                head.loop_start = arg();
                head.loop_length = arg();
            } else if (key == "keyoff") {
                head.keyoff_pos = arg();
            } else if (key == "length") {
                head.length = arg();
            } else if (key == "speed" && !is_fm) {
                head.speed = arg();
            } else if (key == "delay" && is_vibrato) {
                head.delay = arg();
            } else if (key == "arpeggio" && is_fm) {
                head.arpeggio_table = arg();
            } else if (key == "vibrato" && is_fm) {
                head.vibrato_table = arg();
            } else {
                Fail("unknown setting " + Quoted(key) + " of " + std::string(word));
            }
        }
        // Without a length, the rows or steps written count (see MacroRow, Steps).
        length_given_ = head.length >= 0;
        // The table is created without rows here, so this length stands until rows or steps
        // arrive. Creating it also clears what an earlier section stored under the same number,
        // but an arpeggio and a vibrato with one number do not erase each other.
        const int length = length_given_ ? head.length : 0;
        if (is_fm) {
            section_ = Section::kFmMacro;
            builder_.FmMacro(number_, {.loop_start = head.loop_start, .loop_length = head.loop_length,
                                       .keyoff_pos = head.keyoff_pos, .arpeggio_table = head.arpeggio_table,
                                       .vibrato_table = head.vibrato_table, .rows = {}, .length = length});
        } else if (is_vibrato) {
            section_ = Section::kVibrato;
            builder_.Vibrato(number_, {.speed = head.speed, .delay = head.delay, .loop_start = head.loop_start,
                                       .loop_length = head.loop_length, .keyoff_pos = head.keyoff_pos,
                                       .steps = {}, .length = length});
        } else {
            section_ = Section::kArpeggio;
            builder_.Arpeggio(number_, {.speed = head.speed, .loop_start = head.loop_start,
                                        .loop_length = head.loop_length, .keyoff_pos = head.keyoff_pos,
                                        .steps = {}, .length = length});
        }
    }

    // key=value settings (spaces around '=' allowed), `bytes ...` or `disable ...`.
    void InstrumentLine(std::string_view text)
    {
        // Removes the blanks around '=' so that each setting becomes one token: "mod20 = 01 pan=
        // left" turns into "mod20=01 pan=left". The tokens below are views into `joined`, which
        // has to stay unchanged while they are used.
        std::string joined;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '=') {
                while (!joined.empty() && (joined.back() == ' ' || joined.back() == '\t'))
                    joined.pop_back();
                joined += '=';
                while (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t'))
                    ++i;
            } else {
                joined += text[i];
            }
        }
        std::vector<std::string_view> t = Split(joined);
        if (t.empty())
            return;
        a2::TInstrument& instrument = builder_.song().instruments[number_ - 1];
        // Writing by index relies on the record being 14 single-byte fields in the order of
        // kInstrumentKeys.
        auto* bytes = reinterpret_cast<uint8_t*>(&instrument);
        if (t[0] == "bytes") {
            // The word "bytes" is itself a token, hence 15. Fewer than 14 values are accepted and
            // leave the remaining bytes as they were.
            if (t.size() > 15)
                Fail("an instrument has 14 bytes");
            for (std::size_t i = 1; i < t.size(); ++i)
                bytes[i - 1] = static_cast<uint8_t>(Number(t[i], Base::kHex, 0, 255));
            return;
        }
        // Only sets marks, so several `disable` lines add up.
        if (t[0] == "disable") {
            for (std::size_t i = 1; i < t.size(); ++i)
                builder_.song().disabled_fm_columns[number_ - 1][Column(t[i])] = 1;
            return;
        }
        for (std::string_view setting : t) {
            std::size_t eq = setting.find('=');
            // Rejects "pan=" too, so the value is not empty from here on.
            if (eq == std::string_view::npos || eq + 1 == setting.size())
                Fail("expected key=value, found " + Quoted(setting));
            // Keys may be in either case, but values such as "left" must be in lower case.
            std::string key = Lower(setting.substr(0, eq));
            std::string_view value = setting.substr(eq + 1);
            std::size_t index = 0;
            while (index < kInstrumentKeys.size() && kInstrumentKeys[index] != key)
                ++index;
            if (index == kInstrumentKeys.size())
                Fail("unknown instrument key " + Quoted(key));
            // These two take words or signed decimal numbers. The other keys take hex, and their
            // index in the key list is the byte offset in the record.
            if (key == "pan")
                instrument.panning = PanValue(value);
            else if (key == "fine")
                instrument.fine_tune = static_cast<int8_t>(Number(value, Base::kDecimal, -128, 127));
            else
                bytes[index] = static_cast<uint8_t>(Number(value, Base::kHex, 0, 255));
        }
    }

    // Names are tried first; anything else must be a decimal column number in range.
    int Column(std::string_view token) const
    {
        for (std::size_t i = 0; i < kColumnNames.size(); ++i)
            if (kColumnNames[i] == token)
                return static_cast<int>(i);
        return Number(token, Base::kDecimal, 0, a2::kFmColumns - 1);
    }

    void MacroRow(const std::vector<std::string_view>& t)
    {
        // The 14 fields fill 15 bytes, because the slide takes two.
        if (t.size() != 14)
            Fail("an FM macro row has 14 fields: 10 registers, c0, slide, pan, duration");
        if (count_ >= a2::kMacroRows)
            Fail("an FM macro has at most 255 rows");
        a2::TFmMacroTable& table = builder_.song().fm_macro_tables[number_ - 1];
        // Writes by byte offset: 0..10 for the registers and c0, 11..12 for the slide, 13 for the
        // panning and 14 for the duration. This has to match the layout of the row record.
        auto* row = reinterpret_cast<uint8_t*>(&table.rows[count_]);
        for (int i = 0; i < 11; ++i)
            row[i] = static_cast<uint8_t>(Number(t[i], Base::kHex, 0, 255));
        // A sign selects decimal, no sign means hex: "-2" is stored as FE FF and "0180" as 80 01,
        // low byte first.
        int slide = (t[11][0] == '+' || t[11][0] == '-') ? Number(t[11], Base::kDecimal, -32768, 32767)
                                                          : Number(t[11], Base::kHex, 0, 65535);
        row[11] = static_cast<uint8_t>(slide & 0xFF);
        row[12] = static_cast<uint8_t>((slide >> 8) & 0xFF);
        row[13] = static_cast<uint8_t>(Number(t[12], Base::kHex, 0, 255));
        row[14] = static_cast<uint8_t>(Number(t[13], Base::kHex, 0, 255));
        ++count_;
        // The length grows with each row, so it is right wherever the section ends. A length given
        // in the section line is left alone, even if more or fewer rows follow.
        if (!length_given_)
            table.length = static_cast<uint8_t>(count_);
    }

    void Steps(const std::vector<std::string_view>& t)
    {
        a2::TArpVibTable& table = builder_.song().arpvib_tables[number_ - 1];
        for (std::string_view token : t) {
            // Steps may be spread over several lines, so the limit applies to the running count
            // and not to one line.
            if (count_ >= a2::kTableSteps)
                Fail("a table has at most 255 steps");
            if (section_ == Section::kVibrato) {
                table.vibrato.data[count_] = static_cast<int8_t>(Number(token, Base::kDecimal, -128, 127));
            } else if (token[0] == '=') {
                // "=C-4" is a fixed note: C-4 is 49, so 0x80 + 49 = 177 is stored. A plain number
                // is stored as it stands.
                table.arpeggio.data[count_] = static_cast<uint8_t>(0x80 + NoteByte(token.substr(1)));
            } else {
                table.arpeggio.data[count_] = static_cast<uint8_t>(Number(token, Base::kDecimal, 0, 255));
            }
            ++count_;
        }
        // Only the half of the table that the open section describes gets the new length.
        if (!length_given_) {
            if (section_ == Section::kVibrato)
                table.vibrato.length = static_cast<uint8_t>(count_);
            else
                table.arpeggio.length = static_cast<uint8_t>(count_);
        }
    }

    // copy P [tracks A[-B]]: rows of another pattern, all tracks or some.
    void CopyLine(const std::vector<std::string_view>& t)
    {
        // Copying happens at once: later changes to the source are not followed, and rows already
        // written in the copied tracks are replaced. To vary a copied pattern, put the `copy` line
        // before the rows that differ. The current row number is not changed.
        if (t.size() != 2 && !(t.size() == 4 && t[2] == "tracks"))
            Fail("copy P [tracks A-B]");
        int from = Number(t[1], Base::kDecimal, 0, a2::kMaxPatterns - 1);
        int first = 1;
        int last = a2::kChannels;
        if (t.size() == 4) {
            std::size_t dash = t[3].find('-');
            // Without a dash substr takes the whole token, so "3" copies track 3 alone. Using
            // `first` as the lower bound of the second number rejects a reversed range such as
            // "5-2".
            first = Number(t[3].substr(0, dash), Base::kDecimal, 1, a2::kChannels);
            last = dash == std::string_view::npos ? first
                                                  : Number(t[3].substr(dash + 1), Base::kDecimal, first, a2::kChannels);
        }
        builder_.CopyTracks(from, number_, first, last);
    }

    void PatternRow(std::string_view line)
    {
        std::string_view rest = line;
        std::size_t colon = line.find(':');
        // "12: ..." moves to row 12, and the lines after it go on with 13. Without a number the
        // line takes the next row.
        if (colon != std::string_view::npos) {
            std::vector<std::string_view> number = Split(line.substr(0, colon));
            if (number.size() != 1)
                Fail("a row number stands alone before ':'");
            row_ = Number(number[0], Base::kDecimal, 0, a2::kPatternRows - 1);
            rest = line.substr(colon + 1);
        }
        // Needed for unnumbered lines: after row 255 the counter stands at 256, which is an error
        // only if another such line follows.
        if (row_ >= a2::kPatternRows)
            Fail("a pattern has rows 0..255");
        int track = first_track_;
        std::size_t start = 0;
        for (;;) {
            std::size_t bar = rest.find('|', start);
            // Nothing between two bars is an empty cell, and it is written like any other,
            // clearing what was there. A bar at the end of the line thus clears one more track,
            // while tracks beyond the last cell stay untouched.
            std::string_view cell = rest.substr(start, bar == std::string_view::npos ? rest.npos : bar - start);
            if (track > a2::kChannels)
                Fail("a pattern has tracks 1..20");
            builder_.Cell(number_, track, row_, CellOf(Split(cell)));
            ++track;
            if (bar == std::string_view::npos)
                break;
            start = bar + 1;
        }
        ++row_;
    }

    a2::TPatternEvent CellOf(const std::vector<std::string_view>& t) const
    {
        if (t.size() > 4)
            Fail("a cell is NOTE INSTRUMENT EFFECT1 EFFECT2");
        // Starts blank, so fields left off at the end stay 0.
        a2::TPatternEvent cell{};
        if (t.size() > 0)
            cell.note = NoteByte(t[0]);
        if (t.size() > 1 && t[1] != ".." && t[1] != "--")
            cell.instrument = static_cast<uint8_t>(Number(t[1], Base::kHex, 0, 255));
        // The dotted or dashed placeholder skips a column, which allows a second effect without a
        // first.
        for (std::size_t column = 0; column < 2 && column + 2 < t.size(); ++column) {
            std::string_view fx = t[column + 2];
            if (fx == "...." || fx == "----")
                continue;
            if (fx.size() != 4)
                Fail("an effect is four hex digits, like 0A10, not " + Quoted(fx));
            // The first two digits are the effect and the last two its parameter: "0A10" gives
            // 0x0A and 0x10.
            int code = Number(fx.substr(0, 2), Base::kHex, 0, 255);
            int param = Number(fx.substr(2, 2), Base::kHex, 0, 255);
            (column == 0 ? cell.effect1 : cell.effect2) = static_cast<uint8_t>(code);
            (column == 0 ? cell.param1 : cell.param2) = static_cast<uint8_t>(param);
        }
        return cell;
    }

    std::string name_;
    int line_ = 0;
    SongBuilder builder_;
    Section section_ = Section::kNone;
    int number_ = 0;        // instrument, table or pattern of the open section
    int count_ = 0;         // rows or steps written to it
    bool length_given_ = false;
    int first_track_ = 1;
    int row_ = 0;
    // Not reset by sections, since the order list belongs to the whole song.
    int order_position_ = 0;
};

}  // namespace

// Uses a fresh parser for each call, so no state passes from one text to the next. `source_name`
// only appears in error messages.
SongBuilder ParseSongText(std::string_view text, std::string_view source_name)
{
    return Parser(source_name).Run(text);
}

}  // namespace modbuilder
