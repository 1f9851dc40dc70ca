// The settle window: the emulated UART over a line whose status reports lag
// behind DTR and RTS, as a USB adapter's do, with a loopback plug on it.

#include <gtest/gtest.h>

#include <vector>

#include "status_settle.h"
#include "uart.h"

namespace {

using namespace host;

constexpr int64_t MS = 1'000'000;

struct FakeClock final : Clock {
    int64_t t = 1000 * MS;
    int64_t now_ns() override { return t; }
    void sleep_ns(int64_t ns) override { t += ns; }
};

// One output as it changed over time.
struct Trace {
    std::vector<std::pair<int64_t, bool>> changes;  // (time, new level)
    bool at(int64_t t) const
    {
        bool v = false;
        for (auto& [when, level] : changes)
            if (when <= t)
                v = level;
        return v;
    }
};

// How the adapter reports its inputs.
struct Lag {
    const char* name;
    int64_t dsr_ns, cts_ns;  // delay from an output change to its report
    int64_t period_ns;       // 0: on change; else one report of the state every period
    int64_t rts_after_ns;    // RTS is set by a request of its own, this long after DTR
    bool wired;              // false: nothing on the port, inputs stay off
    friend void PrintTo(const Lag& l, std::ostream* os) { *os << l.name; }
};

// A line with a loopback plug (DTR to DSR, RTS to CTS) on an adapter whose
// reports lag; it uses the settle window as the device line does.
struct LaggingLine final : Line {
    FakeClock& clock;
    Lag lag;
    StatusSettle settle{clock};
    Trace dtr, rts;
    bool out_dtr = false, out_rts = false;

    LaggingLine(FakeClock& c, const Lag& l) : clock(c), lag(l) {}

    ModemLines reported() const
    {
        int64_t t = clock.t;
        if (lag.period_ns)
            t = t / lag.period_ns * lag.period_ns;  // the last report
        if (!lag.wired)
            return {};
        return {rts.at(t - lag.cts_ns), dtr.at(t - lag.dsr_ns), false, dtr.at(t - lag.dsr_ns)};
    }

    void set_control(bool d, bool r) override
    {
        if (d == out_dtr && r == out_rts)
            return;
        ModemLines before = reported();
        if (d != out_dtr)
            dtr.changes.push_back({clock.t, d});
        if (r != out_rts)
            rts.changes.push_back({clock.t + lag.rts_after_ns, r});
        out_dtr = d;
        out_rts = r;
        settle.outputs_changed(before);
    }
    ModemLines modem_lines() override
    {
        return settle.read([this] { return reported(); });
    }
    void set_format(const LineFormat&) override {}
    bool can_send() override { return true; }
    void send(uint8_t) override {}
    bool byte_available() override { return false; }
    uint8_t read_byte() override { return 0; }
};

class SettleWindow : public ::testing::TestWithParam<Lag> {};

// The control-line test's four steps: each MCR write, then DSR and CTS by
// two separate MSR reads.
TEST_P(SettleWindow, StepsShowWhatTheCableDoesWithinTheWindow)
{
    const Lag& lag = GetParam();
    FakeClock clock;
    LaggingLine line(clock, lag);
    Uart u(line);
    u.write(UART_MCR, 0x03);  // the device's open raised DTR and RTS
    u.read(UART_MSR);
    for (uint8_t i = 0; i < 4; i++) {
        u.write(UART_MCR, i);
        int64_t t0 = clock.t;
        uint8_t first = u.read(UART_MSR);
        int64_t waited = clock.t - t0;
        uint8_t second = u.read(UART_MSR);
        EXPECT_EQ(clock.t - t0, waited) << "the second read of a step does not wait";
        EXPECT_LE(waited, StatusSettle::WINDOW_NS) << "step " << int(i);
        bool dsr = lag.wired && (i & MCR_DTR), cts = lag.wired && (i & MCR_RTS);
        EXPECT_EQ((first & MSR_DSR) != 0, dsr) << "step " << int(i);
        EXPECT_EQ((second & MSR_CTS) != 0, cts) << "step " << int(i);
        if (!lag.wired) {
            EXPECT_EQ(waited, StatusSettle::WINDOW_NS) << "nothing moves: the whole window";
        }
        clock.t += 500 * MS;  // the user reads the screen and presses a key
    }
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, SettleWindow,
    ::testing::Values(Lag{"at_once", 0, 0, 0, 0, true},
                      Lag{"on_change_one_report", 3 * MS, 3 * MS, 0, 0, true},
                      Lag{"on_change_two_reports", 6 * MS, 9 * MS, 0, 1 * MS, true},
                      Lag{"every_16ms", 0, 0, 16 * MS, 0, true},
                      Lag{"every_16ms_requests_1ms_apart", 0, 0, 16 * MS, 1 * MS, true},
                      Lag{"every_16ms_inputs_follow_late", 2 * MS, 2 * MS, 16 * MS, 1 * MS, true},
                      Lag{"nothing_wired", 0, 0, 16 * MS, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Settle, IsBoundedWhenTheReportComesTooLate)
{
    FakeClock clock;
    LaggingLine line(clock, Lag{"late", 80 * MS, 80 * MS, 0, 0, true});
    Uart u(line);
    u.write(UART_MCR, MCR_DTR);
    int64_t t0 = clock.t;
    EXPECT_EQ(u.read(UART_MSR) & MSR_DSR, 0);  // still the old level
    EXPECT_EQ(clock.t - t0, StatusSettle::WINDOW_NS);
}

}
