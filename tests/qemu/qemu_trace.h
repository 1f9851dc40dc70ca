// QEMU's trace of a guest run, read back: the log backend's lines of the
// events memory_region_ops_read/_write (every bus access, with its absolute
// port, value and size) and serial_update_parameters (the line format a
// UART was just programmed with). Out of it come COM1's accesses between
// the launcher's two marks (marks.h); the guest kernel touches COM1 only
// while it boots, before them.
#ifndef QEMU_TRACE_H
#define QEMU_TRACE_H

#include <istream>
#include <string>
#include <vector>

#include "run_accesses.h"

namespace qemu_trace {

// A line format as serial_update_parameters reports it.
struct Format {
    unsigned baud = 0;
    char parity = '?';
    int data_bits = 0;
    int stop_bits = 0;

    bool operator==(const Format&) const = default;
};

struct Window {
    bool started = false;                  // the start mark was seen
    bool ended = false;                    // the end mark was seen after it
    std::vector<expected::Access> com1;    // COM1's accesses between the marks, in order
    bool formatted = false;                // COM1 was programmed between the marks
    Format format;                         // the last format it was programmed with
    std::vector<std::string> faults;       // what breaks the rules, one line each
    unsigned long lines = 0;               // trace lines read
};

Window read_window(std::istream& trace);

// "9600 N 8 1"
std::string to_text(const Format& format);

}

#endif
