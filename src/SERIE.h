// SERIE: the serial line module. Owns the UART: which port is in use, its
// bit rate and character format, and single-byte transfer by polling.
#ifndef SERIE_H
#define SERIE_H

#include <stdint.h>

extern int16_t com_adr;    // I/O base address of the UART in use
extern int16_t com_speed;  // bit rate last given to setcom (kept, never read)

void setcom(int16_t pcom_adr, int16_t speed);
void sendbyte(uint8_t c);
int16_t getbyte();         // received byte 0..255, or -1 when a key is waiting
int16_t rxd_full();        // 1 when a received byte is ready, else 0
uint8_t rxd_read();        // the receive buffer register, read once

#endif
