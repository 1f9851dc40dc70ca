#include "qemu_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "marks.h"

namespace qemu_trace {

namespace {

constexpr unsigned long COM1_FIRST = 0x3F8, COM1_LAST = 0x3FF;

struct Op {
    char dir;   // 'R' or 'W'
    unsigned long addr, value, size;
};

// The number after key in line, in base 16 or 10; false when key is absent.
bool field(const std::string& line, const char* key, int base, unsigned long& out)
{
    size_t at = line.find(key);
    if (at == std::string::npos)
        return false;
    const char* start = line.c_str() + at + std::strlen(key);
    char* end = nullptr;
    out = std::strtoul(start, &end, base);
    return end != start;
}

// memory_region_ops_read/_write: "... addr 0x3fd value 0x60 size 1 name 'serial'".
// The log backend may put "pid@seconds:" before the event name.
bool parse_op(const std::string& line, Op& op)
{
    if (line.find("memory_region_ops_read ") != std::string::npos)
        op.dir = 'R';
    else if (line.find("memory_region_ops_write ") != std::string::npos)
        op.dir = 'W';
    else
        return false;
    return field(line, " addr 0x", 16, op.addr) && field(line, " value 0x", 16, op.value) &&
           field(line, " size ", 10, op.size);
}

// serial_update_parameters: "baudrate=9600 parity='N' data=8 stop=1".
bool parse_format(const std::string& line, Format& f)
{
    size_t at = line.find("serial_update_parameters ");
    if (at == std::string::npos)
        return false;
    return std::sscanf(line.c_str() + at, "serial_update_parameters baudrate=%u parity='%c' data=%d stop=%d",
                       &f.baud, &f.parity, &f.data_bits, &f.stop_bits) == 4;
}

}  // namespace

Window read_window(std::istream& trace)
{
    Window w;
    std::string line;
    bool after_lead = false;      // the last write to the mark port was the lead
    bool last_was_com1_write = false;
    char text[160];

    while (std::getline(trace, line)) {
        w.lines++;
        Format f;
        if (parse_format(line, f)) {
            // QEMU reports a UART's new format right after the write that
            // changed it; the event does not say which UART, the write does.
            if (w.started && !w.ended && last_was_com1_write) {
                w.formatted = true;
                w.format = f;
            }
            continue;
        }
        Op op;
        if (!parse_op(line, op))
            continue;
        last_was_com1_write = false;

        if (op.addr == marks::PORT && op.dir == 'W') {
            if (after_lead && op.value == marks::START) {
                if (w.started)
                    w.faults.push_back("a second start mark");
                w.started = true;
            } else if (after_lead && op.value == marks::END && w.started) {
                if (w.ended)
                    w.faults.push_back("a second end mark");
                w.ended = true;
            }
            after_lead = op.value == marks::LEAD;
            continue;
        }
        if (op.addr < COM1_FIRST || op.addr > COM1_LAST || !w.started || w.ended)
            continue;
        if (op.size != 1) {
            std::snprintf(text, sizeof text, "a %lu-byte %s at port %04lX", op.size,
                          op.dir == 'R' ? "read" : "write", op.addr);
            w.faults.push_back(text);
        }
        w.com1.push_back({op.dir, (uint16_t)op.addr, (uint8_t)op.value, 0xFF});
        last_was_com1_write = op.dir == 'W';
    }
    if (!w.started)
        w.faults.push_back("no start mark");
    else if (!w.ended)
        w.faults.push_back("no end mark after the start mark");
    return w;
}

std::string to_text(const Format& f)
{
    char text[48];
    std::snprintf(text, sizeof text, "%u %c %d %d", f.baud, f.parity, f.data_bits, f.stop_bits);
    return text;
}

}
