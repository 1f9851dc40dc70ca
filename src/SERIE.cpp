// SERIE: port set-up and byte transfer on an 8250-family UART, by polling.
// Every register access goes through port_read/port_write at com_adr plus
// the register offset, read afresh each time.

#include "SERIE.h"
#include "port.h"
#include "console.h"

int16_t com_adr;
int16_t com_speed;

// Register offsets from the base address.
static const int16_t RBR_THR = 0;  // receive buffer / transmit holding (DLAB 0); DLL (DLAB 1)
static const int16_t IER_DLM = 1;  // interrupt enable (DLAB 0); DLM (DLAB 1)
static const int16_t LCR = 3;      // line control
static const int16_t LSR = 5;      // line status

static const uint8_t LSR_DR = 0x01;    // a received byte is ready
static const uint8_t LSR_THRE = 0x20;  // the transmit holding register is empty

static const uint8_t LCR_8N1_DLAB = 0x83;  // divisor latch reachable, 8 data bits, no parity, 1 stop bit
static const uint8_t LCR_8N1 = 0x03;       // data registers reachable, 8N1

static uint16_t reg(int16_t offset)
{
    return (uint16_t)(com_adr + offset);
}

void setcom(int16_t pcom_adr, int16_t speed)
{
    com_adr = pcom_adr;
    com_speed = speed;

    // 115200 is the bit rate at divisor 1, truncated toward zero for rates
    // that do not divide it. The quotient can exceed 32767 (speed 2 gives
    // 57600), so the bytes are taken with masks and an unsigned shift, never
    // from the sign of the 16-bit value. A speed below 1 names no rate: the
    // divisor is 0, which clocks nothing (and no division by zero). Speed 1
    // is below the slowest rate the latch can hold: it gets the largest
    // divisor.
    int32_t quotient = speed > 0 ? (int32_t)115200 / (int32_t)speed : 0;
    if (quotient > 0xFFFF)
        quotient = 0xFFFF;
    int16_t n_div = (int16_t)quotient;
    int16_t div_low = (int16_t)(n_div & 0xFF);
    int16_t div_high = (int16_t)((uint16_t)(n_div & 0xFF00) >> 8);

    port_write(reg(IER_DLM), 0x00);          // every UART interrupt off
    port_write(reg(LCR), LCR_8N1_DLAB);
    port_write(reg(IER_DLM), (uint8_t)div_high);
    port_write(reg(RBR_THR), (uint8_t)div_low);
    port_write(reg(LCR), LCR_8N1);
}

void sendbyte(uint8_t c)
{
    while ((port_read(reg(LSR)) & LSR_THRE) == 0) {
    }
    port_write(reg(RBR_THR), c);
}

int16_t getbyte()
{
    int16_t key;
    for (;;) {
        key = kbhit();
        if (port_read(reg(LSR)) & LSR_DR)
            break;
        if (key != 0)
            break;
    }
    // A waiting key wins; it stays in the keyboard buffer, and a byte that
    // has arrived stays unread in the UART.
    if (key != 0)
        return -1;
    return (int16_t)(uint16_t)port_read(reg(RBR_THR));
}

int16_t rxd_full()
{
    return (port_read(reg(LSR)) & LSR_DR) ? 1 : 0;
}

uint8_t rxd_read()
{
    return port_read(reg(RBR_THR));
}
