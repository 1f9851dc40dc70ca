// One-byte port access for the DOS program: the processor's own in and out
// instructions. The "Nd" constraint lets the compiler use the immediate
// form for a port below 0x100 and DX otherwise; asm volatile keeps every
// access, once, in program order.
#include "port.h"

uint8_t port_read(uint16_t port)
{
    uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

void port_write(uint16_t port, uint8_t value)
{
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}
