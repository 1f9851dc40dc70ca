// The wirings of the linetest program, as LINETEST_COM1 names them.

#include "io_bus.h"
#include "wiring.h"

namespace host {

namespace {
const Wiring WIRINGS[] = {
    {"loop://", true, open_loop},
    {"io://", true, open_io},
    {"/", false, open_device, "a device path (/dev/ttyUSB0)"},
    {".", false, open_device, ""},  // ./ttyX, ../dev/ttyX
    {"rfc2217://", false, open_rfc2217},
    {"socket://", false, open_socket},
};
}

std::span<const Wiring> wirings() { return WIRINGS; }

}
