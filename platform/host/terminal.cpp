#include "terminal.h"

#include "clock.h"

#include <cerrno>
#include <unistd.h>

namespace host {

void Terminal::open()
{
    if (tcgetattr(in_, &saved_) != 0)
        return;  // not a terminal: bytes are read as they come
    termios t = saved_;
    // Keys one by one and unseen; ISIG stays so that Ctrl-C interrupts.
    t.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ECHONL | IEXTEN);
    // Enter gives CR and Ctrl-S/Ctrl-Q are keys, as on a PC.
    t.c_iflag &= ~(tcflag_t)(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP);
    // Ctrl-Z is a key too: a suspended run would hold the terminal raw.
    t.c_cc[VSUSP] = _POSIX_VDISABLE;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // TCSANOW, not TCSAFLUSH: keys typed ahead are keys.
    if (tcsetattr(in_, TCSANOW, &t) == 0)
        raw_ = true;
}

void Terminal::restore() noexcept
{
    if (raw_) {
        tcsetattr(in_, TCSANOW, &saved_);
        raw_ = false;
    }
}

void Terminal::clear_screen()
{
    if (isatty(out_))
        write("\x1b[H\x1b[2J", 7);
}

void Terminal::write(const char* text, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(out_, text, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                pollfd p = {out_, POLLOUT, 0};
                poll(&p, 1, -1);
                continue;
            }
            return;  // the screen is gone; the run goes on without it
        }
        text += w;
        n -= (size_t)w;
    }
}

void Terminal::read_input()
{
    uint8_t buf[256];
    ssize_t n = ::read(in_, buf, sizeof buf);
    if (n > 0) {
        // The bytes of one read belong to whole keys: what they leave
        // incomplete waits for more, or for the escape delay.
        decoder_.feed(buf, (size_t)n, codes_);
        last_input_ms_ = monotonic_ms();
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        eof_ = true;
        decoder_.flush(codes_);
    }
}

void Terminal::check_escape()
{
    if (decoder_.pending() && (monotonic_ms() - last_input_ms_) >= ESC_DELAY_MS)
        decoder_.flush(codes_);
}

bool Terminal::key_waiting()
{
    if (codes_.empty() && !eof_) {
        pollfd p = {in_, POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)))
            read_input();
        check_escape();
    }
    return !codes_.empty();
}

bool Terminal::take_key(uint8_t& code)
{
    if (!key_waiting())
        return false;
    code = codes_.front();
    codes_.pop_front();
    return true;
}

bool Terminal::input_ended() const
{
    return eof_ && codes_.empty();
}

int Terminal::poll_fds(pollfd* fds, int max)
{
    if (eof_ || max < 1)
        return 0;
    fds[0] = {in_, POLLIN, 0};
    return 1;
}

void Terminal::on_poll(const pollfd* fds, int n)
{
    if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
        read_input();
    check_escape();
}

int Terminal::timeout_ms()
{
    if (!decoder_.pending())
        return -1;
    long left = ESC_DELAY_MS - (monotonic_ms() - last_input_ms_);
    return left > 0 ? (int)left + 1 : 0;
}

}
