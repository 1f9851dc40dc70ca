// What stands behind port_read/port_write on the host: the wiring of COM1.
// An emulated UART over a line (uart_bus.h) or direct port I/O on a PC that
// has one. Chosen once, from LINETEST_COM1, by wiring.cpp.
#ifndef HOST_BUS_H
#define HOST_BUS_H

#include <cstdint>

#include "events.h"

namespace host {

class PortBus : public EventSource {
public:
    ~PortBus() override = default;

    virtual uint8_t read(uint16_t port) = 0;
    virtual void write(uint16_t port, uint8_t value) = 0;

    // Last act on every way out (normal end, fatal error, signal): drop DTR
    // and RTS where the line still allows it and give back what was taken
    // (device settings, locks). Idempotent and async-signal-safe: it may run
    // from a signal handler.
    virtual void shutdown() noexcept {}
};

}

#endif
