// The host device line over a pseudo-terminal that the test holds: the test
// is the device on the far side (the master), the line opens the slave.

#include <gtest/gtest.h>

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "device_line.h"
#include "loop_line.h"
#include "uart.h"
#include "uart_program.h"

// From session.h, whose console header brings the C library's termios,
// which cannot meet the kernel's that this test reads settings with.
namespace host {
void release_notices();
}

namespace {

using namespace host;

struct Pty {
    int master = -1;
    int slave = -1;  // held so that the far side stays up between opens
    std::string path;

    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(master, 0);
        grantpt(master);
        unlockpt(master);
        path = ptsname(master);
        slave = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        EXPECT_GE(slave, 0);
    }
    ~Pty()
    {
        if (master >= 0)
            close(master);
        close(slave);
    }
    // The slave's settings, as the kernel holds them.
    termios2 settings() const
    {
        termios2 t;
        std::memset(&t, 0, sizeof t);
        EXPECT_EQ(ioctl(master, TCGETS2, &t), 0);
        return t;
    }
    std::vector<uint8_t> take()
    {
        std::vector<uint8_t> got;
        uint8_t buf[4096];
        ssize_t n;
        while ((n = read(master, buf, sizeof buf)) > 0)
            got.insert(got.end(), buf, buf + n);
        return got;
    }
};

// COM1 on a fresh pseudo-terminal.
struct Com1 {
    Pty pty;
    std::unique_ptr<DeviceLine> line = DeviceLine::open(pty.path);
    Uart u{*line};
};

// What a pass of a polling loop that found nothing does: the idle wait.
void idle(Line& line, int timeout_ms = 50)
{
    pollfd p[2];
    int n = line.poll_fds(p, 2);
    int t = line.timeout_ms();
    poll(p, (nfds_t)n, t >= 0 && t < timeout_ms ? t : timeout_ms);
    line.on_poll(p, n);
}

struct FormatCase {
    uint16_t divisor;
    uint8_t lcr;
    tcflag_t speed;   // the constant, or BOTHER
    speed_t ospeed;   // exact speed when BOTHER
    tcflag_t cflags;  // CSIZE, PARENB, PARODD, CMSPAR, CSTOPB
    friend void PrintTo(const FormatCase& c, std::ostream* os)
    {
        *os << "divisor " << c.divisor << " lcr " << int(c.lcr);
    }
};

const FormatCase FORMATS[] = {
    {12, 0x03, B9600, 0, CS8},
    {1, 0x1F, B115200, 0, CS8 | PARENB | CSTOPB},
    {0x0180, 0x0A, B300, 0, CS7 | PARENB | PARODD},
    {7, 0x00, BOTHER, 16457, CS5},
    {4, 0x2B, BOTHER, 28800, CS8 | PARENB | PARODD | CMSPAR},
    {0xE100, 0x3B, BOTHER, 2, CS8 | PARENB | CMSPAR},
};

class DeviceFormat : public ::testing::TestWithParam<FormatCase> {};

// The speed, the stop bits and raw mode as the kernel holds them. (A
// pseudo-terminal keeps 8 data bits and no parity whatever it is given:
// those are checked on the settings themselves, below.)
TEST_P(DeviceFormat, DivisorAndLcrBecomeTheDeviceSettingsInRawMode)
{
    const FormatCase& c = GetParam();
    Com1 com1;
    auto& [pty, line, u] = com1;
    program(u, c.divisor, c.lcr);
    termios2 t = pty.settings();
    EXPECT_EQ(t.c_cflag & CBAUD, c.speed);
    EXPECT_EQ(t.c_cflag & (CBAUD << IBSHIFT), 0u) << "input speed follows the output speed";
    if (c.speed == BOTHER) {
        EXPECT_EQ(t.c_ospeed, c.ospeed);
    }
    EXPECT_EQ(t.c_cflag & (CSTOPB | PARODD | CMSPAR), c.cflags & (CSTOPB | PARODD | CMSPAR));
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD | CRTSCTS), (tcflag_t)(CLOCAL | CREAD));
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST_P(DeviceFormat, LcrGivesDataBitsParityAndStopBits)
{
    const FormatCase& c = GetParam();
    termios2 t;
    std::memset(&t, 0, sizeof t);
    t.c_cflag = CS8 | PARENB | PARODD | CMSPAR | CSTOPB | B1200;  // all to be replaced
    tty::Settings s;
    std::memcpy(s.bytes, &t, sizeof t);
    LoopLine plug;
    Uart u(plug);
    program(u, c.divisor, c.lcr);
    tty::set_format(s, u.format());
    std::memcpy(&t, s.bytes, sizeof t);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), c.cflags);
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceFormat, ::testing::ValuesIn(FORMATS));

TEST(DeviceLine, ShutdownGivesBackTheSettingsItFound)
{
    Pty pty;
    termios2 before = pty.settings();
    before.c_cflag = (before.c_cflag & ~(tcflag_t)CBAUD) | B1200;
    before.c_lflag |= ECHO | ICANON;
    ASSERT_EQ(ioctl(pty.slave, TCSETS2, &before), 0);
    before = pty.settings();
    auto line = DeviceLine::open(pty.path);
    Uart u(*line);
    program(u, 12, 0x03);
    u.write(UART_MCR, 0x03);
    line->shutdown();
    termios2 after = pty.settings();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    line->shutdown();  // again, as a signal during the exit path would
    after = pty.settings();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

TEST(DeviceLine, AnUnclockedUartReceivesNothingUntilADivisorIsSet)
{
    Com1 com1;
    auto& [pty, line, u] = com1;
    termios2 opened = pty.settings();
    u.write(UART_LCR, 0x03);  // divisor still 0
    EXPECT_EQ(pty.settings().c_cflag & CBAUD, opened.c_cflag & CBAUD) << "the speed is left as it was";
    ASSERT_EQ(write(pty.master, "noise", 5), 5);
    idle(*line);
    EXPECT_EQ(u.read(UART_LSR) & LSR_DR, 0);
    program(u, 12, 0x03);
    ASSERT_EQ(write(pty.master, "\x09", 1), 1);
    idle(*line);
    EXPECT_EQ(u.read(UART_LSR) & LSR_DR, LSR_DR);
    EXPECT_EQ(u.read(UART_RBR), 0x09);
    EXPECT_EQ(u.read(UART_LSR) & LSR_DR, 0);
}

// More than the line's own buffer holds, bytes 00 and FF among them.
TEST(DeviceLine, ReceivesEverythingInOrderAndRbrRepeatsTheLastByte)
{
    Com1 com1;
    auto& [pty, line, u] = com1;
    program(u, 12, 0x03);
    std::vector<uint8_t> sent;
    for (int i = 0; i < 1000; i++)
        sent.push_back((uint8_t)(i * 7));
    ASSERT_EQ(write(pty.master, sent.data(), sent.size()), (ssize_t)sent.size());
    std::vector<uint8_t> got;
    for (int spins = 0; got.size() < sent.size() && spins < 10000; spins++) {
        if (u.read(UART_LSR) & LSR_DR)
            got.push_back(u.read(UART_RBR));
        else
            idle(*line);
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(u.read(UART_RBR), sent.back());
}

// The far side stops reading: the device's buffer fills, THRE goes off,
// and not one byte is lost or reordered once it reads again.
TEST(DeviceLine, ThreHoldsOffWhileTheDeviceCannotTakeMore)
{
    Com1 com1;
    auto& [pty, line, u] = com1;
    program(u, 12, 0x03);
    std::vector<uint8_t> sent;
    while (sent.size() < 1'000'000 && (u.read(UART_LSR) & LSR_THRE)) {
        sent.push_back((uint8_t)(sent.size() * 13));
        u.write(UART_THR, sent.back());
    }
    ASSERT_LT(sent.size(), 1'000'000u) << "THRE never went off";
    std::vector<uint8_t> got = pty.take();
    for (int spins = 0; !(u.read(UART_LSR) & LSR_THRE) && spins < 100; spins++)
        idle(*line);
    EXPECT_EQ(u.read(UART_LSR) & LSR_THRE, LSR_THRE);
    std::vector<uint8_t> rest = pty.take();
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, sent);
}

TEST(DeviceLine, WithoutModemLinesTheInputsReadOffAfterOneNotice)
{
    Pty pty;
    release_notices();  // from here on notices are written at once
    testing::internal::CaptureStderr();
    auto line = DeviceLine::open(pty.path);
    Uart u(*line);
    for (uint8_t i = 0; i < 4; i++) {
        u.write(UART_MCR, i);
        EXPECT_EQ(u.read(UART_MSR), 0);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "linetest: " + pty.path + " has no modem lines: DSR, CTS, DCD and RI read as off\n");
}

// The far side goes away (an adapter unplugged) while the line waits or
// reads: the run ends with the device named.
struct LossCase {
    const char* name;
    void (*notice_loss)(Line&, Uart&);
};

class DeviceLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(DeviceLoss, EndsTheRunNamingTheDevice)
{
    Com1 com1;
    auto& [pty, line, u] = com1;
    program(u, 12, 0x03);
    close(pty.slave);
    pty.slave = -1;
    close(pty.master);
    pty.master = -1;
    EXPECT_EXIT(
        {
            GetParam().notice_loss(*line, u);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "linetest: " + pty.path + ": device lost");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DeviceLoss,
    ::testing::Values(LossCase{"idle_wait", [](Line& l, Uart&) { idle(l, 1000); }},
                      LossCase{"status_read", [](Line&, Uart& u) { u.read(UART_LSR); }},
                      LossCase{"send", [](Line&, Uart& u) { u.write(UART_THR, 0x09); }}),
    [](const auto& info) { return std::string(info.param.name); });

}
