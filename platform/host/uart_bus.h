// COM1 as an emulated UART over a line: the eight ports at 0x3F8 reach the
// UART model; every other port reads 0xFF and ignores writes, like an empty
// bus. Also where polling turns into waiting: a status read that shows the
// same as the one before, with nothing else touched in between, for longer
// than a short spin, blocks in the idle wait until the console or the line
// has something new.
#ifndef HOST_UART_BUS_H
#define HOST_UART_BUS_H

#include <cstdint>
#include <memory>

#include "bus.h"
#include "line.h"
#include "uart.h"

namespace host {

class UartBus final : public PortBus {
public:
    static constexpr uint16_t BASE = 0x3F8;

    // idle is what a pass that found nothing new waits in (none: spin).
    explicit UartBus(std::unique_ptr<Line> line, void (*idle)() = nullptr)
        : line_(std::move(line)), uart_(*line_), idle_(idle) {}

    uint8_t read(uint16_t port) override;
    void write(uint16_t port, uint8_t value) override;
    void shutdown() noexcept override { line_->shutdown(); }

    int poll_fds(pollfd* fds, int max) override { return line_->poll_fds(fds, max); }
    void on_poll(const pollfd* fds, int n) override { line_->on_poll(fds, n); }
    int timeout_ms() override { return line_->timeout_ms(); }

    Uart& uart() { return uart_; }

    // How long unchanged status reads spin before the idle wait blocks.
    static constexpr int64_t SPIN_NS = 200'000;

private:
    void note_status(uint8_t lsr);

    std::unique_ptr<Line> line_;
    Uart uart_;
    void (*idle_)();
    int last_lsr_ = -1;       // the previous LSR read, -1 after any other access
    int64_t idle_since_ = 0;  // when the unchanged reads began (monotonic ns)
};

}

#endif
