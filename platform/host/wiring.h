// COM1's wiring on the host, read from LINETEST_COM1 like an emulator's
// serial setting: it picks what stands behind port_read/port_write.
#ifndef HOST_WIRING_H
#define HOST_WIRING_H

#include <memory>
#include <span>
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

// One form of LINETEST_COM1 and what opens it.
struct Wiring {
    const char* prefix;  // the value starts with it
    bool exact;          // the value is the prefix and nothing more
    std::unique_ptr<PortBus> (*open)(const std::string& value);
    // How the list of known wirings shows it: nullptr for the prefix, ""
    // for a row that only widens the one before it.
    const char* label = nullptr;
};

// The wirings this build knows: the build links one table
// (wirings_all.cpp for the program, wirings_local.cpp for the guest's).
std::span<const Wiring> wirings();

// The openers the tables name.
std::unique_ptr<PortBus> open_loop(const std::string& value);     // loop://
std::unique_ptr<PortBus> open_device(const std::string& value);   // a device path
std::unique_ptr<PortBus> open_rfc2217(const std::string& value);  // rfc2217://HOST:PORT
std::unique_ptr<PortBus> open_socket(const std::string& value);   // socket://HOST:PORT

}

#endif
