// Reads the text song description (tools/modbuilder/FORMAT.md) into a
// SongBuilder.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "tools/modbuilder/song_builder.h"

namespace modbuilder {

// A mistake in a song description, with its place: "NAME:LINE: message".
class SongTextError : public std::runtime_error {
public:
    SongTextError(const std::string& where, int line, const std::string& message);
    int line() const { return line_; }

private:
    int line_;
};

// The song `text` describes; `source_name` names it in error messages.
SongBuilder ParseSongText(std::string_view text, std::string_view source_name = "song");

}  // namespace modbuilder
