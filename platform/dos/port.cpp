// One-byte port access for the DOS program: the processor's own in and out
// instructions, one per call.
#include "port.h"
#include "x86_io.h"

uint8_t port_read(uint16_t port)
{
    return x86_inb(port);
}

void port_write(uint16_t port, uint8_t value)
{
    x86_outb(port, value);
}
