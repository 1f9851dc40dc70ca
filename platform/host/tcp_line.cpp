#include "tcp_line.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace host {

TcpLine::TcpLine(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

TcpLine::~TcpLine()
{
    if (!closed_.exchange(true))
        close(fd_);
}

// Sends what is queued but takes nothing in: a status read has asked
// byte_available already, and a byte read off the socket now would sit
// unseen while the idle wait sleeps on a socket with nothing left to read.
bool TcpLine::can_send()
{
    flush_owed();
    write_out();
    return flush_owed() && tx_.room() >= 2;
}

void TcpLine::send(uint8_t byte)
{
    uint8_t out[2];
    size_t n = encode_data(byte, out);
    queue(out, n);  // can_send made sure of the room
    write_out();
}

bool TcpLine::byte_available()
{
    if (rx_.empty())
        pump();
    return !rx_.empty();
}

uint8_t TcpLine::read_byte()
{
    uint8_t b = rx_.front();
    rx_.pop(1);
    return b;
}

int TcpLine::poll_fds(pollfd* fds, int max)
{
    if (closed_ || max < 1)
        return 0;
    short events = 0;
    if (rx_.room() > 0 && tx_.room() > 0)
        events |= POLLIN;
    if (!tx_.empty())
        events |= POLLOUT;
    // Even with no events asked for, poll() reports a connection that failed.
    fds[0] = {fd_, events, 0};
    return 1;
}

void TcpLine::on_poll(const pollfd* fds, int n)
{
    if (n != 1 || !fds[0].revents)
        return;
    pump();
    // A failed connection stays ready for poll(): with the queues full the
    // read above took nothing and saw nothing, and the wait would spin.
    if (fds[0].revents & (POLLERR | POLLHUP)) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
        lost(err ? std::strerror(err) : "the server closed the connection");
    }
}

void TcpLine::pump()
{
    if (closed_)
        return;
    read_in();
    flush_owed();
    write_out();
}

bool TcpLine::queue(const uint8_t* bytes, size_t n)
{
    return tx_.push(bytes, n);
}

void TcpLine::deliver(uint8_t byte)
{
    rx_.push(&byte, 1);
}

size_t TcpLine::encode_data(uint8_t byte, uint8_t out[2])
{
    out[0] = byte;
    return 1;
}

void TcpLine::received(const uint8_t* bytes, size_t n)
{
    for (size_t i = 0; i < n; i++)
        deliver(bytes[i]);
}

void TcpLine::read_in()
{
    uint8_t buf[1024];
    for (;;) {
        // What one read can produce must fit: a data byte and a reply byte
        // at most for every byte read.
        size_t room = rx_.room() < tx_.room() ? rx_.room() : tx_.room();
        if (room > sizeof buf)
            room = sizeof buf;
        if (room == 0)
            return;
        ssize_t r = recv(fd_, buf, room, MSG_DONTWAIT);
        if (r > 0) {
            received(buf, (size_t)r);
            if ((size_t)r < room)
                return;
        } else if (r == 0) {
            lost("the server closed the connection");
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return;
        } else if (errno != EINTR) {
            lost(std::strerror(errno));
        }
    }
}

void TcpLine::write_out()
{
    while (!tx_.empty() && !closed_) {
        size_t n;
        const uint8_t* p = tx_.run(n);
        writing_ = true;
        ssize_t r = ::send(fd_, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0)
            tx_.pop((size_t)r);
        writing_ = false;
        if (r >= 0)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        if (errno == EPIPE)
            lost("the server closed the connection");
        if (errno != EINTR)
            lost(std::strerror(errno));
    }
}

void TcpLine::lost(const std::string& cause)
{
    if (!closed_.exchange(true))
        close(fd_);
    fatal(lost_status_, name_ + ": " + cause);
}

// Only system calls that are async-signal-safe, and no allocation.
bool TcpLine::send_raw(const uint8_t* bytes, size_t n, long deadline_ms) noexcept
{
    while (n > 0) {
        ssize_t r = ::send(fd_, bytes, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            bytes += r;
            n -= (size_t)r;
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        long left = deadline_ms - monotonic_ms();
        if (left <= 0)
            return false;
        pollfd p{fd_, POLLOUT, 0};
        poll(&p, 1, (int)left);
    }
    return true;
}

// The signal path may come here at any point of the program. The queue is
// only sent on when no send() of the main path was under way (or its bytes
// could go twice); the last words only when what came before went out
// whole, so that they begin where a command may begin.
void TcpLine::shutdown() noexcept
{
    if (closed_.exchange(true))
        return;
    int saved_errno = errno;
    long deadline = monotonic_ms() + SHUTDOWN_MS;
    if (!writing_) {
        bool whole = true;
        while (whole && !tx_.empty()) {
            size_t n;
            const uint8_t* p = tx_.run(n);
            whole = send_raw(p, n, deadline);
            if (whole)
                tx_.pop(n);
        }
        size_t n;
        const uint8_t* words = last_words(n);
        if (whole && n > 0)
            send_raw(words, n, deadline);
    }
    // Closing with unread bytes would reset the connection, and a reset
    // may throw away what was just sent: end the sending side, take what
    // is there to take, then close.
    ::shutdown(fd_, SHUT_WR);
    uint8_t sink[512];
    for (int i = 0; i < 64 && recv(fd_, sink, sizeof sink, MSG_DONTWAIT) > 0; i++) {
    }
    close(fd_);
    errno = saved_errno;
}

}
