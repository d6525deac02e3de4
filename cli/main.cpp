// brindlecast-cli: A2T modules to WAV files from the command line.
#include <string>
#include <vector>

#include "cli/cli_app.h"

int main(int argc, char** argv) {
    return brindlecast::RunCli(std::vector<std::string>(argv + 1, argv + argc));
}
