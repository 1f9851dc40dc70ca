// Wirings of COM1 on this machine: the loopback plug and host devices.

#include "device_line.h"
#include "fatal.h"
#include "loop_line.h"
#include "session.h"
#include "uart_bus.h"
#include "wiring.h"

namespace host {

std::unique_ptr<PortBus> open_loop(const std::string&)
{
    notice("COM1 is simulated: built-in loopback plug (see LINETEST_COM1)");
    return std::make_unique<UartBus>(std::make_unique<LoopLine>(), idle_wait);
}

std::unique_ptr<PortBus> open_device(const std::string& value)
{
    return std::make_unique<UartBus>(DeviceLine::open(value), idle_wait);
}

}
