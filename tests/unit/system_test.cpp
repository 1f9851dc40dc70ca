// The system against the recording platform: the exact port accesses of
// whole runs, setcom's arithmetic, getbyte's key handling, and the lines.

#include <gtest/gtest.h>

#include "SERIE.h"
#include "fake_platform.h"
#include "run_accesses.h"

namespace {

constexpr uint16_t BASE = 0x3F8, LSR = 0x3FD, MCR = 0x3FC, MSR = 0x3FE;
constexpr uint8_t THRE = 0x20, DR = 0x01;

std::vector<expected::Access> logged(const fake::Platform& p)
{
    std::vector<expected::Access> v;
    for (auto a : p.accesses())
        v.push_back({a.dir, a.port, a.value, 0xFF});
    return v;
}

// A device on COM1: DSR/CTS per control-line step, THRE busy for some
// polls before each byte goes out, DR clear for some passes before each
// reply byte, and a key that may come after some reply bytes.
struct Device {
    uint8_t dsr_cts[4] = {0, 2, 1, 3};
    int thre_busy = 0;          // polls showing THRE 0 before each send
    int dr_idle = 0;            // passes showing DR 0 before each reply byte
    std::vector<uint8_t> reply = {0x09, 0x68, 0x00, 0x00};
    int key_after = -1;         // a key arrives after this many RBR reads (-1: none)
    std::deque<int16_t> keys = {'\r', '\r', '\r', '\r'};

    fake::Platform& install()
    {
        fake::Platform& p = fake::reset();
        p.keys = keys;
        p.defaults[LSR] = THRE;
        p.hook = [this, &p](const fake::Event& e) {
            if (e.call == fake::Call::PortWrite && e.port == MCR && e.value < 4) {
                uint8_t s = dsr_cts[e.value];
                p.defaults[MSR] = (uint8_t)(((s & 2) ? 0x20 : 0) | ((s & 1) ? 0x10 : 0) | 0x0F);
            }
            // Before each send: THRE busy for thre_busy polls.
            if (e.call == fake::Call::PortWrite && (e.port == BASE + 3 && e.value == 0x03)) {
                set_up = true;  // from here on, writes to the base are data
                for (int k = 0; k < thre_busy; k++)
                    p.reads[LSR].push_back(0x00);
            }
            if (e.call == fake::Call::PortWrite && e.port == BASE && set_up) {
                if (++sent < 4)
                    for (int k = 0; k < thre_busy; k++)
                        p.reads[LSR].push_back(0x00);
                else
                    queue_reply(p);
            }
            if (e.call == fake::Call::PortRead && e.port == BASE && sent == 4) {
                if (++read == key_after)
                    p.keys.push_back('k');
                queue_reply(p);
            }
        };
        return p;
    }

private:
    void queue_reply(fake::Platform& p)
    {
        size_t next = (size_t)read;
        if (next >= reply.size()) {
            p.defaults[LSR] = THRE;  // nothing more arrives
            return;
        }
        for (int k = 0; k < dr_idle; k++)
            p.reads[LSR].push_back(THRE);
        p.reads[LSR].push_back(THRE | DR);
        p.reads[BASE].push_back(reply[next]);
    }
    bool set_up = false;
    int sent = 0;
    int read = 0;
};

struct RunCase {
    const char* name;
    int thre_busy, dr_idle;
    friend void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }
};

class WholeRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(WholeRun, MakesEveryAccessInOrderAndNumber)
{
    Device d;
    d.thre_busy = GetParam().thre_busy;
    d.dr_idle = GetParam().dr_idle;
    fake::Platform& p = d.install();
    ASSERT_EQ(linetest_main(), 0);

    expected::Run run = {{0, 2, 1, 3}, 4, {0x09, 0x68, 0x00, 0x00}};
    std::string why;
    auto log = logged(p);
    EXPECT_TRUE(expected::matches(expected::fold(log), expected::whole_run(run), &why)) << why;

    // Folding hides the poll counts: each send polled thre_busy + 1 times,
    // each reply byte waited dr_idle + 1 passes of one key test and one read.
    size_t lsr_reads = 0;
    for (auto& a : log)
        lsr_reads += a.dir == 'R' && a.port == LSR;
    EXPECT_EQ(lsr_reads, (size_t)(4 * (d.thre_busy + 1) + 4 * (d.dr_idle + 1)));
    EXPECT_EQ(p.count(fake::Call::Kbhit), (size_t)(4 * (d.dr_idle + 1)));
    // Each key test comes right before a status read.
    for (size_t k = 0; k < p.log.size(); k++)
        if (p.log[k].call == fake::Call::Kbhit) {
            ASSERT_LT(k + 1, p.log.size());
            EXPECT_EQ(p.log[k + 1].call, fake::Call::PortRead);
            EXPECT_EQ(p.log[k + 1].port, LSR);
        }
    EXPECT_EQ(p.log.front().call, fake::Call::Clrscr);
}

INSTANTIATE_TEST_SUITE_P(Polls, WholeRun,
                         ::testing::Values(RunCase{"ready", 0, 0}, RunCase{"thre_busy", 3, 0},
                                           RunCase{"dr_idle", 0, 5}, RunCase{"both", 2, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WholeRun, ShowsEachStepAndTheReply)
{
    Device d;
    d.reply = {0x00, 0xFF, 0x0C, 0x7F};
    fake::Platform& p = d.install();
    ASSERT_EQ(linetest_main(), 0);
    EXPECT_EQ(p.screen(),
              "MCR: (DTR en b0 et RTS en b1) 00\nDSR: 0\nCTS: 0\n\n"
              "MCR: (DTR en b0 et RTS en b1) 01\nDSR: 1\nCTS: 0\n\n"
              "MCR: (DTR en b0 et RTS en b1) 02\nDSR: 0\nCTS: 1\n\n"
              "MCR: (DTR en b0 et RTS en b1) 03\nDSR: 1\nCTS: 1\n\n"
              "data: 00\ndata: FF\ndata: 0C\ndata: 7F\n");
    // Every step's four lines are out before its key wait.
    size_t printed = 0;
    for (const auto& e : p.log) {
        if (e.call == fake::Call::Printf)
            printed++;
        if (e.call == fake::Call::Getch) {
            EXPECT_EQ(printed % 4, 0u);
        }
    }
}

TEST(WholeRun, KeyAfterTwoReplyBytesEndsTheRestAsFFFF)
{
    Device d;
    d.reply = {0xFF, 0x42, 0x43, 0x44};
    d.key_after = 2;
    fake::Platform& p = d.install();
    ASSERT_EQ(linetest_main(), 0);
    EXPECT_NE(p.screen().find("data: FF\ndata: 42\ndata: FFFF\ndata: FFFF\n"), std::string::npos);
    expected::Run run = {{0, 2, 1, 3}, 2, {0xFF, 0x42}};
    std::string why;
    EXPECT_TRUE(expected::matches(expected::fold(logged(p)), expected::whole_run(run), &why)) << why;
    EXPECT_EQ(p.keys.size(), 1u);  // the key is never taken
}

TEST(WholeRun, KeysTypedAheadSatisfyTheStepsAndTheRestEndsTheQuery)
{
    Device d;
    d.keys = {'a', 'b', 'c', 'd', 'e'};  // one more than the steps take
    fake::Platform& p = d.install();
    ASSERT_EQ(linetest_main(), 0);
    EXPECT_NE(p.screen().find("data: FFFF\ndata: FFFF\ndata: FFFF\ndata: FFFF\n"), std::string::npos);
    // No RBR read after the request: the key wins every wait at once.
    expected::Run run = {{0, 2, 1, 3}, 0, {}};
    std::string why;
    EXPECT_TRUE(expected::matches(expected::fold(logged(p)), expected::whole_run(run), &why)) << why;
    EXPECT_EQ(p.log.back().call, fake::Call::PortWrite);
    EXPECT_EQ(p.log.back().port, MCR);
    EXPECT_EQ(p.log.back().value, 0);
}

TEST(WholeRun, ExtendedKeySatisfiesTwoWaits)
{
    Device d;
    d.keys = {0x00, 0x3B, 0x00, 0x3C};  // F1, F2
    fake::Platform& p = d.install();
    ASSERT_EQ(linetest_main(), 0);
    EXPECT_EQ(p.count(fake::Call::Getch), 4u);
    EXPECT_NE(p.screen().find("data: 09\ndata: 68\ndata: 00\ndata: 00\n"), std::string::npos);
}

struct SetcomCase {
    int16_t speed;
    uint8_t high, low;
    friend void PrintTo(const SetcomCase& c, std::ostream* os) { *os << "speed " << c.speed; }
};

class Setcom : public ::testing::TestWithParam<SetcomCase> {};

TEST_P(Setcom, ProgramsTheDivisorHighByteFirst)
{
    fake::Platform& p = fake::reset();
    setcom(0x2F8, GetParam().speed);
    auto a = p.accesses();
    ASSERT_EQ(a.size(), 5u);
    const uint16_t want_port[] = {0x2F9, 0x2FB, 0x2F9, 0x2F8, 0x2FB};
    const uint8_t want_value[] = {0x00, 0x83, GetParam().high, GetParam().low, 0x03};
    for (int k = 0; k < 5; k++) {
        EXPECT_EQ(a[k].dir, 'W');
        EXPECT_EQ(a[k].port, want_port[k]) << k;
        EXPECT_EQ(a[k].value, want_value[k]) << k;
    }
    EXPECT_EQ(com_adr, 0x2F8);
    EXPECT_EQ(com_speed, GetParam().speed);
}

INSTANTIATE_TEST_SUITE_P(Rates, Setcom,
                         ::testing::Values(SetcomCase{9600, 0x00, 0x0C},   // the system's own
                                           SetcomCase{2, 0xE1, 0x00},      // 57600: past 16-bit signed
                                           SetcomCase{32767, 0x00, 0x03},  // the fastest that fits
                                           SetcomCase{7000, 0x00, 16},     // 16.45 truncated
                                           SetcomCase{300, 0x01, 0x80},
                                           SetcomCase{1, 0xFF, 0xFF},      // slowest the latch holds
                                           SetcomCase{0, 0x00, 0x00},      // no rate: unclocked, no crash
                                           SetcomCase{-9600, 0x00, 0x00}));

TEST(Getbyte, WaitingKeyWinsOverReadyByte)
{
    fake::Platform& p = fake::reset();
    setcom(0x3F8, 9600);
    p.log.clear();
    p.keys = {'x'};
    p.defaults[LSR] = THRE | DR;
    EXPECT_EQ(getbyte(), -1);
    ASSERT_EQ(p.log.size(), 2u);
    EXPECT_EQ(p.log[0].call, fake::Call::Kbhit);
    EXPECT_EQ(p.log[1].call, fake::Call::PortRead);
    EXPECT_EQ(p.log[1].port, LSR);
    // The key stays unread: the next wait ends at once too.
    EXPECT_EQ(getbyte(), -1);
    EXPECT_EQ(getbyte(), -1);
    EXPECT_EQ(p.keys.size(), 1u);
    EXPECT_EQ(p.log.size(), 6u);
}

TEST(Getbyte, BytesComeBackUnsigned)
{
    fake::Platform& p = fake::reset();
    setcom(0x3F8, 9600);
    p.defaults[LSR] = THRE | DR;
    for (uint8_t b : {0x00, 0x7F, 0x80, 0xFF}) {
        p.reads[BASE].push_back(b);
        EXPECT_EQ(getbyte(), (int16_t)b);
    }
}

TEST(Getbyte, WaitsForAByteWithOneKeyTestPerStatusRead)
{
    fake::Platform& p = fake::reset();
    setcom(0x3F8, 9600);
    p.log.clear();
    p.reads[LSR] = {0, 0, 0, DR};
    p.reads[BASE] = {0x5A};
    EXPECT_EQ(getbyte(), 0x5A);
    EXPECT_EQ(p.count(fake::Call::Kbhit), 4u);
    EXPECT_EQ(p.accesses().size(), 5u);  // four status reads, one RBR read
}

TEST(Serie, RxdPrimitivesNeverWait)
{
    fake::Platform& p = fake::reset();
    setcom(0x3F8, 9600);
    p.log.clear();
    p.reads[LSR] = {0x60, 0x61};
    p.reads[BASE] = {0x33};
    EXPECT_EQ(rxd_full(), 0);
    EXPECT_EQ(rxd_full(), 1);
    EXPECT_EQ(rxd_read(), 0x33);
    EXPECT_EQ(rxd_read(), 0xFF);  // whatever the register yields
    EXPECT_EQ(p.accesses().size(), 4u);
}

TEST(Serie, SendbyteWaitsForThreThenWritesOnce)
{
    fake::Platform& p = fake::reset();
    setcom(0x3F8, 9600);
    p.log.clear();
    p.reads[LSR] = {0x00, 0x01, 0x40, 0x20};  // only bit 5 counts
    sendbyte(0xA5);
    auto a = p.accesses();
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(a[4].dir, 'W');
    EXPECT_EQ(a[4].port, BASE);
    EXPECT_EQ(a[4].value, 0xA5);
}

}
