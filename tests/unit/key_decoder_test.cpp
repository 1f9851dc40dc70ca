// Terminal key sequences to PC keyboard codes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "key_decoder.h"

namespace {

// Runs the bytes through a fresh decoder in one feed, so no state passes between cases. With flush
// false, an unfinished sequence stays held and is absent from the result. The codes are widened to
// int to compare with plain number lists.
std::vector<int> decode(const std::string& bytes, bool flush = true)
{
    host::KeyDecoder d;
    std::deque<uint8_t> out;
    d.feed((const uint8_t*)bytes.data(), bytes.size(), out);
    if (flush)
        d.flush(out);
    return std::vector<int>(out.begin(), out.end());
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores. The bytes come from a literal, which would end at a 00 byte.
struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> codes;
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class Keys : public ::testing::TestWithParam<Case> {};

TEST_P(Keys, GiveThePcCodes)
{
    EXPECT_EQ(decode(GetParam().bytes), GetParam().codes);
}

// Keys without a character give two codes, 0 and then the key's own: up, ESC [ A, gives 0, 0x48. A
// second parameter carries the modifier: 2 shift, 3 alt, 5 ctrl, so ESC [ 1;5 A gives 0, 0x8D.
// Alt-1 is written with \x31 because a plain digit after \x1b would be read as part of the hex
// escape. A UTF-8 character gives one code, its code point if that fits, as 0xE9 does, and a
// question mark for the wide one here.
INSTANTIATE_TEST_SUITE_P(
    Table, Keys,
    ::testing::Values(
        Case{"letter", "a", {'a'}}, Case{"enter", "\r", {0x0D}}, Case{"linefeed", "\n", {0x0A}},
        Case{"tab", "\t", {0x09}}, Case{"backspace", "\x7f", {0x08}},
        Case{"ctrl_c", "\x03", {0x03}}, Case{"escape", "\x1b", {0x1B}},
        Case{"f1_ss3", "\x1bOP", {0, 0x3B}}, Case{"f4_ss3", "\x1bOS", {0, 0x3E}},
        Case{"f1_csi", "\x1b[11~", {0, 0x3B}}, Case{"f5", "\x1b[15~", {0, 0x3F}},
        Case{"f6", "\x1b[17~", {0, 0x40}}, Case{"f10", "\x1b[21~", {0, 0x44}},
        Case{"f11", "\x1b[23~", {0, 0x85}}, Case{"f12", "\x1b[24~", {0, 0x86}},
        Case{"up", "\x1b[A", {0, 0x48}}, Case{"down", "\x1b[B", {0, 0x50}},
        Case{"right", "\x1b[C", {0, 0x4D}}, Case{"left", "\x1b[D", {0, 0x4B}},
        Case{"up_app", "\x1bOA", {0, 0x48}}, Case{"left_app", "\x1bOD", {0, 0x4B}},
        Case{"home", "\x1b[1~", {0, 0x47}}, Case{"end", "\x1b[4~", {0, 0x4F}},
        Case{"home_xterm", "\x1b[H", {0, 0x47}}, Case{"end_ss3", "\x1bOF", {0, 0x4F}},
        Case{"pgup", "\x1b[5~", {0, 0x49}}, Case{"pgdn", "\x1b[6~", {0, 0x51}},
        Case{"insert", "\x1b[2~", {0, 0x52}}, Case{"delete", "\x1b[3~", {0, 0x53}},
        Case{"alt_x", "\x1bx", {0, 0x2D}}, Case{"alt_q", "\x1bq", {0, 0x10}},
        Case{"alt_m_upper", "\x1bM", {0, 0x32}}, Case{"alt_1", "\x1b\x31", {0, 0x78}},
        Case{"alt_0", "\x1b\x30", {0, 0x81}},
        Case{"shift_f1", "\x1b[1;2P", {0, 0x54}}, Case{"ctrl_f1", "\x1b[1;5P", {0, 0x5E}},
        Case{"alt_f1", "\x1b[1;3P", {0, 0x68}}, Case{"ctrl_up", "\x1b[1;5A", {0, 0x8D}},
        Case{"alt_up", "\x1b[1;3A", {0, 0x98}}, Case{"shift_up", "\x1b[1;2A", {0, 0x48}},
        Case{"ctrl_f12", "\x1b[24;5~", {0, 0x8A}}, Case{"ctrl_delete", "\x1b[3;5~", {0, 0x93}},
        Case{"shift_tab", "\x1b[Z", {0, 0x0F}},
        Case{"linux_f1", "\x1b[[A", {0, 0x3B}}, Case{"linux_f5", "\x1b[[E", {0, 0x3F}},
        Case{"unknown_csi_dropped", "\x1b[200~", {}},
        Case{"mouse_report_dropped", "\x1b[<0;10;5M", {}},
        Case{"utf8_char_one_code", "\xc3\xa9", {0xE9}},
        Case{"utf8_wide_char_one_code", "\xe2\x82\xac", {'?'}},
        Case{"stray_continuation", "\x80", {0x80}},
        Case{"esc_esc", "\x1b\x1b", {0x1B, 0x1B}},
        Case{"several_keys", "a\x1bOPb\x1b[A", {'a', 0, 0x3B, 'b', 0, 0x48}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyDecoder, HoldsAnIncompleteSequenceUntilMoreComes)
{
    host::KeyDecoder d;
    std::deque<uint8_t> out;
    // The sequence for F5 is split across two feeds, as separate reads from a terminal may split
    // it; the decoder must keep its place between them and emit nothing early.
    const uint8_t first[] = {0x1B, '['};
    d.feed(first, 2, out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(d.pending());
    const uint8_t rest[] = {'1', '5', '~'};
    d.feed(rest, 3, out);
    EXPECT_EQ(std::vector<int>(out.begin(), out.end()), (std::vector<int>{0, 0x3F}));
    EXPECT_FALSE(d.pending());
}

TEST(KeyDecoder, FlushEndsALoneEscapeAndWhatFollowedIt)
{
    EXPECT_EQ(decode("\x1b", true), (std::vector<int>{0x1B}));
    EXPECT_EQ(decode("\x1b", false), (std::vector<int>{}));
    // Flushing an unfinished sequence releases its bytes one by one as plain codes, so nothing
    // typed is lost; a lone UTF-8 lead byte comes out as itself too.
    EXPECT_EQ(decode("\x1b[1", true), (std::vector<int>{0x1B, '[', '1'}));
    EXPECT_EQ(decode("\xc3", true), (std::vector<int>{0xC3}));
}

TEST(KeyDecoder, ControlByteInsideASequenceEndsIt)
{
    // ESC [ then Enter: Alt-[ and Enter, not a swallowed key.
    EXPECT_EQ(decode("\x1b[\r"), (std::vector<int>{0, 0x1A, 0x0D}));
}

TEST(KeyDecoder, OverlongSequenceIsDroppedNotHeldForever)
{
    // The junk is 102 bytes with no final letter or tilde, so a decoder without a length limit
    // would hold it for as long as digits came.
    std::string junk = "\x1b[" + std::string(100, '1');
    host::KeyDecoder d;
    std::deque<uint8_t> out;
    d.feed((const uint8_t*)junk.data(), junk.size(), out);
    // The bound leaves open how much of the junk comes out, but rules out all 102 bytes passing
    // through.
    EXPECT_LE(out.size(), 100u);
    const uint8_t a[] = {'a'};
    d.feed(a, 1, out);
    d.flush(out);
    // If the junk were still held, the a could be taken as the end of that sequence; coming out
    // last as itself, it shows that the decoder has recovered.
    EXPECT_EQ(out.back(), 'a');
}

}
