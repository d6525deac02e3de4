/*
 * Checks a CRC-32 routine against known table entries and check values, and shows that feeding a
 * result back in as the start value continues the sum, since no final inversion is applied.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "A2replay/loading/crc32.h"

namespace {

uint32_t Crc(std::string_view text, uint32_t start = 0xFFFFFFFFu)
{
    return a2::CrcUpdate(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), start);
}

TEST(Crc, TableIsTheReflectedIeeeTable)
{
    EXPECT_EQ(a2::CrcTable[0], 0x00000000u);
    EXPECT_EQ(a2::CrcTable[1], 0x77073096u);
    EXPECT_EQ(a2::CrcTable[128], 0xEDB88320u);
    EXPECT_EQ(a2::CrcTable[255], 0x2D02EF8Du);
}

TEST(Crc, UpdateGivesTheUninvertedCrc32)
{
    EXPECT_EQ(Crc("abc"), 0xCADBBE3Du);
    EXPECT_EQ(Crc("123456789"), ~0xCBF43926u);  // the standard check value, inverted
    EXPECT_EQ(Crc("", 0x12345678u), 0x12345678u);
}

TEST(Crc, UpdatesChainAcrossSplits)
{
    constexpr std::string_view kText = "_A2tiny_module_ and the rest of an image";
    // The first and last splits leave one half empty, which must hand its start value through
    // unchanged.
    for (std::size_t split = 0; split <= kText.size(); ++split)
        EXPECT_EQ(Crc(kText.substr(split), Crc(kText.substr(0, split))), Crc(kText)) << split;
}

}  // namespace
