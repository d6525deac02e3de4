// What the command line's tests share: a temporary folder, modules written
// into it, and brindlecast-cli run as a separate process there.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/run/run_support.h"
#include "tests/support/process_vgm.h"
#include "tools/modbuilder/song_builder.h"

namespace brindlecast::testing {

class TCliFixture : public ::testing::Test {
protected:
    // Writes `song` as DIR/NAME and returns the path.
    std::string Module(const std::string& name, const modbuilder::SongBuilder& song) {
        const std::string path = dir / name;
        WriteBytes(path, song.Build());
        return path;
    }
    // Runs brindlecast-cli with `args` in the folder; see RunProgram.
    TProcessResult Cli(std::vector<std::string> args, rlim_t file_size = 0) {
        return RunProgram(BRINDLECAST_CLI, std::move(args), dir, file_size);
    }
    TTempDir dir;
};

}  // namespace brindlecast::testing
