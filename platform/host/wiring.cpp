#include "wiring.h"

#include <cstring>

#include "device_line.h"
#include "fatal.h"
#include "io_bus.h"
#include "loop_line.h"
#include "rfc2217_line.h"
#include "session.h"
#include "socket_line.h"
#include "tcp_connect.h"
#include "uart_bus.h"

namespace host {

namespace {

std::unique_ptr<PortBus> open_loop(const std::string&)
{
    notice("COM1 is simulated: built-in loopback plug (see LINETEST_COM1)");
    return std::make_unique<UartBus>(std::make_unique<LoopLine>(), idle_wait);
}

std::unique_ptr<PortBus> open_device(const std::string& value)
{
    return std::make_unique<UartBus>(DeviceLine::open(value), idle_wait);
}

// How long the server may take to answer on COM port control.
constexpr int NEGOTIATE_MS = 1000;

// The socket of SCHEME://HOST:PORT, connected, or the end of the run.
int connect_remote(const std::string& value, const char* scheme)
{
    Endpoint ep;
    if (!parse_endpoint(value.substr(std::strlen(scheme)), ep))
        fatal(EXIT_SETUP, "LINETEST_COM1=" + shown(value) + ": expected " + scheme +
                              "HOST:PORT (IPv6 as [ADDRESS]:PORT, a port from 1 to 65535)");
    std::string error;
    int fd = tcp_connect(ep, CONNECT_TIMEOUT_MS, error);
    if (fd < 0)
        fatal(EXIT_SETUP, value + ": " + error);
    return fd;
}

std::unique_ptr<PortBus> open_rfc2217(const std::string& value)
{
    auto line = std::make_unique<Rfc2217Line>(connect_remote(value, "rfc2217://"), value);
    line->negotiate(NEGOTIATE_MS);
    line->set_up_done();
    return std::make_unique<UartBus>(std::move(line), idle_wait);
}

std::unique_ptr<PortBus> open_socket(const std::string& value)
{
    auto line = std::make_unique<SocketLine>(connect_remote(value, "socket://"), value);
    notice("COM1 is " + value + ", a raw TCP stream: no line settings travel, "
           "and DSR, CTS, DCD and RI read low");
    line->set_up_done();
    return std::make_unique<UartBus>(std::move(line), idle_wait);
}

struct Wiring {
    const char* prefix;  // the value starts with it
    bool exact;          // the value is the prefix and nothing more
    std::unique_ptr<PortBus> (*open)(const std::string& value);
    // How the list of known wirings shows it: nullptr for the prefix, ""
    // for a row that only widens the one before it.
    const char* label = nullptr;
};

// The wirings this build knows, as LINETEST_COM1 names them.
const Wiring WIRINGS[] = {
    {"loop://", true, open_loop},
    {"io://", true, open_io},
    {"/", false, open_device, "a device path (/dev/ttyUSB0)"},
    {".", false, open_device, ""},  // ./ttyX, ../dev/ttyX
    {"rfc2217://", false, open_rfc2217},
    {"socket://", false, open_socket},
};

}  // namespace

std::string shown(const std::string& value)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7F) {
            s += "\\x";
            s += hex[c >> 4];
            s += hex[c & 15];
        } else {
            s += (char)c;
        }
    }
    return s;
}

std::unique_ptr<PortBus> open_com1(const char* value)
{
    std::string v = value ? value : "";
    if (v.empty())
        v = "loop://";
    for (const Wiring& w : WIRINGS) {
        size_t n = std::strlen(w.prefix);
        if (w.exact ? v == w.prefix : v.compare(0, n, w.prefix) == 0)
            return w.open(v);
    }
    std::string known;
    for (const Wiring& w : WIRINGS)
        if (!w.label || *w.label)
            known += (known.empty() ? "" : ", ") + std::string(w.label ? w.label : w.prefix);
    fatal(EXIT_SETUP, "LINETEST_COM1=" + shown(v) + ": unknown wiring (this build knows " +
                          known + ")");
}

}
