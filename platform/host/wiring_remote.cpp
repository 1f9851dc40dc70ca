// Wirings of COM1 over the network: RFC 2217 and raw TCP.

#include <cstring>

#include "fatal.h"
#include "rfc2217_line.h"
#include "session.h"
#include "socket_line.h"
#include "tcp_connect.h"
#include "uart_bus.h"
#include "wiring.h"

namespace host {

namespace {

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

}  // namespace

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

}
