// Direct port I/O on x86 Linux.

#include "io_bus.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <sys/io.h>

#include "fatal.h"

namespace host {

namespace {

constexpr uint16_t COM1_BASE = 0x3F8;  // the first serial port of a PC
constexpr unsigned COM1_PORTS = 8;     // its UART's eight registers
constexpr uint16_t MCR = COM1_BASE + 4;
constexpr uint8_t MCR_DTR = 0x01;      // modem control: data terminal ready
constexpr uint8_t MCR_RTS = 0x02;      // modem control: request to send

bool on_com1(uint16_t port)
{
    return port >= COM1_BASE && port < COM1_BASE + COM1_PORTS;
}

uint8_t in_byte(uint16_t port)
{
    uint8_t value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
    return value;
}

void out_byte(uint16_t port, uint8_t value)
{
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}

// The real UART. There is no descriptor to wait on, so the polling loops
// spin as they do on the PC: no idle wait (the event hooks keep their
// defaults: no descriptors, no timeout).
class IoBus final : public PortBus {
public:
    // Every access is one instruction, done now. A port outside the UART
    // was never granted (the instruction would fault), so it reads 0xFF and
    // ignores writes, like an empty bus.
    uint8_t read(uint16_t port) override
    {
        return on_com1(port) ? in_byte(port) : 0xFF;
    }

    void write(uint16_t port, uint8_t value) override
    {
        if (!on_com1(port))
            return;
        if (port == MCR)
            mcr_ = value;
        out_byte(port, value);
    }

    // Drops DTR and RTS if the program left either on; after its own final
    // write of 0 there is nothing to do, so a whole run makes no access
    // beyond the program's. Registers the program never wrote stay as the
    // machine had them. One out instruction: async-signal-safe.
    void shutdown() noexcept override
    {
        int mcr = mcr_;
        if (mcr < 0 || (mcr & (MCR_DTR | MCR_RTS)) == 0)
            return;
        mcr_ = mcr & ~(MCR_DTR | MCR_RTS);
        out_byte(MCR, (uint8_t)mcr_);
    }

private:
    volatile std::sig_atomic_t mcr_ = -1;  // the last value written to MCR, -1 before any
};

}  // namespace

std::unique_ptr<PortBus> open_io(const std::string&)
{
    if (ioperm(COM1_BASE, COM1_PORTS, 1) != 0) {
        int err = errno;
        std::string cause = std::strerror(err);
        if (err == EPERM)
            fatal(EXIT_SETUP, "io://: no right to the ports 0x3F8-0x3FF (ioperm: " + cause +
                                  "): needs root or CAP_SYS_RAWIO, and a kernel not locked down");
        if (err == ENOSYS)
            fatal(EXIT_SETUP, "io://: this kernel has no ioperm (ioperm: " + cause + ")");
        fatal(EXIT_SETUP, "io://: cannot get the ports 0x3F8-0x3FF (ioperm: " + cause + ")");
    }
    return std::make_unique<IoBus>();
}

}
