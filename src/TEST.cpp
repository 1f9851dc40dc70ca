// TEST: the line tester. Steps DTR/RTS through their four combinations,
// showing DSR/CTS after each step, then sends the fixed request and shows
// the first four reply values.

#include "SERIE.h"
#include "port.h"
#include "console.h"

using con::printf;

static const uint16_t MCR_PORT = 0x3FC;  // modem control: bit 0 DTR, bit 1 RTS
static const uint16_t MSR_PORT = 0x3FE;  // modem status: bit 4 CTS, bit 5 DSR

int main()
{
    int16_t i;
    int16_t data;

    clrscr();
    setcom(0x3F8, 9600);

    for (i = 0; i <= 3; i++) {
        printf("MCR: (DTR en b0 et RTS en b1) %02X\n", i);
        port_write(MCR_PORT, (uint8_t)i);
        printf("DSR: %i\n", (int16_t)((port_read(MSR_PORT) & 0x20) >> 5));
        printf("CTS: %i\n", (int16_t)((port_read(MSR_PORT) & 0x10) >> 4));
        printf("\n");
        getch();
    }

    sendbyte(0x09);
    sendbyte(0x68);
    sendbyte(0x00);
    sendbyte(0x00);
    for (i = 0; i < 4; i++) {
        data = getbyte();
        printf("data: %02X\n", data);
    }

    port_write(MCR_PORT, 0x00);
    return 0;
}
