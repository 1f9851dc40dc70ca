#include "rfc2217_line.h"

#include "uart.h"

namespace host {

using namespace telnet;

namespace {

uint8_t parity_value(char parity)
{
    switch (parity) {
    case 'O': return PARITY_ODD;
    case 'E': return PARITY_EVEN;
    case 'M': return PARITY_MARK;
    case 'S': return PARITY_SPACE;
    default: return PARITY_NONE;
    }
}

// The UART's "2 stop bits" is 1.5 with 5-bit characters.
uint8_t stop_value(const LineFormat& f)
{
    if (f.stop_bits != 2)
        return STOP_1;
    return f.data_bits == 5 ? STOP_1_5 : STOP_2;
}

}  // namespace

Rfc2217Line::Rfc2217Line(int fd, std::string name) : TcpLine(fd, std::move(name))
{
    // Every way out drops DTR and RTS.
    uint8_t v = CONTROL_DTR_OFF;
    last_words_len_ = encode_command(CPC_SET_CONTROL, &v, 1, last_words_);
    v = CONTROL_RTS_OFF;
    last_words_len_ += encode_command(CPC_SET_CONTROL, &v, 1, last_words_ + last_words_len_);
}

void Rfc2217Line::negotiate(int timeout_ms)
{
    client_.start(*this);
    wait_until(monotonic_ms() + timeout_ms, [this] { return agreement_known_; });
    if (!agreement_known_)
        notice(name() + ": no answer on COM port control within " + std::to_string(timeout_ms) +
               " ms; going on (line settings and DTR/RTS follow if the server agrees later)");
}

void Rfc2217Line::set_format(const LineFormat& format)
{
    format_ = format;
    have_format_ = true;
    pump();
}

void Rfc2217Line::set_control(bool dtr, bool rts)
{
    bool changed = !have_control_ || dtr != dtr_ || rts != rts_;
    have_control_ = true;
    dtr_ = dtr;
    rts_ = rts;
    pump();
    bool refused = agreement_known_ && !client_.com_port_enabled();
    if (changed && !refused) {
        awaiting_ = true;
        awaiting_since_ = notifications_;
        awaiting_until_ = monotonic_ms() + NOTIFY_WAIT_MS;
    }
}

ModemLines Rfc2217Line::modem_lines()
{
    if (awaiting_) {
        wait_until(awaiting_until_, [this] {
            return notifications_ != awaiting_since_ || !client_.com_port_enabled();
        });
        // One notification a line: DTR and RTS changed together may come
        // back as two, the first showing one line changed and not yet the
        // other. Take the last of a burst.
        while (notifications_ != awaiting_since_ && monotonic_ms() < awaiting_until_) {
            unsigned seen = notifications_;
            long quiet_until = monotonic_ms() + NOTIFY_SETTLE_MS;
            wait_until(quiet_until < awaiting_until_ ? quiet_until : awaiting_until_,
                       [this, seen] { return notifications_ != seen; });
            if (notifications_ == seen)
                break;
        }
        awaiting_ = false;
    } else {
        pump();
    }
    ModemLines m{(modem_state_ & MSR_CTS) != 0, (modem_state_ & MSR_DSR) != 0,
                 (modem_state_ & MSR_RI) != 0, (modem_state_ & MSR_DCD) != 0};
    m.cts_changed = modem_deltas_ & MSR_DCTS;
    m.dsr_changed = modem_deltas_ & MSR_DDSR;
    m.ri_ended = modem_deltas_ & MSR_TERI;
    m.dcd_changed = modem_deltas_ & MSR_DDCD;
    modem_deltas_ = 0;
    return m;
}

// Acknowledgements of the settings are not waited for or checked: servers
// differ (some answer nothing, some the value they ended up with).
void Rfc2217Line::com_port(uint8_t cmd, const uint8_t* value, size_t n)
{
    if (cmd != CPC_NOTIFY_MODEMSTATE || n != 1)
        return;
    // The byte has the MSR's layout. Changes between two notifications
    // count as well as the server's own delta bits: the UART samples less
    // often than the server notifies.
    uint8_t now = value[0] & 0xF0;
    uint8_t deltas = (uint8_t)((value[0] & 0x0F) | msr_changes(modem_state_, now));
    modem_state_ = now;
    modem_deltas_ |= deltas;
    // A notification that tells no change (the answer to the mask, a late
    // repeat) does not answer a control change.
    if (deltas)
        notifications_++;
}

void Rfc2217Line::com_port_agreed(bool agreed)
{
    bool first = !agreement_known_;
    agreement_known_ = true;
    if (agreed) {
        sent_ = Sent{};  // everything is owed to a server that agrees (again)
        flush_owed();
    } else if (first || sent_.setup) {
        notice(name() + ": the server refuses COM port control: the line keeps the server's "
                        "settings, and DSR, CTS, DCD and RI read as last notified");
        sent_ = Sent{};
    }
}

size_t Rfc2217Line::encode_data(uint8_t byte, uint8_t out[2])
{
    return telnet::encode_data(byte, out);
}

void Rfc2217Line::received(const uint8_t* bytes, size_t n)
{
    client_.receive(bytes, n, *this);
}

bool Rfc2217Line::command(uint8_t code, uint8_t value)
{
    uint8_t out[MAX_COMMAND];
    size_t n = encode_command(code, &value, 1, out);
    return queue(out, n);
}

// One setting: sent unless the server has it already.
bool Rfc2217Line::owe(uint8_t& sent, uint8_t code, uint8_t value)
{
    if (sent == value)
        return true;
    if (!command(code, value))
        return false;
    sent = value;
    return true;
}

// Sends what the program set that the server has not been told, in the
// order a UART takes it: format before control. False while the queue has
// no room (the rest goes out on a later call).
bool Rfc2217Line::flush_owed()
{
    if (!client_.com_port_enabled())
        return true;
    if (!sent_.setup) {
        if (tx_room() < 2 * MAX_COMMAND)
            return false;
        command(CPC_SET_MODEMSTATE_MASK, 0xFF);  // notify every modem line change
        command(CPC_SET_CONTROL, CONTROL_NO_FLOW);  // an 8250 has no flow control of its own
        sent_.setup = true;
    }
    if (have_format_) {
        // A divisor of 0 clocks nothing; SET-BAUDRATE 0 would ask for the
        // current speed instead.
        if (format_.bps != 0 && format_.bps != sent_.bps) {
            uint8_t out[MAX_COMMAND];
            if (!queue(out, encode_baudrate(format_.bps, out)))
                return false;
            sent_.bps = format_.bps;
        }
        if (!owe(sent_.data_bits, CPC_SET_DATASIZE, format_.data_bits) ||
            !owe(sent_.parity, CPC_SET_PARITY, parity_value(format_.parity)) ||
            !owe(sent_.stop, CPC_SET_STOPSIZE, stop_value(format_)) ||
            !owe(sent_.brk, CPC_SET_CONTROL, format_.brk ? CONTROL_BREAK_ON : CONTROL_BREAK_OFF))
            return false;
    }
    if (have_control_ &&
        (!owe(sent_.dtr, CPC_SET_CONTROL, dtr_ ? CONTROL_DTR_ON : CONTROL_DTR_OFF) ||
         !owe(sent_.rts, CPC_SET_CONTROL, rts_ ? CONTROL_RTS_ON : CONTROL_RTS_OFF)))
        return false;
    return true;
}

const uint8_t* Rfc2217Line::last_words(size_t& n) const
{
    n = client_.com_port_enabled() ? last_words_len_ : 0;
    return last_words_;
}

}
