/*
 * Turns a HOST:PORT text into a connected socket. parse_endpoint checks and splits the text;
 * tcp_connect then sets one deadline that the name lookup and every connection attempt share, so
 * time spent on one step is lost to the next. The addresses found are tried in order until one
 * connects, and a failure leaves its cause in the error string.
 */
#include "tcp_connect.h"

#include "clock.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace host {

namespace {

bool all_digits(const std::string& s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// getaddrinfo has no timeout of its own: the asynchronous form runs the
// lookup aside while this waits for it, bounded. A lookup still running at
// the deadline keeps its request block (it may still write to it): that one
// is left allocated, once, on the way to the error exit.
struct Lookup {
    std::string host, port;
    addrinfo hints{};
    gaicb request{};
};

addrinfo* lookup(const Endpoint& ep, long deadline, const std::string& bound, std::string& error)
{
    // On the heap because the lookup may outlive this call; the request points into the strings
    // and hints kept here.
    auto* l = new Lookup{ep.host, ep.port};
    l->hints.ai_family = AF_UNSPEC;
    l->hints.ai_socktype = SOCK_STREAM;
    l->hints.ai_flags = AI_NUMERICSERV;
    l->request.ar_name = l->host.c_str();
    l->request.ar_service = l->port.c_str();
    l->request.ar_request = &l->hints;
    gaicb* list[] = {&l->request};
    int r = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
    if (r != 0) {
        delete l;
        error = "name lookup of " + ep.host + " failed: " + gai_strerror(r);
        return nullptr;
    }
    for (;;) {
        // Worked out anew on each pass, so that signals cutting the wait short cannot stretch it
        // past the deadline.
        long left = deadline - monotonic_ms();
        if (left <= 0)
            break;
        // 1500 ms left becomes 1 s and 500,000,000 ns.
        timespec ts{left / 1000, (left % 1000) * 1'000'000L};
        const gaicb* wait_list[] = {&l->request};
        r = gai_suspend(wait_list, 1, &ts);
        if (r != EAI_INTR)
            break;
    }
    r = gai_error(&l->request);
    // Only a confirmed cancel means the block is no longer in use and may be freed below.
    if (r == EAI_INPROGRESS && gai_cancel(&l->request) != EAI_CANCELED) {
        error = "no answer from the name lookup of " + ep.host + " within " + bound;
        return nullptr;  // l stays: the lookup may still write to it
    }
    // Taken out first, as the request goes away with the block; the address list is a separate
    // allocation that the caller frees.
    addrinfo* result = l->request.ar_result;
    delete l;
    // After a successful cancel r still holds EAI_INPROGRESS, since it was read before.
    if (r == EAI_INPROGRESS || r == EAI_CANCELED) {
        error = "no answer from the name lookup of " + ep.host + " within " + bound;
        return nullptr;
    }
    if (r != 0) {
        if (result)
            freeaddrinfo(result);
        if (r == EAI_NONAME || r == EAI_NODATA)
            error = "unknown host " + ep.host;
        else
            error = "name lookup of " + ep.host + " failed: " + gai_strerror(r);
        return nullptr;
    }
    return result;
}

// One address: a non-blocking connect, waited for until the deadline.
int connect_one(const addrinfo* ai, long deadline, const std::string& bound, std::string& error)
{
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    int r = connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (r < 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        for (;;) {
            long left = deadline - monotonic_ms();
            if (left <= 0) {
                close(fd);
                error = "no answer within " + bound;
                return -1;
            }
            r = poll(&p, 1, (int)left);
            if (r > 0 || (r < 0 && errno != EINTR))
                break;
        }
        // A writable socket means only that the attempt has ended; SO_ERROR tells whether it
        // succeeded. The result goes back into r and errno, so that late and immediate failures
        // share the branch below.
        int err = 0;
        socklen_t len = sizeof err;
        if (r < 0)
            err = errno;
        else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
            err = errno;
        r = err ? -1 : 0;
        errno = err;
    }
    if (r < 0) {
        // Read before close, which may change errno.
        error = std::strerror(errno);
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

bool parse_endpoint(const std::string& text, Endpoint& out)
{
    std::string host, port;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        // In "[::1]:2217" the bracket closes at 4, so the host is the 3 characters from 1 and the
        // port starts at 6.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        size_t colon = text.rfind(':');
        if (colon == std::string::npos)
            return false;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string::npos)
            return false;  // an IPv6 address needs its brackets
    }
    // At most five digits also keeps stol from throwing on a number out of range.
    if (host.empty() || !all_digits(port) || port.size() > 5)
        return false;
    for (unsigned char c : host)
        if (c <= ' ' || c >= 0x7F || c == '/' || c == '[' || c == ']')
            return false;  // no name or address holds these; errors quote the host as it is
    long n = std::stol(port);
    if (n < 1 || n > 65535)
        return false;
    out.host = host;
    // Written back from the number, which drops leading zeros: "00023" becomes "23".
    out.port = std::to_string(n);
    return true;
}

int tcp_connect(const Endpoint& endpoint, int timeout_ms, std::string& error)
{
    long deadline = monotonic_ms() + timeout_ms;
    std::string bound = std::to_string(timeout_ms) + " ms";
    addrinfo* list = lookup(endpoint, deadline, bound, error);
    if (!list)
        return -1;
    int fd = -1;
    for (const addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next) {
        fd = connect_one(ai, deadline, bound, error);
        // With the time used up, later addresses are skipped and the error of this attempt stands.
        if (fd < 0 && monotonic_ms() >= deadline)
            break;
    }
    freeaddrinfo(list);
    if (fd < 0)
        error = "cannot connect: " + error;
    return fd;
}

}
