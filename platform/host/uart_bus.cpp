#include "uart_bus.h"

#include "clock.h"

namespace host {

uint8_t UartBus::read(uint16_t port)
{
    if (port < BASE || port > BASE + 7) {
        last_lsr_ = -1;
        return 0xFF;
    }
    uint8_t offset = (uint8_t)(port - BASE);
    uint8_t value = uart_.read(offset);
    if (offset == UART_LSR)
        note_status(value);
    else
        last_lsr_ = -1;
    return value;
}

void UartBus::write(uint16_t port, uint8_t value)
{
    last_lsr_ = -1;
    if (port < BASE || port > BASE + 7)
        return;
    uart_.write((uint8_t)(port - BASE), value);
}

// The polling loops read the LSR over and over (with key tests between):
// a read equal to the last one means that this pass found nothing new.
void UartBus::note_status(uint8_t lsr)
{
    if (lsr != last_lsr_) {
        last_lsr_ = lsr;
        idle_since_ = monotonic_ns();
        return;
    }
    if (idle_ && monotonic_ns() - idle_since_ >= SPIN_NS) {
        idle_();
        // What ended the wait may be a key, which only the key test of the
        // next pass sees: the status read of that pass must not wait again
        // at once, so the spin starts afresh.
        idle_since_ = monotonic_ns();
    }
}

}
