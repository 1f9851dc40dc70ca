// Terminal key sequences to PC keyboard codes. One key press gives the
// codes a PC's read-without-echo gives: one code for a plain key, 0x00 then
// the scan code for an extended key (function keys, the cursor block, Alt
// with a key). CSI and SS3 forms, xterm's modifier forms (";N" before the
// final byte) and the Linux console's F1..F5 are understood.
//
// A lone ESC cannot be told from the start of a sequence until more bytes
// come or none do: the decoder holds an incomplete sequence until the next
// feed completes it or flush() declares it ended (the console calls flush
// after a short quiet time, and at the end of its input).
#ifndef HOST_KEY_DECODER_H
#define HOST_KEY_DECODER_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace host {

class KeyDecoder {
public:
    // Decodes bytes and appends the codes of every complete key to out.
    void feed(const uint8_t* bytes, size_t n, std::deque<uint8_t>& out);
    // Ends an incomplete sequence: a lone ESC is the Escape key.
    void flush(std::deque<uint8_t>& out);
    // True while an incomplete sequence is held.
    bool pending() const { return !held_.empty(); }

    // Upper bound on a held sequence; longer ones are dropped as noise.
    static constexpr size_t MAX_SEQUENCE = 32;

private:
    enum class Step { Incomplete, Done };
    Step decode(std::deque<uint8_t>& out);

    std::string held_;  // bytes of the key being decoded
};

}

#endif
