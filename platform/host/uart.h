// An 8250-family UART (the 16450 register set: no FIFO) as a register-level
// model over a Line. Offsets are from the base address; the bus that owns
// the model maps the eight ports at 0x3F8 onto it.
#ifndef HOST_UART_H
#define HOST_UART_H

#include <cstdint>
#include <deque>

#include "line.h"

namespace host {

// Register offsets.
enum : uint8_t {
    UART_RBR = 0,  // read, DLAB 0: receive buffer
    UART_THR = 0,  // write, DLAB 0: transmit holding
    UART_DLL = 0,  // DLAB 1: divisor latch, low byte
    UART_IER = 1,  // DLAB 0: interrupt enable
    UART_DLM = 1,  // DLAB 1: divisor latch, high byte
    UART_IIR = 2,  // read: interrupt identification
    UART_FCR = 2,  // write: FIFO control (no FIFO on this model: ignored)
    UART_LCR = 3,  // line control
    UART_MCR = 4,  // modem control
    UART_LSR = 5,  // line status
    UART_MSR = 6,  // modem status
    UART_SCR = 7,  // scratch
};

// Line control register.
enum : uint8_t {
    LCR_WLS = 0x03,   // word length: 5 + value data bits
    LCR_STB = 0x04,   // 2 stop bits (1.5 with 5 data bits)
    LCR_PEN = 0x08,   // parity enable
    LCR_EPS = 0x10,   // even parity select
    LCR_SPAR = 0x20,  // stick parity (mark or space)
    LCR_SBC = 0x40,   // set break
    LCR_DLAB = 0x80,  // divisor latch access
};

// Modem control register.
enum : uint8_t {
    MCR_DTR = 0x01,   // data terminal ready
    MCR_RTS = 0x02,   // request to send
    MCR_OUT1 = 0x04,  // user output 1 (RI in loopback)
    MCR_OUT2 = 0x08,  // user output 2 (gates the interrupt line on a PC; DCD in loopback)
    MCR_LOOP = 0x10,  // local loopback
    MCR_MASK = 0x1F,  // bits 5..7 read as 0
};

// Line status register.
enum : uint8_t {
    LSR_DR = 0x01,    // a received byte is ready
    LSR_OE = 0x02,    // overrun error
    LSR_PE = 0x04,    // parity error
    LSR_FE = 0x08,    // framing error
    LSR_BI = 0x10,    // break interrupt
    LSR_THRE = 0x20,  // the transmit holding register is empty
    LSR_TEMT = 0x40,  // holding and shift registers both empty
};

// Modem status register.
enum : uint8_t {
    MSR_DCTS = 0x01,  // CTS changed since the last MSR read
    MSR_DDSR = 0x02,  // DSR changed since the last MSR read
    MSR_TERI = 0x04,  // RI went from on to off since the last MSR read
    MSR_DDCD = 0x08,  // DCD changed since the last MSR read
    MSR_CTS = 0x10,   // clear to send
    MSR_DSR = 0x20,   // data set ready
    MSR_RI = 0x40,    // ring indicator
    MSR_DCD = 0x80,   // data carrier detect
};

// The delta bits for the input lines going from before to now (upper
// nibbles, MSR layout): CTS, DSR and DCD on any change, RI on its trailing
// edge only.
inline uint8_t msr_changes(uint8_t before, uint8_t now)
{
    uint8_t changed = before ^ now;
    return (uint8_t)(((changed & MSR_CTS) ? MSR_DCTS : 0) | ((changed & MSR_DSR) ? MSR_DDSR : 0) |
                     ((changed & MSR_DCD) ? MSR_DDCD : 0) |
                     ((before & MSR_RI) && !(now & MSR_RI) ? MSR_TERI : 0));
}

// Interrupt enable and identification.
enum : uint8_t {
    IER_RDI = 0x01,    // received data available
    IER_THRI = 0x02,   // transmit holding register empty
    IER_RLSI = 0x04,   // receiver line status
    IER_MSI = 0x08,    // modem status
    IIR_NO_INT = 0x01, // no interrupt pending
    IIR_MSI = 0x00,
    IIR_THRI = 0x02,
    IIR_RDI = 0x04,
    IIR_RLSI = 0x06,
};

class Uart {
public:
    explicit Uart(Line& line) : line_(line) {}

    uint8_t read(uint8_t offset);
    void write(uint8_t offset, uint8_t value);

    // The format the registers program now (what the line was last given
    // once the divisor latch was closed).
    LineFormat format() const;

private:
    uint8_t modem_status();
    uint8_t read_status_bits();
    bool byte_ready();
    void apply_format();
    void apply_control();

    Line& line_;
    uint16_t divisor_ = 0;     // latch content; 0 until programmed: nothing is clocked
    uint8_t ier_ = 0;
    uint8_t lcr_ = 0;
    uint8_t mcr_ = 0;
    uint8_t scr_ = 0;
    uint8_t rbr_ = 0;          // the last byte received: RBR reads it again when none is held
    uint8_t msr_lines_ = 0;    // upper nibble of the MSR at its last sample
    uint8_t msr_delta_ = 0;    // delta bits gathered since the last MSR read
    int thr_held_ = -1;        // a byte written while unclocked, sent once a divisor is set
    bool thr_interrupt_ = false;  // THRE interrupt pending (cleared by an IIR read or a THR write)
    std::deque<uint8_t> loop_rx_;  // bytes sent in loopback mode
    bool format_applied_ = false;
    LineFormat applied_{};
};

}

#endif
