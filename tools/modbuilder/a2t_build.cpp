// a2t-build SONG.txt OUT.a2t: builds an A2T module from a song text
// (tools/modbuilder/FORMAT.md).
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/modbuilder/song_text.h"

// Reads the whole input, builds the image in memory and only then opens the output, so a song that
// fails to parse or build leaves an existing output file untouched. Returns 2 for a wrong argument
// count and 1 for a failed read, build or write.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: a2t-build SONG.txt OUT.a2t\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "a2t-build: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    try {
        modbuilder::SongBuilder song = modbuilder::ParseSongText(text.str(), argv[1]);
        std::vector<uint8_t> image = song.Build();
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        // Closing flushes the buffered bytes, so the test below also catches a write that fails
        // only at that point.
        out.close();
        if (!out) {
            std::cerr << "a2t-build: cannot write " << argv[2] << "\n";
            return 1;
        }
        std::cout << argv[2] << ": " << image.size() << " bytes, " << int{song.pattern_count()}
                  << " patterns\n";
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
