// The telnet codec with the COM port control option on its own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "telnet.h"

namespace {

using namespace host::telnet;
using Bytes = std::vector<uint8_t>;

// Keeps what the client hands over in four separate lists. Order is kept within a list but not
// between them, so a reply sent before a data byte looks the same as one sent after it. Bytes are
// appended whatever the size of each call, which lets input received in pieces compare equal to
// input received whole.
struct Recorder : Sink {
    Bytes data_bytes;
    Bytes replies;
    std::vector<std::pair<uint8_t, Bytes>> commands;  // COM port code, value
    std::vector<bool> agreements;

    void data(uint8_t b) override { data_bytes.push_back(b); }
    void reply(const uint8_t* b, size_t n) override { replies.insert(replies.end(), b, b + n); }
    void com_port(uint8_t c, const uint8_t* v, size_t n) override { commands.push_back({c, Bytes(v, v + n)}); }
    void com_port_agreed(bool a) override { agreements.push_back(a); }

    bool operator==(const Recorder& o) const
    {
        return data_bytes == o.data_bytes && replies == o.replies && commands == o.commands &&
               agreements == o.agreements;
    }
};

// Joins the parts in the order given, so a case can continue from the state SERVER_GREETING leaves
// behind within one input.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// What ser2net sends first on a telnet(rfc2217) port.
const Bytes SERVER_GREETING = {IAC, WILL, OPT_SGA,    IAC, DO,   OPT_SGA,    IAC, WILL, OPT_ECHO,
                               IAC, DONT, OPT_ECHO,   IAC, DO,   OPT_BINARY, IAC, WILL, OPT_BINARY,
                               IAC, DO,   OPT_COM_PORT};
// 107 is the code the client reports as CPC_NOTIFY_MODEMSTATE; the same notification with code 7
// is skipped. The value 0x30 is DSR (0x20) plus CTS (0x10).
const Bytes NOTIFY_DSR_CTS = {IAC, SB, OPT_COM_PORT, 107, 0x30, IAC, SE};

struct ReceiveCase {
    const char* what;
    // Decides whether a request counts as an answer. After the opening offer, DO BINARY only
    // confirms it and gets no reply; without the offer, the same bytes get WILL BINARY.
    bool started;  // the client made its opening offer first
    Bytes in;
    Bytes data;
    // Only what is sent in response to the input; the opening offer is not included.
    Bytes replies;
    std::vector<std::pair<uint8_t, Bytes>> commands;
};

// Replies follow changes of state. In "withdrawn and asked again", the greeting leaves BINARY on
// both ways, so DONT gets WONT, WONT gets DONT, and the later DO gets WILL. In the doubled 255
// case, the run IAC IAC IAC SE reads as one 0xFF value byte and then the end mark.
const ReceiveCase RECEIVE_CASES[] = {
    {"data with 00 and a doubled FF", true, {0x00, 'A', IAC, IAC, 0x0D, 0x00, IAC, IAC, IAC, IAC},
     {0x00, 'A', 0xFF, 0x0D, 0x00, 0xFF, 0xFF}, {}, {}},
    {"the greeting answers our offer: only ECHO is refused", true, SERVER_GREETING, {},
     {IAC, DONT, OPT_ECHO}, {}},
    {"unasked, BINARY is agreed, other options refused, COM port not taken from the server",
     false,
     {IAC, DO, OPT_BINARY, IAC, DO, 24, IAC, WILL, OPT_COM_PORT, IAC, WILL, OPT_SGA},
     {},
     {IAC, WILL, OPT_BINARY, IAC, WONT, 24, IAC, DONT, OPT_COM_PORT, IAC, DO, OPT_SGA},
     {}},
    {"a request repeated once agreed gets no answer (no loop)", false,
     {IAC, DO, OPT_BINARY, IAC, DO, OPT_BINARY, IAC, WILL, OPT_BINARY, IAC, WILL, OPT_BINARY},
     {}, {IAC, WILL, OPT_BINARY, IAC, DO, OPT_BINARY}, {}},
    {"withdrawn and asked again", true,
     cat({SERVER_GREETING, {IAC, DONT, OPT_BINARY, IAC, WONT, OPT_BINARY, IAC, DO, OPT_BINARY}}),
     {}, {IAC, DONT, OPT_ECHO, IAC, WONT, OPT_BINARY, IAC, DONT, OPT_BINARY, IAC, WILL, OPT_BINARY},
     {}},
    {"modem state notification", true, NOTIFY_DSR_CTS, {}, {}, {{CPC_NOTIFY_MODEMSTATE, {0x30}}}},
    {"255 doubled inside a subnegotiation", true,
     {IAC, SB, OPT_COM_PORT, 101, 0, 0, 0, IAC, IAC, IAC, SE},
     {}, {}, {{CPC_SET_BAUDRATE, {0, 0, 0, 0xFF}}}},
    {"subnegotiations of other options, of client codes, empty ones: skipped", true,
     {IAC, SB, 24, 0, 'x', IAC, SE, IAC, SB, OPT_COM_PORT, 7, 0x30, IAC, SE, IAC, SB, IAC, SE,
      IAC, SB, OPT_COM_PORT, IAC, SE, 'k'},
     {'k'}, {}, {}},
    {"a stray SE, NOP and GA carry nothing", true, {IAC, SE, 'a', IAC, NOP, IAC, 249, 'b'},
     {'a', 'b'}, {}, {}},
    {"IAC SB IAC is no subnegotiation", true, {IAC, SB, IAC, WILL, OPT_ECHO, 'q'}, {'q'},
     {IAC, DONT, OPT_ECHO}, {}},
    {"an unclosed subnegotiation ends at the next command, which counts", true,
     {IAC, SB, OPT_COM_PORT, 107, 0x30, IAC, WILL, OPT_ECHO, 'z'},
     {'z'}, {IAC, DONT, OPT_ECHO}, {}},
};

TEST(TelnetReceive, Cases)
{
    for (const ReceiveCase& c : RECEIVE_CASES) {
        SCOPED_TRACE(c.what);
        Client client;
        Recorder r;
        if (c.started) {
            client.start(r);
            // Drops the opening offer, which start() has just recorded, so the comparison below
            // sees answers only.
            r.replies.clear();
        }
        client.receive(c.in.data(), c.in.size(), r);
        EXPECT_EQ(r.data_bytes, c.data);
        EXPECT_EQ(r.replies, c.replies);
        EXPECT_EQ(r.commands, c.commands);
    }
}

// A TCP stream splits anywhere: every split of every case gives what the
// whole gives.
TEST(TelnetReceive, SplitAnywhere)
{
    for (const ReceiveCase& c : RECEIVE_CASES) {
        SCOPED_TRACE(c.what);
        Client whole_client;
        Recorder whole;
        if (c.started)
            whole_client.start(whole);
        whole_client.receive(c.in.data(), c.in.size(), whole);
        // Both ends are included, so one of the two calls gets zero bytes and must change nothing.
        // A cut between IAC and its command, or inside a subnegotiation, works only if the client
        // keeps its parsing state between calls.
        for (size_t cut = 0; cut <= c.in.size(); cut++) {
            Client client;
            Recorder r;
            if (c.started)
                client.start(r);
            client.receive(c.in.data(), cut, r);
            client.receive(c.in.data() + cut, c.in.size() - cut, r);
            // The opening offer stays in both recorders here, so it cancels out. This comparison
            // also covers the agreements, which the Cases test does not check.
            EXPECT_TRUE(r == whole) << "cut at " << cut;
        }
    }
}

TEST(TelnetReceive, OversizedSubnegotiationIsSkippedWholeAndTheStreamGoesOn)
{
    Client client;
    Recorder r;
    Bytes in = {IAC, SB, OPT_COM_PORT, 107};
    // Three times the limit, so the overflow happens well before the end mark arrives.
    in.insert(in.end(), 3 * Client::MAX_SUB, 0x30);
    // Even while skipping, IAC IAC must be taken as a pair. Otherwise the IAC SE after it would be
    // misread and the end of the subnegotiation lost, along with "ok".
    in.insert(in.end(), {IAC, IAC, IAC, SE, 'o', 'k'});
    // No start() and no agreement came before, yet this notification is still expected to reach
    // the sink.
    in.insert(in.end(), NOTIFY_DSR_CTS.begin(), NOTIFY_DSR_CTS.end());
    client.receive(in.data(), in.size(), r);
    EXPECT_EQ(r.data_bytes, (Bytes{'o', 'k'}));
    ASSERT_EQ(r.commands.size(), 1u);  // only the well-formed one after it
    EXPECT_EQ(r.commands[0].second, (Bytes{0x30}));
}

TEST(TelnetNegotiation, OpeningOfferAndComPortAgreement)
{
    struct Case {
        const char* what;
        Bytes answer;
        // The values passed to com_port_agreed, in order. A refusal is reported even though the
        // option was never on, while a repeated DO adds nothing.
        std::vector<bool> agreements;
        bool enabled;
    };
    const Case cases[] = {
        {"agreed", {IAC, DO, OPT_COM_PORT}, {true}, true},
        {"refused", {IAC, DONT, OPT_COM_PORT}, {false}, false},
        {"agreed, then withdrawn", {IAC, DO, OPT_COM_PORT, IAC, DONT, OPT_COM_PORT}, {true, false}, false},
        {"agreed twice: told once", {IAC, DO, OPT_COM_PORT, IAC, DO, OPT_COM_PORT}, {true}, true},
        {"no answer", {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Client client;
        Recorder r;
        client.start(r);
        // Checked before any answer is fed in, as later replies would be appended to the same
        // list.
        EXPECT_EQ(r.replies, (Bytes{IAC, WILL, OPT_BINARY, IAC, DO, OPT_BINARY, IAC, WILL, OPT_SGA,
                                    IAC, DO, OPT_SGA, IAC, WILL, OPT_COM_PORT}));
        client.receive(c.answer.data(), c.answer.size(), r);
        EXPECT_EQ(r.agreements, c.agreements);
        EXPECT_EQ(client.com_port_enabled(), c.enabled);
    }
}

TEST(TelnetEncode, DataAndCommandsDoubleFF)
{
    // Shared by all the encodings below; the longest takes 14 bytes: four of header, four value
    // bytes each doubled, and two to close.
    uint8_t out[MAX_COMMAND];
    EXPECT_EQ(encode_data(0x41, out), 1u);
    ASSERT_EQ(encode_data(0xFF, out), 2u);
    EXPECT_EQ(Bytes(out, out + 2), (Bytes{IAC, IAC}));

    struct Case {
        uint32_t bps;
        Bytes wire;
    };
    // The rate goes out as four bytes, highest first: 9600 is 0x2580, hence 00 00 25 80. Doubling
    // applies to the value bytes, not to the IAC that opens or closes the command.
    const Case cases[] = {
        {9600, {IAC, SB, OPT_COM_PORT, 1, 0x00, 0x00, 0x25, 0x80, IAC, SE}},
        {115200, {IAC, SB, OPT_COM_PORT, 1, 0x00, 0x01, 0xC2, 0x00, IAC, SE}},
        {255, {IAC, SB, OPT_COM_PORT, 1, 0x00, 0x00, 0x00, IAC, IAC, IAC, SE}},  // 115200 / 451
        {0xFFFFFFFF, {IAC, SB, OPT_COM_PORT, 1, IAC, IAC, IAC, IAC, IAC, IAC, IAC, IAC, IAC, SE}},
    };
    for (const Case& c : cases) {
        size_t n = encode_baudrate(c.bps, out);
        // Only the first n bytes count, since out may still hold the tail of a longer command.
        EXPECT_EQ(Bytes(out, out + n), c.wire) << c.bps;
    }
    uint8_t v = CONTROL_DTR_ON;
    size_t n = encode_command(CPC_SET_CONTROL, &v, 1, out);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{IAC, SB, OPT_COM_PORT, 5, 8, IAC, SE}));
}

// What the client encodes, a server-side reader of the same codec decodes
// back to the same bytes.
TEST(TelnetEncode, EveryByteValueRoundTrips)
{
    Bytes wire, sent;
    for (int i = 0; i < 512; i++) {
        // As 37 is odd, the first 256 steps give each byte value once; the second 256 do so again,
        // shifted by one. 0xFF comes up at i = 83 and i = 422, so the 512 bytes become 514 on the
        // wire.
        uint8_t b = (uint8_t)(i * 37 + (i >> 8));
        sent.push_back(b);
        uint8_t out[2];
        size_t n = encode_data(b, out);
        wire.insert(wire.end(), out, out + n);
    }
    Client reader;
    Recorder r;
    reader.receive(wire.data(), wire.size(), r);
    EXPECT_EQ(r.data_bytes, sent);
    // A 0xFF left single would make the reader take the next byte as a command, losing data and
    // perhaps causing a reply.
    EXPECT_TRUE(r.replies.empty());
}

}
