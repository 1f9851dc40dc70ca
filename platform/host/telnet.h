// The telnet protocol with the COM port control option, as a client speaks
// it to a remote serial port: a codec with no I/O of its own. Bytes from
// the server go in through receive(); what they mean comes out through a
// Sink (data bytes, negotiation replies to send back, COM port
// notifications). Bytes for the server are built by the encode functions.
//
// Everything a server sends is untrusted: every buffer is bounded, and a
// malformed or unknown sequence is skipped without harm.
#ifndef HOST_TELNET_H
#define HOST_TELNET_H

#include <cstddef>
#include <cstdint>

namespace host::telnet {

// Telnet commands (the byte after IAC).
enum : uint8_t {
    SE = 240,    // end of subnegotiation
    NOP = 241,   // no operation
    SB = 250,    // start of subnegotiation
    WILL = 251,  // the sender will use an option
    WONT = 252,  // the sender will not use an option
    DO = 253,    // the sender asks the receiver to use an option
    DONT = 254,  // the sender asks the receiver not to use an option
    IAC = 255,   // interpret as command; doubled, a data byte 255
};

// Options.
enum : uint8_t {
    OPT_BINARY = 0,     // 8-bit data, no end-of-line translation
    OPT_ECHO = 1,       // the server echoes what it receives
    OPT_SGA = 3,        // suppress go-ahead: full duplex, no GA between turns
    OPT_COM_PORT = 44,  // COM port control
};

// COM port control commands, client to server. The server answers or
// notifies with the same code plus SERVER_OFFSET.
enum : uint8_t {
    CPC_SIGNATURE = 0,
    CPC_SET_BAUDRATE = 1,       // 4 bytes, big-endian bit/s (0 asks for the current value)
    CPC_SET_DATASIZE = 2,       // 5..8
    CPC_SET_PARITY = 3,         // PARITY_*
    CPC_SET_STOPSIZE = 4,       // STOP_*
    CPC_SET_CONTROL = 5,        // CONTROL_*
    CPC_NOTIFY_LINESTATE = 6,   // server to client: line state byte
    CPC_NOTIFY_MODEMSTATE = 7,  // server to client: modem state byte (MSR layout)
    CPC_FLOWCONTROL_SUSPEND = 8,
    CPC_FLOWCONTROL_RESUME = 9,
    CPC_SET_LINESTATE_MASK = 10,
    CPC_SET_MODEMSTATE_MASK = 11,  // which modem state changes the server notifies
    CPC_PURGE_DATA = 12,
    CPC_SERVER_OFFSET = 100,
};

// Values of SET-PARITY and SET-STOPSIZE.
enum : uint8_t {
    PARITY_NONE = 1,
    PARITY_ODD = 2,
    PARITY_EVEN = 3,
    PARITY_MARK = 4,
    PARITY_SPACE = 5,
    STOP_1 = 1,
    STOP_2 = 2,
    STOP_1_5 = 3,
};

// Values of SET-CONTROL used here.
enum : uint8_t {
    CONTROL_NO_FLOW = 1,     // no flow control (outbound, and both ways on most servers)
    CONTROL_BREAK_ON = 5,
    CONTROL_BREAK_OFF = 6,
    CONTROL_DTR_ON = 8,
    CONTROL_DTR_OFF = 9,
    CONTROL_RTS_ON = 11,
    CONTROL_RTS_OFF = 12,
};

// The longest command encode_command builds: IAC SB option command, a
// value of up to 4 bytes each doubled, IAC SE.
constexpr size_t MAX_COMMAND = 4 + 2 * 4 + 2;

// A data byte as it goes on the wire: 255 doubled. Returns the length (1 or 2).
size_t encode_data(uint8_t byte, uint8_t out[2]);

// IAC SB COM-PORT-OPTION command value IAC SE, with 255 doubled in the
// value. value_len is at most 4. Returns the length.
size_t encode_command(uint8_t command, const uint8_t* value, size_t value_len,
                      uint8_t out[MAX_COMMAND]);

// SET-BAUDRATE's 4-byte big-endian value.
size_t encode_baudrate(uint32_t bps, uint8_t out[MAX_COMMAND]);

// What the codec delivers while it reads the server's bytes.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void data(uint8_t byte) = 0;                 // a data byte from the far end
    virtual void reply(const uint8_t* bytes, size_t n) = 0;  // send these to the server
    // A COM port subnegotiation from the server, its command code less
    // SERVER_OFFSET (e.g. CPC_NOTIFY_MODEMSTATE), value unescaped.
    virtual void com_port(uint8_t command, const uint8_t* value, size_t n) = 0;
    // The server agreed to (true) or refused (false) COM port control.
    virtual void com_port_agreed(bool agreed) = 0;
};

// The receive path and the option negotiation of one connection.
class Client {
public:
    // The opening offer: BINARY and SUPPRESS-GO-AHEAD both ways, and the
    // COM port option from this side. Call once when connected.
    void start(Sink& sink);

    // Reads n bytes from the server. Each byte produces at most one data
    // byte and replies of at most as many bytes as were read.
    void receive(const uint8_t* bytes, size_t n, Sink& sink);

    // The server said DO COM-PORT-OPTION (and has not withdrawn it).
    bool com_port_enabled() const { return us_[OPT_COM_PORT] == YES; }

    // Longest subnegotiation value kept; longer ones are skipped whole.
    static constexpr size_t MAX_SUB = 32;

private:
    // Per option and per side (RFC 1143, without the queue bit: this side
    // never changes its mind).
    enum State : uint8_t { NO, YES, WANTNO, WANTYES };

    void command(uint8_t cmd, Sink& sink);
    void negotiate(uint8_t verb, uint8_t option, Sink& sink);
    void end_subnegotiation(Sink& sink);
    void sb_put(uint8_t b);
    void send3(uint8_t verb, uint8_t option, Sink& sink);
    void request(uint8_t verb, uint8_t option, Sink& sink);

    enum class Mode : uint8_t {
        DATA,     // plain data
        IAC,      // after IAC
        VERB,     // after IAC WILL/WONT/DO/DONT: the option byte comes
        SB_OPT,   // after IAC SB: the option byte comes
        SB,       // inside a subnegotiation
        SB_IAC,   // after IAC inside a subnegotiation
    };
    Mode mode_ = Mode::DATA;
    uint8_t verb_ = 0;
    uint8_t sb_option_ = 0;
    uint8_t sb_[MAX_SUB];
    size_t sb_len_ = 0;
    bool sb_overflow_ = false;
    State us_[256] = {};   // options this side performs (the server said DO)
    State him_[256] = {};  // options the server performs (it said WILL)
};

}

#endif
