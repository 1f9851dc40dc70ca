// The recording platform that the unit tests link instead of a real one.
// Every port access (port, direction, value) and console call is logged in
// order; reads are served from per-port scripts, then per-port defaults;
// keys are served from a queue. A hook sees every event as it happens, so
// a test can make a key or a byte arrive at a chosen moment.
#ifndef FAKE_PLATFORM_H
#define FAKE_PLATFORM_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace fake {

enum class Call { PortRead, PortWrite, Clrscr, Printf, Getch, Kbhit };

struct Event {
    Call call;
    uint16_t port = 0;   // port accesses
    uint8_t value = 0;   // byte read or written
    int16_t result = 0;  // kbhit/getch result
    std::string text;    // printf output
};

// Thrown when the program would wait forever: getch with no key left, or
// more accesses than a run can need (a poll that never ends).
struct Stuck : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Platform {
    std::vector<Event> log;
    std::map<uint16_t, std::deque<uint8_t>> reads;  // served first, in order
    std::map<uint16_t, uint8_t> defaults;           // then these; else 0xFF
    std::deque<int16_t> keys;                       // key codes waiting
    std::function<void(const Event&)> hook;         // after each event is logged
    size_t max_events = 100000;

    // The text printed so far.
    std::string screen() const;
    // The port accesses only, as the expected list writes them.
    struct Access { char dir; uint16_t port; uint8_t value; };
    std::vector<Access> accesses() const;
    size_t count(Call call) const;
};

// The platform the operations use now; reset() makes a fresh one.
Platform& platform();
Platform& reset();

}

// The system's entry, renamed for the tests (see tests/CMakeLists.txt).
int linetest_main();

#endif
