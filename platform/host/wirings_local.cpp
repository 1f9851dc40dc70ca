// The wirings of a build for a machine without name service (the static
// program of the emulator guest): COM1 on this machine only. Linking the
// network wirings statically would need glibc's shared name-service
// libraries at run time.

#include "io_bus.h"
#include "wiring.h"

namespace host {

namespace {
const Wiring WIRINGS[] = {
    {"loop://", true, open_loop},
    {"io://", true, open_io},
    {"/", false, open_device, "a device path (/dev/ttyUSB0)"},
    {".", false, open_device, ""},  // ./ttyX, ../dev/ttyX
};
}

std::span<const Wiring> wirings() { return WIRINGS; }

}
