#include "tty_settings.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cstring>
#include <sys/ioctl.h>

namespace host::tty {

static_assert(sizeof(termios2) <= sizeof(Settings::bytes));

namespace {

termios2 load(const Settings& s)
{
    termios2 t;
    std::memcpy(&t, s.bytes, sizeof t);
    return t;
}

void store(Settings& s, const termios2& t)
{
    std::memcpy(s.bytes, &t, sizeof t);
}

struct Speed {
    uint32_t bps;
    tcflag_t constant;
};

// The speeds with a constant of their own that 115200 / divisor can give.
constexpr Speed STANDARD[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},
    {200, B200},     {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
};

}  // namespace

int get(int fd, Settings& s)
{
    termios2 t;
    std::memset(&t, 0, sizeof t);
    if (ioctl(fd, TCGETS2, &t) != 0)
        return -1;
    std::memset(s.bytes, 0, sizeof s.bytes);
    store(s, t);
    return 0;
}

int set(int fd, const Settings& s)
{
    termios2 t = load(s);
    return ioctl(fd, TCSETS2, &t);
}

int flush_input(int fd)
{
    return ioctl(fd, TCFLSH, TCIFLUSH);
}

void make_raw(Settings& s)
{
    termios2 t = load(s);
    t.c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR |
                             ICRNL | IUCLC | IXON | IXANY | IXOFF | IMAXBEL);
    t.c_oflag &= ~(tcflag_t)OPOST;
    t.c_lflag &= ~(tcflag_t)(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(tcflag_t)CRTSCTS;
    t.c_cflag |= CLOCAL | CREAD;
    // VMIN 1, not 0: with VMIN and VTIME both 0 a read that finds nothing
    // returns 0 even on a non-blocking descriptor, the same as a hang-up.
    // With VMIN 1 it fails with EAGAIN instead.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    store(s, t);
}

void set_format(Settings& s, const LineFormat& f)
{
    termios2 t = load(s);
    static const tcflag_t SIZES[] = {CS5, CS6, CS7, CS8};
    t.c_cflag &= ~(tcflag_t)(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    t.c_cflag |= SIZES[(f.data_bits - 5) & 3];
    switch (f.parity) {
    case 'O': t.c_cflag |= PARENB | PARODD; break;
    case 'E': t.c_cflag |= PARENB; break;
    case 'M': t.c_cflag |= PARENB | CMSPAR | PARODD; break;  // stick parity 1
    case 'S': t.c_cflag |= PARENB | CMSPAR; break;           // stick parity 0
    default: break;
    }
    if (f.stop_bits == 2)
        t.c_cflag |= CSTOPB;
    if (f.bps != 0) {
        tcflag_t constant = BOTHER;
        for (const Speed& sp : STANDARD)
            if (sp.bps == f.bps)
                constant = sp.constant;
        // The input speed field left 0 means "same as the output speed".
        t.c_cflag &= ~(tcflag_t)(CBAUD | (CBAUD << IBSHIFT));
        t.c_cflag |= constant;
        t.c_ispeed = t.c_ospeed = f.bps;
    }
    store(s, t);
}

}
