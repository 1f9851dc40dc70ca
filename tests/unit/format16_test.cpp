// The 16-bit formatter: what the system prints must read the same on every
// platform, whatever the host's int.

#include <gtest/gtest.h>

#include "format16.h"

namespace {

// One conversion with its single int argument. PrintTo gives a failing case a readable label, the
// format and the value.
struct Case {
    const char* format;
    int value;
    const char* want;
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.format << " of " << c.value; }
};

class Format16 : public ::testing::TestWithParam<Case> {};

TEST_P(Format16, FormatsAtSixteenBits)
{
    char out[64];
    con::format16(out, sizeof out, GetParam().format, GetParam().value);
    EXPECT_STREQ(out, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, Format16,
    ::testing::Values(Case{"%02X", -1, "FFFF"}, Case{"%02X", 0xFF, "FF"},
                      Case{"%02X", 0x0C, "0C"}, Case{"%02X", 0, "00"},
                      Case{"%02X", 0x1234, "1234"}, Case{"%02X", 0x12345, "2345"},
                      Case{"%x", 0xBEEF, "beef"}, Case{"%i", -1, "-1"},
                      Case{"%i", 0xFFFF, "-1"}, Case{"%i", -32768, "-32768"},
                      Case{"%d", 32767, "32767"}, Case{"%u", -1, "65535"},
                      Case{"%i", 0, "0"}, Case{"%5i", -42, "  -42"}, Case{"%-5i|", 7, "7    |"},
                      Case{"%05i", -42, "-0042"}, Case{"%c", 'A', "A"},
                      Case{"DSR: %i\n", 1, "DSR: 1\n"}, Case{"100%%", 0, "100%"},
                      Case{"%q", 5, "%q"}, Case{"tail %", 5, "tail %"}));

TEST(Format16, CutsAtTheBufferAndStaysTerminated)
{
    // The sixth byte is a guard: the formatter is told of five, so it may store "data" and the
    // terminator and must leave that x alone. The result counts characters stored, 4, not the 8 of
    // the uncut text.
    char out[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(con::format16(out, 5, "data: %02X", 0xAB), 4);
    EXPECT_STREQ(out, "data");
    EXPECT_EQ(out[5], 'x');
    // With size 0 not even a terminator may be written, so the d of the earlier call stays.
    EXPECT_EQ(con::format16(out, 0, "abc"), 0);
    EXPECT_EQ(out[0], 'd');
}

TEST(Format16, StringsAndSeveralArguments)
{
    char out[64];
    con::format16(out, sizeof out, "%s=%02X,%i%s", "v", 0x7F, -3, "!");
    EXPECT_STREQ(out, "v=7F,-3!");
}

}
