// The host program's one run: COM1's wiring and the console, set up at the
// first platform call (before anything reaches the screen), and cleaned up
// on every way out: normal end, fatal error, SIGINT, SIGTERM, SIGHUP.
#ifndef HOST_SESSION_H
#define HOST_SESSION_H

#include "bus.h"
#include "terminal.h"

namespace host {

PortBus& com1();
Terminal& terminal();

// The wait of a polling pass that found nothing new: blocks until the
// console or the line has something, or a source's timeout comes.
void idle_wait();

// Writes out the notices held back during the set-up (called once the
// screen has been cleared, and on the way out).
void release_notices();

// Drops DTR/RTS, gives the device and the terminal back. Idempotent and
// async-signal-safe.
void cleanup() noexcept;

}

#endif
