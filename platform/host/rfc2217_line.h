// rfc2217://HOST:PORT: a serial port on another machine (a terminal
// server, ser2net) reached by telnet with the COM port control option.
// The UART's speed and format go out as SET-BAUDRATE, SET-DATASIZE,
// SET-PARITY and SET-STOPSIZE; DTR and RTS as SET-CONTROL; the server's
// NOTIFY-MODEMSTATE feeds the modem status register, delta bits included.
#ifndef HOST_RFC2217_LINE_H
#define HOST_RFC2217_LINE_H

#include "tcp_line.h"
#include "telnet.h"

namespace host {

class Rfc2217Line final : public TcpLine, private telnet::Sink {
public:
    Rfc2217Line(int fd, std::string name);
    ~Rfc2217Line() override { shutdown(); }

    // Offers the options and waits, bounded, for the server's answer on
    // COM port control. A server that never answers is used as it is.
    void negotiate(int timeout_ms);

    void set_format(const LineFormat& format) override;
    void set_control(bool dtr, bool rts) override;
    ModemLines modem_lines() override;

    // How long an MSR read after a DTR/RTS change waits for the server to
    // notify the new input levels. A remote server learns of its device's
    // lines late (a loopback plug answers within a few milliseconds over
    // a local network; some servers only poll their device's lines, and
    // some notify nothing unless a line changes), so the wait ends at the
    // first notifications or at this bound, then shows the last known state.
    static constexpr int NOTIFY_WAIT_MS = 400;
    // After a notification, how long a quiet spell shows that no other
    // notification of the same change follows (longer than the 40 ms a
    // delayed acknowledgement may hold a server's second small write).
    static constexpr int NOTIFY_SETTLE_MS = 50;

private:
    // telnet::Sink
    void data(uint8_t byte) override { deliver(byte); }
    void reply(const uint8_t* bytes, size_t n) override { queue(bytes, n); }
    void com_port(uint8_t command, const uint8_t* value, size_t n) override;
    void com_port_agreed(bool agreed) override;

    // TcpLine
    size_t encode_data(uint8_t byte, uint8_t out[2]) override;
    void received(const uint8_t* bytes, size_t n) override;
    bool flush_owed() override;
    const uint8_t* last_words(size_t& n) const override;

    bool command(uint8_t code, uint8_t value);
    bool owe(uint8_t& sent, uint8_t code, uint8_t value);

    telnet::Client client_;
    bool agreement_known_ = false;  // the server said DO or DONT COM-PORT-OPTION

    // What the program asked for, and what the server has been sent of it
    // since COM port control was agreed (a mismatch is owed).
    bool have_format_ = false;
    LineFormat format_{};
    bool have_control_ = false;
    bool dtr_ = false, rts_ = false;
    // The value last sent of each setting; 0 for never (no setting has 0).
    struct Sent {
        bool setup = false;  // modem state mask, no flow control
        uint32_t bps = 0;
        uint8_t data_bits = 0, parity = 0, stop = 0;
        uint8_t brk = 0, dtr = 0, rts = 0;  // SET-CONTROL values
    } sent_;

    // The last NOTIFY-MODEMSTATE, the delta bits not yet shown, and how
    // many notifications told a change.
    uint8_t modem_state_ = 0;
    uint8_t modem_deltas_ = 0;
    unsigned notifications_ = 0;
    // An MSR read is owed a wait: DTR/RTS changed at this count of notifications.
    bool awaiting_ = false;
    unsigned awaiting_since_ = 0;
    long awaiting_until_ = 0;

    uint8_t last_words_[2 * telnet::MAX_COMMAND];
    size_t last_words_len_ = 0;
};

}

#endif
