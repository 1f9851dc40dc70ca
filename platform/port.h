// One-byte access to the I/O port space. Each call is exactly one access,
// made when called, in program order: reads have effects in the UART.
#ifndef PORT_H
#define PORT_H

#include <stdint.h>

uint8_t port_read(uint16_t port);
void port_write(uint16_t port, uint8_t value);

#endif
