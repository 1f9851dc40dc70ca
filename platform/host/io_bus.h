// COM1 by direct port I/O (LINETEST_COM1=io://): port_read and port_write
// become real in/out instructions on the eight ports of the UART at 0x3F8,
// as on the PC the program was written for. x86 Linux only; other builds
// carry a stub that refuses the wiring.
#ifndef HOST_IO_BUS_H
#define HOST_IO_BUS_H

#include <memory>
#include <string>

#include "bus.h"

namespace host {

// Takes the right to the ports 0x3F8..0x3FF and nothing wider. Without it
// (not root, no CAP_SYS_RAWIO, a locked-down kernel) or on a build for
// another processor, ends the run through fatal(EXIT_SETUP, ...).
std::unique_ptr<PortBus> open_io(const std::string& value);

}

#endif
