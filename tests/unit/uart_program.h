// Programs the emulated UART as a program does: the divisor latch opened,
// both divisor bytes, the latch closed with the character format.
#ifndef TESTS_UART_PROGRAM_H
#define TESTS_UART_PROGRAM_H

#include "uart.h"

inline void program(host::Uart& u, uint16_t divisor, uint8_t lcr)
{
    u.write(host::UART_LCR, host::LCR_DLAB | lcr);
    u.write(host::UART_DLM, (uint8_t)(divisor >> 8));
    u.write(host::UART_DLL, (uint8_t)divisor);
    u.write(host::UART_LCR, lcr);
}

#endif
