// brindlecast-cli: A2T modules to WAV files from the command line.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "cli/cli_app.h"
#include "cli/cli_options.h"

int main(int argc, char** argv) {
    try {
        return brindlecast::RunCli(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::bad_alloc&) {
        std::fputs("brindlecast-cli: Insufficient memory!\n", stderr);
        return brindlecast::kExitFileFailed;
    }
}
