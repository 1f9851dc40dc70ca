// The POSIX console: standard input as the keyboard, standard output as the
// screen. A terminal on standard input is put in raw mode without echo
// (Ctrl-C still interrupts) and given back as it was by restore(), which
// is async-signal-safe for the signal path.
#ifndef HOST_TERMINAL_H
#define HOST_TERMINAL_H

#include <cstdint>
#include <deque>
#include <termios.h>

#include "events.h"
#include "key_decoder.h"

namespace host {

class Terminal final : public EventSource {
public:
    Terminal(int in_fd, int out_fd) : in_(in_fd), out_(out_fd) {}

    void open();                // raw mode when the input is a terminal
    void restore() noexcept;    // the settings it had before open()

    void clear_screen();        // only when the output is a terminal
    void write(const char* text, size_t n);

    bool key_waiting();         // never blocks, never takes a key
    bool take_key(uint8_t& code);  // takes the next code when one waits
    bool input_ended() const;   // no key can come any more

    int poll_fds(pollfd* fds, int max) override;
    void on_poll(const pollfd* fds, int n) override;
    int timeout_ms() override;

    // Quiet time after which a lone ESC is the Escape key.
    static constexpr int ESC_DELAY_MS = 60;

private:
    void read_input();
    void check_escape();

    int in_, out_;
    bool raw_ = false;
    bool eof_ = false;
    termios saved_{};
    KeyDecoder decoder_;
    std::deque<uint8_t> codes_;
    long last_input_ms_ = 0;  // when input last came (monotonic ms)
};

}

#endif
