// brindlecast-cli: converts modules given on the command line, each from a
// freshly started player and chip, through the same conversion run as the window.
#pragma once

#include <string>
#include <vector>

namespace brindlecast {

// Runs the command line (arguments without the program name); returns the exit status.
int RunCli(const std::vector<std::string>& args);

}  // namespace brindlecast
