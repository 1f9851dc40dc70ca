// The port accesses of one whole run, as the program must make them, with
// every poll loop folded to its last, successful read. The unit tests hold
// the recording platform's log against it and the emulator tests hold
// QEMU's own trace against it, so both judge by one list.
#ifndef RUN_ACCESSES_H
#define RUN_ACCESSES_H

#include <cstdint>
#include <string>
#include <vector>

namespace expected {

struct Access {
    char dir;        // 'R' or 'W'
    uint16_t port;
    uint8_t value;   // the value written, or the value expected of a read
    uint8_t mask;    // bits of a read's value that are checked (0xFF for writes)

    bool operator==(const Access&) const = default;
};

struct Run {
    uint8_t dsr_cts[4];     // per step: bit 1 DSR, bit 0 CTS, as the line shows them
    int replies;            // reply bytes read before a key ends the wait (0..4)
    uint8_t reply[4];       // the bytes read
};

// The folded access list of a whole run.
std::vector<Access> whole_run(const Run& run);

// Folds each run of consecutive line status reads (the only register the
// program polls) into its last read. The two modem status reads of a step
// are separate accesses and stay two.
std::vector<Access> fold(const std::vector<Access>& log);

// True when log (already folded) matches want: same direction, port and
// written value, and each read's value equal to want's on want's mask.
bool matches(const std::vector<Access>& log, const std::vector<Access>& want, std::string* why);

// "W 03F9 00" / "R 03FD 20/20" (value/mask for reads), one access a line.
std::string to_text(const std::vector<Access>& list);

}

#endif
