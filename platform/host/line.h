// The wire side of the emulated UART: what is plugged into COM1. The UART
// model (uart.h) is written against this interface only; each wiring of
// LINETEST_COM1 (loopback plug, host device, remote port) is one Line.
#ifndef HOST_LINE_H
#define HOST_LINE_H

#include <cstdint>

#include "events.h"

namespace host {

// Character format and speed as the UART's divisor latch and LCR program it.
struct LineFormat {
    uint32_t bps;        // 115200 / divisor; 0 when the divisor is 0 (nothing is clocked)
    uint8_t data_bits;   // 5..8
    char parity;         // 'N', 'O', 'E', 'M' (mark) or 'S' (space)
    uint8_t stop_bits;   // 1 or 2 (2 stands for 1.5 with 5 data bits)
    bool brk;            // LCR bit 6: the line is held in the break condition

    bool operator==(const LineFormat&) const = default;
};

// Levels of the modem status inputs (true = asserted), and changes the
// line itself saw since the last sample that the levels alone may not show
// (a line that pulsed between two samples; a remote server's delta bits).
struct ModemLines {
    bool cts, dsr, ri, dcd;
    bool cts_changed = false, dsr_changed = false, dcd_changed = false;
    bool ri_ended = false;  // RI went from on to off

    bool operator==(const ModemLines&) const = default;
};

class Line : public EventSource {
public:
    ~Line() override = default;

    virtual void set_format(const LineFormat& format) = 0;
    virtual void set_control(bool dtr, bool rts) = 0;
    // Input levels now. A line whose status lags (USB adapters, remote
    // ports) may wait here, bounded, for the status to follow a set_control.
    virtual ModemLines modem_lines() = 0;

    // True when the line can take a byte now (the UART shows THRE). Takes
    // no received byte in: a status read asks byte_available first, and a
    // byte taken in after that answer would go unseen through the idle wait.
    virtual bool can_send() = 0;
    virtual void send(uint8_t byte) = 0;
    // True when a received byte is held; bytes come out in the order sent.
    virtual bool byte_available() = 0;
    virtual uint8_t read_byte() = 0;

    // See PortBus::shutdown: drop DTR/RTS, give back settings and locks.
    virtual void shutdown() noexcept {}
};

}

#endif
