// Reading register streams: what is accepted, and where a bad line is reported.
#include <gtest/gtest.h>

#include <sstream>

#include "tools/opl3-render/stream.h"

namespace {

TEST(RegisterStream, ReadsWritesAndSampleCounts) {
    // The input mixes a CRLF ending, a blank line and lower-case digits. Registers and values are
    // read as hex, sample counts as decimal.
    std::istringstream in("w 105 01\r\n\nw 1a0 ff\ns 20000\nw 0bd e0\ns 0\n");
    std::vector<opl3::StreamCommand> commands;
    std::string error;
    ASSERT_TRUE(opl3::ReadStream(in, commands, error)) << error;
    // Six lines give four commands: the blank line and the wait of zero samples add none.
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[0].reg, 0x105);
    EXPECT_EQ(commands[0].value, 0x01);
    EXPECT_EQ(commands[1].reg, 0x1A0);
    EXPECT_EQ(commands[1].value, 0xFF);
    EXPECT_EQ(commands[2].samples, 20000u);
    EXPECT_EQ(commands[3].reg, 0x0BD);
    EXPECT_EQ(opl3::StreamLength(commands), 20000u);
}

TEST(RegisterStream, RejectsMalformedLinesNamingThem) {
    const char* bad[] = {
        "w 200 00",    // register beyond 0x1FF
        "w 0a0 100",   // value beyond 0xFF
        "w 0a0",       // value missing
        "w 0g0 00",    // not hex
        "w 0a0 00 1",  // extra field
        "s -1",
        "s 12x",
        "s",
        "x 1",
    };
    for (const char* line : bad) {
        std::istringstream in(std::string("s 1\n") + line + "\n");
        std::vector<opl3::StreamCommand> commands;
        std::string error;
        EXPECT_FALSE(opl3::ReadStream(in, commands, error)) << line;
        EXPECT_NE(error.find("line 2"), std::string::npos) << line << ": " << error;
    }
}

}  // namespace
