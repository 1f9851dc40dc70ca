// The x86 processor's one-byte in and out instructions, shared by every
// platform that reaches a real UART: the DOS program and io:// on Linux.
// The "Nd" constraint lets the compiler use the immediate form for a port
// below 0x100 and DX otherwise; asm volatile keeps every access, once, in
// program order.
#ifndef X86_IO_H
#define X86_IO_H

#include <stdint.h>

static inline uint8_t x86_inb(uint16_t port)
{
    uint8_t value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
    return value;
}

static inline void x86_outb(uint16_t port, uint8_t value)
{
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}

#endif
