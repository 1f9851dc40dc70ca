// Reaching a remote port: HOST:PORT as LINETEST_COM1 writes it, and a TCP
// connection with the name lookup and the connect bounded in time.
#ifndef HOST_TCP_CONNECT_H
#define HOST_TCP_CONNECT_H

#include <string>

namespace host {

struct Endpoint {
    std::string host;  // a name, an IPv4 address, or an IPv6 address without brackets
    std::string port;  // decimal, 1..65535
};

// Splits "HOST:PORT" or "[IPV6]:PORT". False when it is not that form.
bool parse_endpoint(const std::string& text, Endpoint& out);

// How long the name lookup and the connect may take together.
constexpr int CONNECT_TIMEOUT_MS = 5000;

// A connected, non-blocking TCP socket (Nagle off: the line's bytes and
// commands go out as they come), or -1 with the cause in error.
int tcp_connect(const Endpoint& endpoint, int timeout_ms, std::string& error);

}

#endif
