#include "telnet.h"

namespace host::telnet {

namespace {

// The options this client takes part in.
bool we_perform(uint8_t option)
{
    return option == OPT_BINARY || option == OPT_SGA || option == OPT_COM_PORT;
}

// A server that echoes would send every byte of the request back as if the
// device had answered: ECHO, like every option not named here, is refused.
bool server_may_perform(uint8_t option)
{
    return option == OPT_BINARY || option == OPT_SGA;
}

}  // namespace

size_t encode_data(uint8_t byte, uint8_t out[2])
{
    out[0] = byte;
    if (byte != IAC)
        return 1;
    out[1] = IAC;
    return 2;
}

size_t encode_command(uint8_t command, const uint8_t* value, size_t value_len,
                      uint8_t out[MAX_COMMAND])
{
    size_t n = 0;
    out[n++] = IAC;
    out[n++] = SB;
    out[n++] = OPT_COM_PORT;
    out[n++] = command;
    if (value_len > 4)
        value_len = 4;
    for (size_t i = 0; i < value_len; i++)
        n += encode_data(value[i], out + n);
    out[n++] = IAC;
    out[n++] = SE;
    return n;
}

size_t encode_baudrate(uint32_t bps, uint8_t out[MAX_COMMAND])
{
    const uint8_t value[4] = {(uint8_t)(bps >> 24), (uint8_t)(bps >> 16), (uint8_t)(bps >> 8),
                              (uint8_t)bps};
    return encode_command(CPC_SET_BAUDRATE, value, 4, out);
}

void Client::send3(uint8_t verb, uint8_t option, Sink& sink)
{
    const uint8_t bytes[3] = {IAC, verb, option};
    sink.reply(bytes, 3);
}

void Client::request(uint8_t verb, uint8_t option, Sink& sink)
{
    State* side = (verb == WILL) ? us_ : him_;
    side[option] = WANTYES;
    send3(verb, option, sink);
}

void Client::start(Sink& sink)
{
    request(WILL, OPT_BINARY, sink);
    request(DO, OPT_BINARY, sink);
    request(WILL, OPT_SGA, sink);
    request(DO, OPT_SGA, sink);
    request(WILL, OPT_COM_PORT, sink);
}

// The option state machine of RFC 1143. A request is answered only when it
// changes the state, so two ends never loop on each other; a refusal is
// repeated for every request of an option this side does not take part in,
// which is at most as much as the server sent.
void Client::negotiate(uint8_t verb, uint8_t option, Sink& sink)
{
    bool to_us = (verb == DO || verb == DONT);  // about what this side performs
    bool on = (verb == WILL || verb == DO);
    State& s = to_us ? us_[option] : him_[option];
    bool wanted = to_us ? we_perform(option) : server_may_perform(option);
    uint8_t agree = to_us ? WILL : DO;
    uint8_t refuse = to_us ? WONT : DONT;
    State before = s;

    if (on) {
        switch (s) {
        case NO:
            if (wanted) {
                s = YES;
                send3(agree, option, sink);
            } else {
                send3(refuse, option, sink);
            }
            break;
        case YES:
            break;
        case WANTNO:   // an answer to a refusal that should have been a refusal
        case WANTYES:  // the answer to our request
            s = (s == WANTYES) ? YES : NO;
            break;
        }
    } else {
        switch (s) {
        case NO:
            break;
        case YES:
            s = NO;
            send3(refuse, option, sink);
            break;
        case WANTNO:
        case WANTYES:
            s = NO;
            break;
        }
    }
    if (to_us && option == OPT_COM_PORT && s != before && (s == YES || s == NO))
        sink.com_port_agreed(s == YES);
}

void Client::command(uint8_t cmd, Sink& sink)
{
    switch (cmd) {
    case IAC:
        sink.data(IAC);
        mode_ = Mode::DATA;
        return;
    case WILL:
    case WONT:
    case DO:
    case DONT:
        verb_ = cmd;
        mode_ = Mode::VERB;
        return;
    case SB:
        mode_ = Mode::SB_OPT;
        return;
    default:
        // NOP, GA, DM, BRK, IP, AO, AYT, EC, EL, a stray SE: nothing to do
        // for a client with no screen of its own.
        mode_ = Mode::DATA;
        return;
    }
}

// A COM port subnegotiation from the server reaches the sink with its
// command code; anything else (other options, client-side codes, values
// too long to be ours) is dropped.
void Client::end_subnegotiation(Sink& sink)
{
    mode_ = Mode::DATA;
    if (sb_option_ != OPT_COM_PORT || sb_overflow_ || sb_len_ == 0)
        return;
    uint8_t code = sb_[0];
    if (code < CPC_SERVER_OFFSET)
        return;
    sink.com_port((uint8_t)(code - CPC_SERVER_OFFSET), sb_ + 1, sb_len_ - 1);
}

void Client::sb_put(uint8_t b)
{
    if (sb_len_ < MAX_SUB)
        sb_[sb_len_++] = b;
    else
        sb_overflow_ = true;
}

void Client::receive(const uint8_t* bytes, size_t n, Sink& sink)
{
    for (size_t i = 0; i < n; i++) {
        uint8_t b = bytes[i];
        switch (mode_) {
        case Mode::DATA:
            if (b == IAC)
                mode_ = Mode::IAC;
            else
                sink.data(b);
            break;
        case Mode::IAC:
            command(b, sink);
            break;
        case Mode::VERB:
            negotiate(verb_, b, sink);
            mode_ = Mode::DATA;
            break;
        case Mode::SB_OPT:
            if (b == IAC) {  // IAC SB IAC: no option, no subnegotiation
                mode_ = Mode::IAC;
                break;
            }
            sb_option_ = b;
            sb_len_ = 0;
            sb_overflow_ = false;
            mode_ = Mode::SB;
            break;
        case Mode::SB:
            if (b == IAC)
                mode_ = Mode::SB_IAC;
            else
                sb_put(b);
            break;
        case Mode::SB_IAC:
            if (b == SE) {
                end_subnegotiation(sink);
            } else if (b == IAC) {
                sb_put(IAC);
                mode_ = Mode::SB;
            } else {
                // IAC and a command inside a subnegotiation: it was never
                // closed. Drop it and take the command as it stands.
                command(b, sink);
            }
            break;
        }
    }
}

}
