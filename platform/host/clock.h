// CLOCK_MONOTONIC: the clock of every time limit, spin and delay of the
// host platform.
#ifndef HOST_CLOCK_H
#define HOST_CLOCK_H

#include <cstdint>
#include <ctime>

namespace host {

inline int64_t monotonic_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1'000'000'000 + t.tv_nsec;
}

inline long monotonic_ms()
{
    return (long)(monotonic_ns() / 1'000'000);
}

}

#endif
