// The settle window of modem status that lags. USB serial adapters report
// their input lines late (an FTDI adapter sends its status every 16 ms by
// default, others on change over USB), so a status read right after DTR or
// RTS changed can still show the previous step through a loopback plug.
// After a change of the outputs, the next status read waits, bounded, for
// the reported lines to move and then hold still.
#ifndef HOST_STATUS_SETTLE_H
#define HOST_STATUS_SETTLE_H

#include <cstdint>

#include "line.h"

namespace host {

class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t now_ns() = 0;
    virtual void sleep_ns(int64_t ns) = 0;
};

// CLOCK_MONOTONIC and nanosleep.
class MonotonicClock final : public Clock {
public:
    int64_t now_ns() override;
    void sleep_ns(int64_t ns) override;
};

class StatusSettle {
public:
    // The longest a status read waits after an output change: a line that
    // nothing is wired to shows no change and costs this much per step.
    static constexpr int64_t WINDOW_NS = 50'000'000;
    // Once the lines moved they must hold this long: DTR and RTS change by
    // two requests, and an adapter may report the two inputs that follow
    // them in two reports, one period (16 ms on an FTDI adapter) apart.
    static constexpr int64_t QUIET_NS = 20'000'000;
    // How often the lines are sampled while the window is open.
    static constexpr int64_t STEP_NS = 1'000'000;

    explicit StatusSettle(Clock& clock) : clock_(clock) {}

    // The outputs changed just now; before is what the inputs showed then.
    void outputs_changed(const ModemLines& before);

    // The lines, read with sample() (ModemLines sample()), after the window
    // when one is open; at once otherwise.
    template <class Sample>
    ModemLines read(Sample sample)
    {
        ModemLines m = sample();
        while (waiting(m))
            m = sample();
        return m;
    }

private:
    bool waiting(const ModemLines& m);  // sleeps one step when it returns true

    Clock& clock_;
    bool open_ = false;
    bool moved_ = false;
    ModemLines last_{};
    int64_t deadline_ = 0;
    int64_t moved_at_ = 0;
};

}

#endif
