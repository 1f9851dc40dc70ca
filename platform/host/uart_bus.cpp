#include "uart_bus.h"

namespace host {

namespace {
long ns_since(const timespec& t0)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - t0.tv_sec) * 1'000'000'000L + (now.tv_nsec - t0.tv_nsec);
}
}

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
        clock_gettime(CLOCK_MONOTONIC, &idle_since_);
        return;
    }
    if (idle_ && ns_since(idle_since_) >= SPIN_NS) {
        idle_();
        // What ended the wait may be a key, which only the key test of the
        // next pass sees: the status read of that pass must not wait again
        // at once, so the spin starts afresh.
        clock_gettime(CLOCK_MONOTONIC, &idle_since_);
    }
}

}
