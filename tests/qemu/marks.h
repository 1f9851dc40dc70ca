// The guest launcher's marks in QEMU's trace: two writes each to port 0x80,
// the PC's POST diagnostic port, which nothing else on the bus decodes. The
// guest kernel writes 0x00 there as its I/O delay, so a mark is a pair of
// other values, written back to back.
#ifndef QEMU_MARKS_H
#define QEMU_MARKS_H

#include <cstdint>

namespace marks {

constexpr uint16_t PORT = 0x80;
constexpr uint8_t LEAD = 0x4C;   // first write of either mark
constexpr uint8_t START = 0x53;  // second write: the program is about to run
constexpr uint8_t END = 0x45;    // second write: the program has ended

}

#endif
