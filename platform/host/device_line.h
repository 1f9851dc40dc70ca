// A host serial device as COM1's line (LINETEST_COM1=/dev/ttyUSB0): the
// emulated UART's format, DTR and RTS reach the device through termios and
// the modem ioctls, its input lines and received bytes come back.
//
// The device is held for the whole run: an exclusive lock (flock, which
// holds against root as well) and TIOCEXCL. On every way out it gets back
// the settings it had when opened, and DTR and RTS are dropped.
#ifndef HOST_DEVICE_LINE_H
#define HOST_DEVICE_LINE_H

#include <csignal>
#include <memory>
#include <string>

#include "byte_ring.h"
#include "line.h"
#include "status_settle.h"
#include "tty_settings.h"

namespace host {

class DeviceLine final : public Line {
public:
    // Opens path for COM1. A path that is not a terminal device is refused
    // before it is opened, or at least before anything is written to it; a
    // device that cannot be had (missing, busy, permission denied) ends the
    // run through fatal(EXIT_SETUP, ...).
    static std::unique_ptr<DeviceLine> open(const std::string& path);
    ~DeviceLine() override;

    void set_format(const LineFormat& format) override;
    void set_control(bool dtr, bool rts) override;
    ModemLines modem_lines() override;
    bool can_send() override;
    void send(uint8_t byte) override;
    bool byte_available() override;
    uint8_t read_byte() override;
    void shutdown() noexcept override;

    int poll_fds(pollfd* fds, int max) override;
    void on_poll(const pollfd* fds, int n) override;
    int timeout_ms() override;

    // How long the idle wait sleeps while a sent byte is still in the
    // device's output queue: the queue gives no event when it drains.
    static constexpr int DRAIN_POLL_MS = 1;

private:
    DeviceLine(const std::string& path, int fd, const tty::Settings& saved);

    [[noreturn]] void lost(const std::string& cause);
    void check_io_error(const char* what);
    ModemLines read_lines();
    void receive();
    bool flush_pending();

    std::string path_;        // as messages show it
    int fd_;
    tty::Settings saved_;     // as the device was when opened
    tty::Settings current_;   // raw mode with the UART's format
    volatile sig_atomic_t held_ = 1;  // shutdown not yet done

    bool has_lines_ = true;   // false: the device has no modem lines (ENOTTY)
    bool dtr_ = false, rts_ = false;
    bool clocked_ = false;    // a speed is set: bytes are sent and received
    bool brk_ = false;
    int pending_ = -1;        // a byte the device could not take yet (EAGAIN)
    bool draining_ = false;   // the output queue held bytes at the last look

    ByteRing<256> rx_;        // what the device sent, not yet read

    MonotonicClock clock_;
    StatusSettle settle_{clock_};
};

}

#endif
