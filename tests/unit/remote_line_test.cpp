// The remote lines (rfc2217://, socket://) over a socket pair whose other
// end the test scripts as the server, with the emulated UART on top where
// the program's view matters.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "fatal.h"
#include "rfc2217_line.h"
#include "socket_line.h"
#include "tcp_connect.h"
#include "telnet.h"
#include "uart.h"

// The program's fatal path ends the process; here it throws, so that a
// test can see the status and the message.
struct Fatal {
    int status;
    std::string message;
};

namespace {
std::vector<std::string> notices;
}

namespace host {
void fatal(int status, const std::string& message) { throw Fatal{status, message}; }
void notice(const std::string& message) { notices.push_back(message); }
}

namespace {

using namespace host;
using namespace host::telnet;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

const char* const NAME = "rfc2217://server:2217";

// The server's end of the pair.
struct Server {
    int fd = -1;

    void send(const Bytes& b) const { ASSERT_EQ(::write(fd, b.data(), b.size()), (ssize_t)b.size()); }

    // Everything that arrives until the client has been quiet for quiet_ms.
    Bytes take(int quiet_ms = 50) const
    {
        Bytes got;
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, quiet_ms) > 0) {
            uint8_t buf[4096];
            ssize_t r = read(fd, buf, sizeof buf);
            if (r <= 0)
                break;
            got.insert(got.end(), buf, buf + r);
        }
        return got;
    }
};

// A connected socket pair: the server keeps one end, the line gets the
// other, non-blocking, as the program's connect leaves it.
int line_end(Server& server)
{
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    server.fd = fds[1];
    return fds[0];
}

// The client's stream as a server reads it: data bytes apart, and each
// COM port command as its code and unescaped value.
struct Wire {
    Bytes data;
    std::vector<Bytes> commands;
    bool eof = false;
};

Wire parse(const Bytes& w)
{
    Wire out;
    for (size_t i = 0; i < w.size(); i++) {
        if (w[i] != IAC) {
            out.data.push_back(w[i]);
        } else if (w[i + 1] == IAC) {
            out.data.push_back(IAC);
            i++;
        } else if (w[i + 1] == SB) {
            Bytes cmd;
            for (i += 3; !(w[i] == IAC && w[i + 1] == SE); i++) {
                cmd.push_back(w[i]);
                if (w[i] == IAC)
                    i++;
            }
            out.commands.push_back(cmd);
            i++;
        } else {
            i += 2;  // a negotiation
        }
    }
    return out;
}

Bytes notify(uint8_t state) { return {IAC, SB, OPT_COM_PORT, 107, state, IAC, SE}; }

// SET-CONTROL values
Bytes control(uint8_t v) { return {CPC_SET_CONTROL, v}; }

void program(Uart& u, uint16_t divisor, uint8_t lcr)
{
    u.write(UART_LCR, LCR_DLAB | lcr);
    u.write(UART_DLM, (uint8_t)(divisor >> 8));
    u.write(UART_DLL, (uint8_t)divisor);
    u.write(UART_LCR, lcr);
}

long ms_since(Clock::time_point t0)
{
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

class Rfc2217 : public testing::Test {
protected:
    // A connected line whose server answered the opening offer with answer.
    void open(const Bytes& answer = {IAC, DO, OPT_BINARY, IAC, WILL, OPT_BINARY, IAC, DO, OPT_COM_PORT})
    {
        line = std::make_unique<Rfc2217Line>(line_end(server), NAME);
        server.send(answer);
        line->negotiate(1000);
        line->set_up_done();
        uart = std::make_unique<Uart>(*line);
    }
    void TearDown() override
    {
        uart.reset();
        line.reset();
        if (server.fd >= 0)
            close(server.fd);
        server.fd = -1;
        notices.clear();
    }

    Server server;
    std::unique_ptr<Rfc2217Line> line;
    std::unique_ptr<Uart> uart;
};

// The commands that follow the agreement: every modem line notified, no
// flow control (an 8250 has none).
const std::vector<Bytes> SETUP = {{CPC_SET_MODEMSTATE_MASK, 0xFF}, control(CONTROL_NO_FLOW)};

TEST_F(Rfc2217, OffersTheOptionsThenSendsTheFormatTheUartIsProgrammedWith)
{
    struct Case {
        const char* what;
        uint16_t divisor;
        uint8_t lcr;
        std::vector<Bytes> commands;  // after SETUP
    };
    const Case cases[] = {
        {"9600 8N1", 12, 0x03,
         {{1, 0x00, 0x00, 0x25, 0x80}, {2, 8}, {3, PARITY_NONE}, {4, STOP_1}, control(CONTROL_BREAK_OFF)}},
        {"255 bit/s (FF in the value) 7E2", 451, 0x1E,
         {{1, 0, 0, 0, 0xFF}, {2, 7}, {3, PARITY_EVEN}, {4, STOP_2}, control(CONTROL_BREAK_OFF)}},
        {"115200 5O1.5", 1, 0x0C,
         {{1, 0x00, 0x01, 0xC2, 0x00}, {2, 5}, {3, PARITY_ODD}, {4, STOP_1_5}, control(CONTROL_BREAK_OFF)}},
        {"divisor 0: no speed (0 would ask for the current one), mark parity", 0, 0x2B,
         {{2, 8}, {3, PARITY_MARK}, {4, STOP_1}, control(CONTROL_BREAK_OFF)}},
        {"space parity, break held", 12, 0x7B,
         {{1, 0x00, 0x00, 0x25, 0x80}, {2, 8}, {3, PARITY_SPACE}, {4, STOP_1}, control(CONTROL_BREAK_ON)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        open();
        Bytes offer = server.take();
        EXPECT_EQ(offer, (Bytes{IAC, WILL, OPT_BINARY, IAC, DO, OPT_BINARY, IAC, WILL, OPT_SGA, IAC,
                                DO, OPT_SGA, IAC, WILL, OPT_COM_PORT, IAC, SB, OPT_COM_PORT, 11, IAC,
                                IAC, IAC, SE, IAC, SB, OPT_COM_PORT, 5, 1, IAC, SE}));
        program(*uart, c.divisor, c.lcr);
        Wire w = parse(server.take());
        EXPECT_EQ(w.commands, c.commands);
        EXPECT_TRUE(w.data.empty());
    }
}

TEST_F(Rfc2217, OnlyChangedSettingsGoOutAgain)
{
    open();
    program(*uart, 12, 0x03);
    server.take();
    program(*uart, 12, 0x03);
    EXPECT_TRUE(parse(server.take()).commands.empty());
    program(*uart, 12, 0x1B);  // even parity only
    EXPECT_EQ(parse(server.take()).commands, (std::vector<Bytes>{{3, PARITY_EVEN}}));
    program(*uart, 6, 0x1B);  // the speed only
    EXPECT_EQ(parse(server.take()).commands, (std::vector<Bytes>{{1, 0, 0, 0x4B, 0x00}}));
}

TEST_F(Rfc2217, McrWritesBecomeSetControlOnlyWhenTheLinesChange)
{
    open();
    server.take();
    for (uint8_t mcr : {0, 1, 2, 3, 3, 0x13, 0})
        uart->write(UART_MCR, mcr);
    // 0x13: loopback mode cuts the outputs off the line (inactive), so the
    // line sees 0 there, and nothing for the final 0.
    EXPECT_EQ(parse(server.take()).commands,
              (std::vector<Bytes>{control(CONTROL_DTR_OFF), control(CONTROL_RTS_OFF),
                                  control(CONTROL_DTR_ON), control(CONTROL_DTR_OFF),
                                  control(CONTROL_RTS_ON), control(CONTROL_DTR_ON),
                                  control(CONTROL_DTR_OFF), control(CONTROL_RTS_OFF)}));
}

TEST_F(Rfc2217, DataBothWaysWith00AndFF)
{
    open();
    program(*uart, 12, 0x03);
    server.take();
    for (uint8_t b : {0x09, 0x68, 0x00, 0xFF}) {
        ASSERT_TRUE(uart->read(UART_LSR) & LSR_THRE);
        uart->write(UART_THR, b);
    }
    Bytes wire = server.take();
    EXPECT_EQ(wire, (Bytes{0x09, 0x68, 0x00, IAC, IAC}));  // on the wire: FF doubled

    server.send({0x00, IAC, IAC, 0x12, IAC, NOP, 0x34});
    Bytes got;
    auto t0 = Clock::now();
    while (got.size() < 4 && ms_since(t0) < 2000)
        if (uart->read(UART_LSR) & LSR_DR)
            got.push_back(uart->read(UART_RBR));
    EXPECT_EQ(got, (Bytes{0x00, 0xFF, 0x12, 0x34}));
}

TEST_F(Rfc2217, NotificationsFeedTheMsrWithTheirDeltaBits)
{
    open();
    server.take();
    struct Step {
        uint8_t notified;
        uint8_t msr;
    };
    // Each step: what the server notifies, then what one MSR read shows.
    const Step steps[] = {
        {0x30, 0x30 | MSR_DCTS | MSR_DDSR},  // DSR and CTS came up
        {0x30, 0x30},                        // same again: no change
        {0x31, 0x30 | MSR_DCTS},             // CTS pulsed between two notifications
        {0x40, MSR_RI | MSR_DCTS | MSR_DDSR},
        {0x80, MSR_DCD | MSR_DDCD | MSR_TERI},
    };
    for (const Step& s : steps) {
        server.send(notify(s.notified));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(uart->read(UART_MSR), s.msr) << std::hex << (int)s.notified;
    }
    EXPECT_EQ(uart->read(UART_MSR), MSR_DCD);  // the read cleared the deltas
}

// A far end that, once it has seen trigger, sends each of the timeline's
// notifications after its delay (in ms, from the one before).
std::thread answer(const Server& server, Bytes trigger, std::vector<std::pair<int, uint8_t>> timeline)
{
    return std::thread([&server, trigger, timeline] {
        Bytes seen;
        auto t0 = Clock::now();
        while (ms_since(t0) < 2000 &&
               std::search(seen.begin(), seen.end(), trigger.begin(), trigger.end()) == seen.end()) {
            Bytes more = server.take(10);
            seen.insert(seen.end(), more.begin(), more.end());
        }
        for (auto [delay, state] : timeline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            server.send(notify(state));
        }
    });
}

Bytes set_control(uint8_t v) { return {IAC, SB, OPT_COM_PORT, CPC_SET_CONTROL, v, IAC, SE}; }

// After a DTR/RTS change the MSR read waits for the server's word, bounded.
TEST_F(Rfc2217, MsrReadAfterAControlChangeWaitsBoundedForANotification)
{
    open();
    server.take();
    uart->write(UART_MCR, 0);
    uart->read(UART_MSR);  // no notification: the bound passes
    server.take();

    // A loopback plug at the far end: DSR follows DTR 80 ms later.
    std::thread plug = answer(server, set_control(CONTROL_DTR_ON), {{80, 0x20}});
    auto t0 = Clock::now();
    uart->write(UART_MCR, MCR_DTR);
    uint8_t msr = uart->read(UART_MSR);
    long waited = ms_since(t0);
    plug.join();
    EXPECT_EQ(msr & (MSR_DSR | MSR_CTS), MSR_DSR);
    EXPECT_GE(waited, 60);
    EXPECT_LT(waited, Rfc2217Line::NOTIFY_WAIT_MS);

    // DTR off and RTS on at once, told back as two notifications, the
    // first with DSR down and CTS not yet up: the read shows the second.
    plug = answer(server, set_control(CONTROL_RTS_ON), {{40, 0x00}, {10, 0x10}});
    uart->write(UART_MCR, MCR_RTS);
    msr = uart->read(UART_MSR);
    plug.join();
    EXPECT_EQ(msr & (MSR_DSR | MSR_CTS), MSR_CTS);

    // A server that never notifies: the read shows the last known state
    // once the bound has passed, and the next read does not wait again.
    t0 = Clock::now();
    uart->write(UART_MCR, MCR_DTR | MCR_RTS);
    msr = uart->read(UART_MSR);
    waited = ms_since(t0);
    EXPECT_EQ(msr & (MSR_DSR | MSR_CTS), MSR_CTS);
    EXPECT_GE(waited, Rfc2217Line::NOTIFY_WAIT_MS - 20);
    EXPECT_LT(waited, Rfc2217Line::NOTIFY_WAIT_MS + 1000);
    t0 = Clock::now();
    uart->read(UART_MSR);
    uart->write(UART_MCR, MCR_DTR | MCR_RTS);  // no change: no wait
    uart->read(UART_MSR);
    EXPECT_LT(ms_since(t0), 100);
}

TEST_F(Rfc2217, AServerThatRefusesComPortControlGetsNoCommandsAndNoWaits)
{
    open({IAC, DONT, OPT_COM_PORT});
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("refuses COM port control"), std::string::npos);
    server.take();
    program(*uart, 12, 0x03);
    auto t0 = Clock::now();
    uart->write(UART_MCR, 3);
    EXPECT_EQ(uart->read(UART_MSR), 0);
    EXPECT_LT(ms_since(t0), 100);
    uart->write(UART_THR, 0x41);
    line->shutdown();
    Wire w = parse(server.take());
    EXPECT_TRUE(w.commands.empty());
    EXPECT_EQ(w.data, Bytes{0x41});
}

TEST_F(Rfc2217, ShutdownSendsWhatIsQueuedThenDropsDtrAndRts)
{
    open();
    program(*uart, 12, 0x03);
    uart->write(UART_MCR, 3);
    uart->write(UART_THR, 0x55);
    server.take();
    uart->write(UART_THR, 0x66);
    line->shutdown();
    line->shutdown();  // a second way out finds nothing to do
    Bytes rest = server.take();
    Wire w = parse(rest);
    EXPECT_EQ(w.data, Bytes{0x66});
    EXPECT_EQ(w.commands, (std::vector<Bytes>{control(CONTROL_DTR_OFF), control(CONTROL_RTS_OFF)}));
    uint8_t b;
    EXPECT_EQ(read(server.fd, &b, 1), 0);  // and the connection is closed
}

TEST_F(Rfc2217, LosingTheServerEndsTheRunNamingIt)
{
    struct Case {
        const char* what;
        Bytes last;     // what the server sends before it closes
        bool set_up;    // closes after the set-up (else during the negotiation)
        int status;
    };
    const Case cases[] = {
        {"in the middle of a subnegotiation", {IAC, SB, OPT_COM_PORT, 107}, true, EXIT_FAULT},
        {"after a data byte", {0x41}, true, EXIT_FAULT},
        {"during the negotiation", {IAC, DO, OPT_BINARY}, false, EXIT_SETUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Server s;
        Rfc2217Line l(line_end(s), NAME);
        if (c.set_up) {
            s.send({IAC, DO, OPT_COM_PORT});
            l.negotiate(1000);
            l.set_up_done();
        }
        s.send(c.last);
        close(s.fd);
        try {
            if (c.set_up) {
                Uart u(l);
                program(u, 12, 0x03);
                for (int i = 0; i < 1000; i++)
                    if (u.read(UART_LSR) & LSR_DR)
                        u.read(UART_RBR);
            } else {
                l.negotiate(1000);
            }
            ADD_FAILURE() << "no fatal error";
        } catch (const Fatal& f) {
            EXPECT_EQ(f.status, c.status);
            EXPECT_EQ(f.message, std::string(NAME) + ": the server closed the connection");
        }
    }
}

// A server that sends much more than the program reads: this end stops
// reading (bounded queues) and loses nothing.
TEST_F(Rfc2217, ABurstLargerThanTheQueuesArrivesWholeAndInOrder)
{
    open();
    program(*uart, 12, 0x03);
    server.take();
    Bytes burst;
    for (int i = 0; i < 5 * (int)TcpLine::RX_SIZE; i++)
        burst.push_back((uint8_t)(i * 7));
    Bytes wire;
    for (uint8_t b : burst) {
        wire.push_back(b);
        if (b == IAC)
            wire.push_back(IAC);
    }
    std::thread writer([&] { server.send(wire); });
    Bytes got;
    auto t0 = Clock::now();
    while (got.size() < burst.size() && ms_since(t0) < 5000)
        if (uart->read(UART_LSR) & LSR_DR)
            got.push_back(uart->read(UART_RBR));
    writer.join();
    EXPECT_EQ(got, burst);
}

// With its queues full the line reads nothing; a connection that failed
// meanwhile must still end the run, not leave poll() ready for ever.
TEST_F(Rfc2217, ServerGoneWhileTheQueuesAreFullEndsTheIdleWait)
{
    open();
    program(*uart, 12, 0x03);
    server.take();
    server.send(Bytes(3 * TcpLine::RX_SIZE, 0x41));
    ASSERT_TRUE(uart->read(UART_LSR) & LSR_DR);  // the receive queue fills
    close(server.fd);
    server.fd = -1;
    try {
        for (int i = 0; i < 10; i++) {
            pollfd p;
            ASSERT_EQ(line->poll_fds(&p, 1), 1);
            ASSERT_EQ(poll(&p, 1, 1000), 1);
            line->on_poll(&p, 1);
        }
        ADD_FAILURE() << "no fatal error";
    } catch (const Fatal& f) {
        EXPECT_EQ(f.status, EXIT_FAULT);
        EXPECT_EQ(f.message, std::string(NAME) + ": the server closed the connection");
    }
}

// Stands between the UART and a line and runs an action of the test once
// the UART has asked whether a byte is held, before it asks anything else:
// the far end sends in the middle of a status read.
class Interleaved final : public Line {
public:
    explicit Interleaved(Line& line) : line_(line) {}
    void after_next_byte_question(std::function<void()> action) { action_ = std::move(action); }

    void set_format(const LineFormat& f) override { line_.set_format(f); }
    void set_control(bool dtr, bool rts) override { line_.set_control(dtr, rts); }
    ModemLines modem_lines() override { return line_.modem_lines(); }
    bool can_send() override { return line_.can_send(); }
    void send(uint8_t byte) override { line_.send(byte); }
    bool byte_available() override
    {
        bool held = line_.byte_available();
        if (auto action = std::exchange(action_, nullptr))
            action();
        return held;
    }
    uint8_t read_byte() override { return line_.read_byte(); }
    int poll_fds(pollfd* fds, int max) override { return line_.poll_fds(fds, max); }
    void on_poll(const pollfd* fds, int n) override { line_.on_poll(fds, n); }
    int timeout_ms() override { return line_.timeout_ms(); }

private:
    Line& line_;
    std::function<void()> action_;
};

// A byte that comes while the status is read shows in that read, or else
// stays for the idle wait to wake on: the wait that follows a pass that
// found nothing new must not sleep through a byte already taken off the
// socket.
void byte_in_the_middle_of_a_status_read(Line& line, const Server& server)
{
    Interleaved between(line);
    Uart uart(between);
    program(uart, 12, 0x03);
    server.take();
    between.after_next_byte_question([&] { server.send({0x41}); });
    if (!(uart.read(UART_LSR) & LSR_DR)) {
        pollfd fds[4];
        int n = between.poll_fds(fds, 4);
        ASSERT_EQ(poll(fds, (nfds_t)n, 1000), 1) << "a byte is held that the idle wait would not wake for";
        between.on_poll(fds, n);
    }
    ASSERT_TRUE(uart.read(UART_LSR) & LSR_DR);
    EXPECT_EQ(uart.read(UART_RBR), 0x41);
}

TEST_F(Rfc2217, AByteArrivingDuringAStatusReadIsNotSleptThrough)
{
    open();
    byte_in_the_middle_of_a_status_read(*line, server);
}

TEST(SocketLine, AByteArrivingDuringAStatusReadIsNotSleptThrough)
{
    Server server;
    {
        SocketLine line(line_end(server), "socket://server:4000");
        line.set_up_done();
        byte_in_the_middle_of_a_status_read(line, server);
    }
    close(server.fd);
}

TEST(SocketLine, RawBytesNoSettingsAndLowControlLines)
{
    Server server;
    {
        SocketLine line(line_end(server), "socket://server:4000");
        line.set_up_done();
        Uart uart(line);
        program(uart, 12, 0x03);
        uart.write(UART_MCR, 3);
        EXPECT_EQ(uart.read(UART_MSR) & 0xF0, 0);
        uart.write(UART_THR, 0xFF);
        EXPECT_EQ(server.take(), Bytes{0xFF});  // nothing but the byte, as it is
        server.send({0xFF, 0x00});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(uart.read(UART_RBR), 0xFF);
        EXPECT_EQ(uart.read(UART_RBR), 0x00);
        close(server.fd);
        try {
            uart.read(UART_LSR);
            ADD_FAILURE() << "no fatal error";
        } catch (const Fatal& f) {
            EXPECT_EQ(f.status, EXIT_FAULT);
            EXPECT_EQ(f.message, "socket://server:4000: the server closed the connection");
        }
    }
}

TEST(Endpoint, HostAndPortForms)
{
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        const char* port;
    };
    const Case cases[] = {
        {"127.0.0.1:2217", true, "127.0.0.1", "2217"},
        {"localhost:1", true, "localhost", "1"},
        {"[::1]:65535", true, "::1", "65535"},
        {"host:02217", true, "host", "2217"},
        {"::1:2217", false, "", ""},  // IPv6 without brackets
        {"host", false, "", ""},
        {"host:", false, "", ""},
        {":2217", false, "", ""},
        {"host:0", false, "", ""},
        {"host:65536", false, "", ""},
        {"host:22x", false, "", ""},
        {"host:2217/", false, "", ""},
        {"[::1]2217", false, "", ""},
        {"ho st:2217", false, "", ""},
        {"h\x1b[2Jst:2217", false, "", ""},
    };
    for (const Case& c : cases) {
        Endpoint ep;
        EXPECT_EQ(parse_endpoint(c.text, ep), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ep.host, c.host);
            EXPECT_EQ(ep.port, c.port);
        }
    }
}

}
