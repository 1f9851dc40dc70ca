/*
 * Delays a modem status read after an output change: outputs_changed opens a window, and waiting,
 * called after each sample, sleeps in steps until the lines have held still or the deadline
 * passes.
 */
#include "status_settle.h"

#include "clock.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace host {

int64_t MonotonicClock::now_ns()
{
    return monotonic_ns();
}

void MonotonicClock::sleep_ns(int64_t ns)
{
    timespec t = {(time_t)(ns / 1'000'000'000), (long)(ns % 1'000'000'000)};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

void StatusSettle::outputs_changed(const ModemLines& before)
{
    open_ = true;
    moved_ = false;
    last_ = before;
    deadline_ = clock_.now_ns() + WINDOW_NS;
}

bool StatusSettle::waiting(const ModemLines& m)
{
    if (!open_)
        return false;
    int64_t now = clock_.now_ns();
    if (m != last_) {
        last_ = m;
        moved_ = true;
        moved_at_ = now;
    }
    // A move at 10 ms ends the wait at 30; one at 40 ends it at 50, the deadline.
    int64_t until = moved_ ? std::min(deadline_, moved_at_ + QUIET_NS) : deadline_;
    if (now >= until) {
        open_ = false;
        return false;
    }
    clock_.sleep_ns(std::min(STEP_NS, until - now));
    return true;
}

}
