// Reading register streams.
#include "tools/opl3-render/stream.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace opl3 {

namespace {

// Parses all of `text` as a number in `base` no greater than `max`.
bool ParseNumber(const std::string& text, int base, uint32_t max, uint32_t& value) {
    // from_chars reads no sign or "0x" prefix here and stops at the first character that is not a
    // digit, so "1G" in base 16 fails on `ptr`; a number too big for 32 bits fails on `ec`.
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    return !text.empty() && ec == std::errc() && ptr == end && value <= max;
}

}  // namespace

// Appends to `commands` without clearing it first.
bool ReadStream(std::istream& in, std::vector<StreamCommand>& commands, std::string& error) {
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream fields(line);
        std::string kind, first, second, extra;
        // Missing fields stay empty, and `extra` catches a fourth one, so "w 020 01 5" is refused.
        fields >> kind >> first >> second >> extra;
        // Blank lines are skipped but still counted, which keeps the reported line numbers true to
        // the input.
        if (kind.empty()) continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        uint32_t a = 0, b = 0;
        StreamCommand c;
        if (kind == "w" && !second.empty() && extra.empty()) {
            if (!ParseNumber(first, 16, 0x1FF, a) || !ParseNumber(second, 16, 0xFF, b)) {
                error = where + "expected \"w RRR VV\" with a register 000-1FF and a value 00-FF (hex)";
                return false;
            }
            c.reg = static_cast<uint16_t>(a);
            c.value = static_cast<uint8_t>(b);
        } else if (kind == "s" && second.empty()) {
            if (!ParseNumber(first, 10, UINT32_MAX, a)) {
                error = where + "expected \"s N\" with a decimal sample count";
                return false;
            }
            // A zero count must not be stored: `samples` 0 marks a register write, so PlayStream
            // would write 0 to register 0.
            if (a == 0) continue;
            c.samples = a;
        } else {
            error = where + "expected \"w RRR VV\" or \"s N\"";
            return false;
        }
        commands.push_back(c);
    }
    return true;
}

bool ReadStreamFile(const std::string& path, std::vector<StreamCommand>& commands, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    if (!ReadStream(in, commands, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// Register writes add 0. The sum is 64-bit because two "s 4294967295" lines already exceed 32
// bits.
uint64_t StreamLength(const std::vector<StreamCommand>& commands) {
    uint64_t n = 0;
    for (const StreamCommand& c : commands) n += c.samples;
    return n;
}

}  // namespace opl3
