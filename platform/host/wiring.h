// COM1's wiring on the host, read from LINETEST_COM1 like an emulator's
// serial setting: it picks what stands behind port_read/port_write.
#ifndef HOST_WIRING_H
#define HOST_WIRING_H

#include <memory>
#include <string>

#include "bus.h"

namespace host {

// Opens the wiring that value names (nullptr or "" for the default, the
// loopback plug). An unknown value, or one that cannot be set up, ends the
// run through fatal(EXIT_SETUP, ...) before anything reaches the screen.
std::unique_ptr<PortBus> open_com1(const char* value);

// The value as it may be shown: control bytes written as \xNN, so that a
// stray escape sequence in the environment cannot drive the terminal.
std::string shown(const std::string& value);

}

#endif
