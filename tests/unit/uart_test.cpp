// The emulated UART on its own, over a scripted line.

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "loop_line.h"
#include "uart.h"
#include "uart_bus.h"
#include "uart_program.h"

namespace {

using namespace host;

// Stands between the tests and the UART as a recording line: calls that go outward are appended to
// formats, controls and tx, and calls that ask for input are answered from lines, rx and ready. A
// test keeps its own ScriptLine, changes those fields between register accesses and then compares
// the records. The line must be declared before the Uart built on it, so that it is destroyed
// after it.
struct ScriptLine : Line {
    std::vector<LineFormat> formats;
    // Each pair is DTR first, then RTS, in call order.
    std::vector<std::pair<bool, bool>> controls;
    ModemLines lines{};
    std::deque<uint8_t> rx;
    std::vector<uint8_t> tx;
    bool ready = true;

    void set_format(const LineFormat& f) override { formats.push_back(f); }
    void set_control(bool dtr, bool rts) override { controls.push_back({dtr, rts}); }
    ModemLines modem_lines() override { return lines; }
    bool can_send() override { return ready; }
    void send(uint8_t b) override { tx.push_back(b); }
    bool byte_available() override { return !rx.empty(); }
    // Must not be called with rx empty, since front() and pop_front() on an empty deque are
    // undefined; byte_available() has to be asked first.
    uint8_t read_byte() override
    {
        uint8_t b = rx.front();
        rx.pop_front();
        return b;
    }
};

// DLAB is bit 7 of the LCR, so 0x83 opens the latch with format 0x03, and writing 0x03 alone
// closes it.
TEST(Uart, DlabSwitchesOffsetsZeroAndOneToTheDivisorLatch)
{
    ScriptLine line;
    Uart u(line);
    u.write(UART_IER, 0x05);
    u.write(UART_LCR, 0x83);
    u.write(UART_DLL, 0x0C);
    u.write(UART_DLM, 0x01);
    EXPECT_EQ(u.read(UART_DLL), 0x0C);
    EXPECT_EQ(u.read(UART_DLM), 0x01);
    EXPECT_TRUE(line.tx.empty());  // latch writes are not data
    u.write(UART_LCR, 0x03);
    EXPECT_EQ(u.read(UART_IER), 0x05);  // IER kept apart from DLM
    u.write(UART_IER, 0xFF);
    EXPECT_EQ(u.read(UART_IER), 0x0F);  // only the low four bits exist
    u.write(UART_LCR, 0x83);
    EXPECT_EQ(u.read(UART_DLM), 0x01);  // the latch survives
}

// Holding the format back until the close keeps a half-written divisor from reaching the line.
// Here the bytes 0x00 and 0x0C make divisor 12, and 115200 / 12 gives 9600.
TEST(Uart, FormatReachesTheLineOnlyOnceTheLatchCloses)
{
    ScriptLine line;
    Uart u(line);
    u.write(UART_LCR, 0x83);
    u.write(UART_DLM, 0x00);
    EXPECT_TRUE(line.formats.empty());
    u.write(UART_DLL, 0x0C);
    EXPECT_TRUE(line.formats.empty());
    u.write(UART_LCR, 0x03);
    ASSERT_EQ(line.formats.size(), 1u);
    EXPECT_EQ(line.formats[0], (LineFormat{9600, 8, 'N', 1, false}));
    u.write(UART_LCR, 0x03);  // no change, nothing sent again
    EXPECT_EQ(line.formats.size(), 1u);
    u.write(UART_LCR, 0x1F);  // 8 data bits, even parity, 2 stop bits
    ASSERT_EQ(line.formats.size(), 2u);
    EXPECT_EQ(line.formats[1], (LineFormat{9600, 8, 'E', 2, false}));
}

struct FormatCase {
    uint16_t divisor;
    uint8_t lcr;
    LineFormat want;
    friend void PrintTo(const FormatCase& c, std::ostream* os)
    {
        *os << "divisor " << c.divisor << " lcr " << int(c.lcr);
    }
};

class UartFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(UartFormat, DecodesDivisorAndLcr)
{
    ScriptLine line;
    Uart u(line);
    program(u, GetParam().divisor, GetParam().lcr);
    // Stops the test before back(), which is undefined on an empty vector. It also demands that
    // divisor 0 still reports a format.
    ASSERT_FALSE(line.formats.empty());
    EXPECT_EQ(line.formats.back(), GetParam().want);
}

// The rate is 115200 divided by the divisor, rounded down: 7 gives 16457, and 0xE100 (57600) gives
// 2. Divisor 0 must yield rate 0 and not a division. LCR bits 0-1 pick 5 to 8 data bits, bit 3
// turns parity on, bit 4 makes it even, bit 5 turns odd into mark and even into space, and bit 6
// is break.
INSTANTIATE_TEST_SUITE_P(
    Table, UartFormat,
    ::testing::Values(FormatCase{1, 0x03, {115200, 8, 'N', 1, false}},
                      FormatCase{0x0180, 0x02, {300, 7, 'N', 1, false}},
                      FormatCase{0xE100, 0x0B, {2, 8, 'O', 1, false}},
                      FormatCase{7, 0x00, {16457, 5, 'N', 1, false}},
                      FormatCase{12, 0x2B, {9600, 8, 'M', 1, false}},
                      FormatCase{12, 0x3B, {9600, 8, 'S', 1, false}},
                      FormatCase{12, 0x43, {9600, 8, 'N', 1, true}},
                      FormatCase{0, 0x03, {0, 8, 'N', 1, false}}));

TEST(Uart, UnclockedUartSendsAndReceivesNothingUntilADivisorIsSet)
{
    ScriptLine line;
    line.rx = {0x41};
    Uart u(line);
    u.write(UART_LCR, 0x03);
    // A byte is already waiting in rx, yet neither data ready nor transmitter empty may show while
    // the divisor is unset.
    EXPECT_EQ(u.read(UART_LSR) & (LSR_DR | LSR_THRE), 0);
    u.write(UART_THR, 0x55);
    EXPECT_TRUE(line.tx.empty());
    program(u, 12, 0x03);
    // No register is read between program() and this check, so the held byte has to go out during
    // the register writes themselves.
    EXPECT_EQ(line.tx, std::vector<uint8_t>{0x55});  // held until clocked
    EXPECT_EQ(u.read(UART_LSR) & (LSR_DR | LSR_THRE), LSR_DR | LSR_THRE);
}

TEST(Uart, ReceivesInOrderAndRbrRepeatsTheLastByte)
{
    ScriptLine line;
    Uart u(line);
    program(u, 12, 0x03);
    line.rx = {0x00, 0xFF};
    EXPECT_EQ(u.read(UART_LSR) & LSR_DR, LSR_DR);
    EXPECT_EQ(u.read(UART_RBR), 0x00);
    EXPECT_EQ(u.read(UART_RBR), 0xFF);
    EXPECT_EQ(u.read(UART_LSR) & LSR_DR, 0);
    // rx is empty by now, so the UART must answer from its own copy of the last byte and leave
    // read_byte() alone.
    EXPECT_EQ(u.read(UART_RBR), 0xFF);
}

TEST(Uart, ThreFollowsTheLine)
{
    ScriptLine line;
    Uart u(line);
    program(u, 12, 0x03);
    line.ready = false;
    EXPECT_EQ(u.read(UART_LSR) & (LSR_THRE | LSR_TEMT), 0);
    line.ready = true;
    EXPECT_EQ(u.read(UART_LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE | LSR_TEMT);
    u.write(UART_THR, 0x09);
    EXPECT_EQ(line.tx, std::vector<uint8_t>{0x09});
}

TEST(Uart, MsrDeltaBitsAreSetByChangesAndClearedByTheRead)
{
    ScriptLine line;
    Uart u(line);
    EXPECT_EQ(u.read(UART_MSR), 0x00);
    // The order is CTS, DSR, RI, DCD. RI rising sets no delta bit, which is why TERI is missing
    // from the first result.
    line.lines = {true, true, true, true};
    EXPECT_EQ(u.read(UART_MSR), MSR_CTS | MSR_DSR | MSR_RI | MSR_DCD | MSR_DCTS | MSR_DDSR | MSR_DDCD);
    EXPECT_EQ(u.read(UART_MSR), MSR_CTS | MSR_DSR | MSR_RI | MSR_DCD);
    line.lines = {true, false, false, true};  // DSR drops, RI ends: trailing edge
    EXPECT_EQ(u.read(UART_MSR), MSR_CTS | MSR_DCD | MSR_DDSR | MSR_TERI);
    EXPECT_EQ(u.read(UART_MSR), MSR_CTS | MSR_DCD);
    line.lines = {true, false, true, true};  // RI rises: no TERI
    EXPECT_EQ(u.read(UART_MSR), MSR_CTS | MSR_DCD | MSR_RI);
}

// A remote server reports changes that happened between two samples: the
// levels are back where they were, the delta bits still tell.
TEST(Uart, ChangesTheLineSawItselfSetDeltaBitsWhateverTheLevels)
{
    ScriptLine line;
    Uart u(line);
    line.lines = {true, false, false, false};
    // Uses up the delta from CTS rising, so the bits seen next can come only from the change
    // flags.
    u.read(UART_MSR);
    // The last four values are the line's own change flags; the four levels before them are the
    // same as in the previous sample.
    line.lines = {true, false, false, false, true, true, true, true};
    EXPECT_EQ(u.read(UART_MSR), MSR_CTS | MSR_DCTS | MSR_DDSR | MSR_DDCD | MSR_TERI);
    // ScriptLine returns the same lines on every call, so the flags must be dropped here or the
    // next read would report the changes again.
    line.lines = {true, false, false, false};
    EXPECT_EQ(u.read(UART_MSR), MSR_CTS);
}

TEST(Uart, McrDrivesTheLineAndReadsBackFiveBits)
{
    ScriptLine line;
    Uart u(line);
    // Indexed by the MCR value: bit 0 is DTR and bit 1 is RTS, so 1 gives {true, false} and 2
    // gives {false, true}.
    const std::pair<bool, bool> want[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (uint8_t i = 0; i < 4; i++) {
        u.write(UART_MCR, i);
        EXPECT_EQ(line.controls.back(), want[i]);
    }
    u.write(UART_MCR, 0xFF);
    EXPECT_EQ(u.read(UART_MCR), 0x1F);
}

TEST(Uart, LoopbackModeTiesOutputsToInputsInsideTheChip)
{
    ScriptLine line;
    line.lines = {true, true, true, true};  // what the cable shows is ignored
    Uart u(line);
    program(u, 12, 0x03);
    u.write(UART_MCR, MCR_LOOP | MCR_RTS | MCR_OUT2);
    EXPECT_EQ(line.controls.back(), std::make_pair(false, false));  // outputs cut off
    // In loopback RTS feeds CTS and OUT2 feeds DCD. The mask leaves out the delta bits, and the
    // read clears them, so the next read can be compared whole.
    EXPECT_EQ(u.read(UART_MSR) & 0xF0, MSR_CTS | MSR_DCD);
    u.write(UART_MCR, MCR_LOOP | MCR_DTR | MCR_OUT1);
    // DTR now feeds DSR and OUT1 feeds RI, while CTS and DCD fall. Three deltas result, and no
    // TERI because RI rose.
    EXPECT_EQ(u.read(UART_MSR), MSR_DSR | MSR_RI | MSR_DCTS | MSR_DDSR | MSR_DDCD);
    u.write(UART_THR, 0x42);
    EXPECT_TRUE(line.tx.empty());
    EXPECT_EQ(u.read(UART_LSR) & LSR_DR, LSR_DR);
    EXPECT_EQ(u.read(UART_RBR), 0x42);
    u.write(UART_MCR, MCR_DTR);
    EXPECT_EQ(line.controls.back(), std::make_pair(true, false));
}

TEST(Uart, ScratchAndInterruptIdentification)
{
    ScriptLine line;
    Uart u(line);
    u.write(UART_SCR, 0xA5);
    EXPECT_EQ(u.read(UART_SCR), 0xA5);
    EXPECT_EQ(u.read(UART_IIR), IIR_NO_INT);
    program(u, 12, 0x03);
    line.rx = {1};
    // The divisor is set and a byte is waiting before the interrupt is enabled, so the receive
    // condition already holds when the IIR is read.
    u.write(UART_IER, IER_RDI);
    EXPECT_EQ(u.read(UART_IIR), IIR_RDI);
}

TEST(UartBus, PortsOutsideTheUartReadFFAndIgnoreWrites)
{
    UartBus bus(std::make_unique<LoopLine>());
    bus.write(0x3FF, 0x11);
    // 0x3FF is the scratch register, the last of the eight ports from 0x3F8; 0x3F7 and 0x400 below
    // test both edges of that range.
    EXPECT_EQ(bus.read(0x3FF), 0x11);
    for (uint16_t port : {0x000, 0x2F8, 0x3F7, 0x400, 0xFFFF}) {
        bus.write(port, 0x00);
        EXPECT_EQ(bus.read(port), 0xFF) << port;
    }
}

// getbyte's loop: a key test, then a status read. A key that comes while
// the status read waits must end the loop at the next pass, not after a
// second wait (which nothing may ever end).
int idle_waits = 0;
// At namespace scope because the idle callback captures nothing.
bool key_pressed = false;

TEST(UartBus, AKeyThatEndsTheIdleWaitIsSeenBeforeTheNextWait)
{
    UartBus bus(std::make_unique<LoopLine>(), [] {
        idle_waits++;
        key_pressed = true;  // the key came during the wait
    });
    program(bus.uart(), 12, 0x03);
    for (;;) {
        // Sampled before the status read, so a key set during the wait is noticed one pass late.
        // Pass one sees no key and waits once; pass two sees the key, but its status read still
        // comes first and must return without waiting. If the callback never ran, the loop would
        // not end.
        bool key = key_pressed;
        uint8_t lsr = bus.read(0x3FD);
        if ((lsr & LSR_DR) || key)
            break;
    }
    EXPECT_EQ(idle_waits, 1);
}

TEST(LoopLine, WiresDtrToDsrAndDcdRtsToCtsTxToRx)
{
    UartBus bus(std::make_unique<LoopLine>());
    program(bus.uart(), 12, 0x03);
    const uint8_t want[] = {0x00, MSR_DSR | MSR_DCD, MSR_CTS, MSR_DSR | MSR_DCD | MSR_CTS};
    for (uint8_t i = 0; i < 4; i++) {
        // 0x3FC is the MCR and 0x3FE the MSR, so i = 1 raises DTR alone and must show DSR and DCD.
        bus.write(0x3FC, i);
        EXPECT_EQ(bus.read(0x3FE) & 0xF0, want[i]) << int(i);
    }
    // All four bytes are written before any is read, so the loop has to queue them in order; 0x00
    // and 0xFF check that no value is treated as "no data".
    for (uint8_t b : {0x09, 0x68, 0x00, 0xFF})
        bus.write(0x3F8, b);
    for (uint8_t b : {0x09, 0x68, 0x00, 0xFF}) {
        EXPECT_EQ(bus.read(0x3FD) & LSR_DR, LSR_DR);
        EXPECT_EQ(bus.read(0x3F8), b);
    }
    EXPECT_EQ(bus.read(0x3FD) & LSR_DR, 0);
}

}
