// Direct port I/O on a build for a processor without x86 I/O ports.

#include "io_bus.h"

#include "fatal.h"

#ifndef LINETEST_PROCESSOR
#define LINETEST_PROCESSOR "this processor"
#endif

namespace host {

std::unique_ptr<PortBus> open_io(const std::string&)
{
    fatal(EXIT_SETUP, "io://: direct port I/O needs an x86 PC; this build is for " LINETEST_PROCESSOR);
}

}
