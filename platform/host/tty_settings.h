// A host serial device's settings as the kernel holds them (struct termios2),
// so that any speed can be set exactly, not only the ones with a B constant.
// The kernel's termios header and the C library's cannot meet in one file:
// the settings are opaque here and only tty_settings.cpp sees inside.
#ifndef HOST_TTY_SETTINGS_H
#define HOST_TTY_SETTINGS_H

#include <cstdint>

#include "line.h"

namespace host::tty {

struct Settings {
    alignas(8) unsigned char bytes[64];
};

// One ioctl each (TCGETS2, TCSETS2, TCFLSH): 0, or -1 with errno set.
// set() applies at once and is async-signal-safe.
int get(int fd, Settings& s);
int set(int fd, const Settings& s);
int flush_input(int fd);

// Raw mode: no echo, not canonical, no signals, no translation of bytes in
// either direction, no flow control, CLOCAL and CREAD. The speed and the
// character format are left as they are.
void make_raw(Settings& s);

// Data bits, parity and stop bits from the format; the speed too unless it
// is 0. A speed with a standard constant uses it, any other is set exactly.
void set_format(Settings& s, const LineFormat& f);

}

#endif
