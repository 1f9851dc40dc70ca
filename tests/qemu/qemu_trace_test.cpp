// Reading QEMU's trace back: only COM1, only between the launcher's marks,
// and the line format only from a write to COM1.

#include <gtest/gtest.h>

#include <sstream>

#include "qemu_trace.h"

namespace {

using expected::Access;

qemu_trace::Window read(const std::string& text)
{
    std::istringstream in(text);
    return qemu_trace::read_window(in);
}

std::string op(const char* dir, unsigned addr, unsigned value, unsigned size = 1, const char* name = "serial")
{
    char line[200];
    std::snprintf(line, sizeof line,
                  "memory_region_ops_%s cpu 0 mr 0x55d0c0ffee00 addr 0x%x value 0x%x size %u name '%s'\n",
                  dir, addr, value, size, name);
    return line;
}

const std::string START = op("write", 0x80, 0x4C, 1, "ioport80") + op("write", 0x80, 0x53, 1, "ioport80");
const std::string END = op("write", 0x80, 0x4C, 1, "ioport80") + op("write", 0x80, 0x45, 1, "ioport80");
const std::string FORMAT_9600 = "serial_update_parameters baudrate=9600 parity='N' data=8 stop=1\n";
const std::string FORMAT_115200 = "serial_update_parameters baudrate=115200 parity='E' data=7 stop=2\n";

TEST(QemuTrace, TakesOnlyComOneBetweenTheMarks)
{
    std::string trace =
        // The kernel probes COM1 while booting, and writes 0 to port 0x80 as its I/O delay.
        op("write", 0x3FB, 0x83) + FORMAT_115200 + op("read", 0x3FD, 0x60) + op("write", 0x80, 0x00, 1, "ioport80") +
        START +
        op("write", 0x3F9, 0x00) + op("write", 0x80, 0x00, 1, "ioport80") + op("write", 0x3FB, 0x83) + FORMAT_9600 +
        // The console UART at 0x2F8 is reprogrammed meanwhile: its format is not COM1's.
        op("write", 0x2FB, 0x03) + FORMAT_115200 + op("read", 0x2FD, 0x60) +
        // The log backend may prefix pid@time.
        "1234@1700000000.000001:" + op("read", 0x3FE, 0xB0) + op("read", 0x70, 0x00, 1, "rtc") +
        END +
        op("write", 0x3FC, 0x00);

    qemu_trace::Window w = read(trace);
    EXPECT_TRUE(w.faults.empty()) << w.faults.front();
    std::vector<Access> want = {{'W', 0x3F9, 0x00, 0xFF}, {'W', 0x3FB, 0x83, 0xFF}, {'R', 0x3FE, 0xB0, 0xFF}};
    EXPECT_EQ(w.com1, want);
    ASSERT_TRUE(w.formatted);
    EXPECT_EQ(w.format, (qemu_trace::Format{9600, 'N', 8, 1}));
}

TEST(QemuTrace, AFormatAfterAnotherUartsWriteIsNotComOnes)
{
    qemu_trace::Window w = read(START + op("write", 0x2FB, 0x03) + FORMAT_9600 + op("read", 0x3FD, 0x60) + END);
    EXPECT_FALSE(w.formatted);
}

struct MarkCase {
    const char* name;
    std::string trace;
    const char* fault;  // nullptr: none
};

void PrintTo(const MarkCase& c, std::ostream* os)
{
    *os << c.name;
}

class QemuTraceMarks : public ::testing::TestWithParam<MarkCase> {};

TEST_P(QemuTraceMarks, AreFoundOnlyAsWholePairs)
{
    qemu_trace::Window w = read(GetParam().trace);
    if (GetParam().fault) {
        ASSERT_FALSE(w.faults.empty());
        EXPECT_EQ(w.faults.front(), GetParam().fault);
    } else {
        EXPECT_TRUE(w.faults.empty()) << w.faults.front();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QemuTraceMarks,
    ::testing::Values(
        MarkCase{"whole", START + END, nullptr},
        MarkCase{"none", op("write", 0x3F9, 0), "no start mark"},
        MarkCase{"no_end", START + op("write", 0x3F9, 0), "no end mark after the start mark"},
        MarkCase{"end_before_start", END + START, "no end mark after the start mark"},
        // A kernel I/O delay between the two writes of a mark breaks the pair.
        MarkCase{"broken_pair",
                 op("write", 0x80, 0x4C, 1, "ioport80") + op("write", 0x80, 0x00, 1, "ioport80") +
                     op("write", 0x80, 0x53, 1, "ioport80") + END,
                 "no start mark"},
        MarkCase{"two_starts", START + START + END, "a second start mark"},
        MarkCase{"wide_access", START + op("read", 0x3F8, 0x1234, 2) + END, "a 2-byte read at port 03F8"}),
    [](const auto& info) { return std::string(info.param.name); });

}
