// Fuzz target of the telnet receive path: whatever a server sends, the
// codec stays within its bounds, produces no more than it was given, answers
// only with well-formed negotiation, and means the same whatever way the
// stream was split. The first byte of an input picks the opening offer and
// the size of the pieces it is fed in.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "telnet.h"

namespace {

using namespace host::telnet;

struct Recorder : Sink {
    std::vector<uint8_t> data_bytes, replies;
    std::vector<std::vector<uint8_t>> commands;
    std::vector<bool> agreements;

    void data(uint8_t b) override { data_bytes.push_back(b); }
    void reply(const uint8_t* b, size_t n) override
    {
        // A reply is one negotiation: IAC, a verb, an option.
        if (n != 3 || b[0] != IAC || b[1] < WILL || b[1] > DONT)
            abort();
        replies.insert(replies.end(), b, b + n);
    }
    void com_port(uint8_t c, const uint8_t* v, size_t n) override
    {
        if (n + 1 > Client::MAX_SUB || c > 255 - CPC_SERVER_OFFSET)
            abort();
        std::vector<uint8_t> cmd{c};
        cmd.insert(cmd.end(), v, v + n);
        commands.push_back(cmd);
    }
    void com_port_agreed(bool a) override { agreements.push_back(a); }
};

void check(bool ok)
{
    if (!ok)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = input[0];
    const uint8_t* bytes = input + 1;
    const size_t n = size - 1;
    const bool started = mode & 1;
    const size_t piece = 1 + (mode >> 1);  // 1..128 bytes a read

    Client whole, split;
    Recorder a, b;
    if (started) {
        whole.start(a);
        split.start(b);
    }
    const size_t offer = a.replies.size();
    whole.receive(bytes, n, a);
    for (size_t off = 0; off < n; off += piece)
        split.receive(bytes + off, off + piece <= n ? piece : n - off, b);

    check(a.data_bytes.size() <= n);
    check(a.replies.size() - offer <= n);
    check(a.data_bytes == b.data_bytes && a.replies == b.replies && a.commands == b.commands &&
          a.agreements == b.agreements);
    check(whole.com_port_enabled() == split.com_port_enabled());

    // Data encoded by the sending side reads back as itself.
    std::vector<uint8_t> wire;
    for (size_t i = 0; i < n; i++) {
        uint8_t out[2];
        size_t k = encode_data(bytes[i], out);
        wire.insert(wire.end(), out, out + k);
    }
    Client reader;
    Recorder r;
    reader.receive(wire.data(), wire.size(), r);
    check(r.data_bytes == std::vector<uint8_t>(bytes, bytes + n) && r.replies.empty());
    return 0;
}
