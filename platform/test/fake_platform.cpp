/*
 * Answers the program's port and console calls from one shared Platform and logs each call there
 * through record. Calls that return a value settle it before logging, so a hook that adds a key or
 * byte affects the next call, not the current one. Scripts, keys and hook have to be set after
 * reset, which clears them along with the log.
 */
#include "fake_platform.h"


#include "console.h"
#include "format16.h"
#include "port.h"

namespace fake {

namespace {
Platform current;

void record(Event e)
{
    Platform& p = current;
    // Console calls count towards the limit too. The check comes before the push, so with
    // max_events at 100000 the 100001st event throws and is not logged.
    if (p.log.size() >= p.max_events)
        throw Stuck("more accesses than a run needs: a poll that never ends");
    p.log.push_back(e);
    if (p.hook)
        p.hook(p.log.back());
}
}

Platform& platform() { return current; }

Platform& reset()
{
    current = Platform{};
    return current;
}

std::string Platform::screen() const
{
    std::string s;
    for (const Event& e : log)
        if (e.call == Call::Printf)
            s += e.text;
    return s;
}

std::vector<Platform::Access> Platform::accesses() const
{
    std::vector<Access> a;
    for (const Event& e : log)
        if (e.call == Call::PortRead || e.call == Call::PortWrite)
            a.push_back({e.call == Call::PortRead ? 'R' : 'W', e.port, e.value});
    return a;
}

size_t Platform::count(Call call) const
{
    size_t n = 0;
    for (const Event& e : log)
        n += e.call == call;
    return n;
}

}  // namespace fake

using fake::Call;

uint8_t port_read(uint16_t port)
{
    fake::Platform& p = fake::platform();
    uint8_t v = 0xFF;
    auto q = p.reads.find(port);
    // A used-up script falls through to the default. With neither, 0xFF has every status bit set,
    // so an unscripted poll ends at once.
    if (q != p.reads.end() && !q->second.empty()) {
        v = q->second.front();
        q->second.pop_front();
    } else if (auto d = p.defaults.find(port); d != p.defaults.end()) {
        v = d->second;
    }
    fake::record({Call::PortRead, port, v, 0, {}});
    return v;
}

void port_write(uint16_t port, uint8_t value)
{
    fake::record({Call::PortWrite, port, value, 0, {}});
}

void clrscr()
{
    fake::record({Call::Clrscr, 0, 0, 0, {}});
}

int16_t kbhit()
{
    int16_t r = fake::platform().keys.empty() ? 0 : 1;
    fake::record({Call::Kbhit, 0, 0, r, {}});
    return r;
}

int16_t getch()
{
    fake::Platform& p = fake::platform();
    if (p.keys.empty())
        throw fake::Stuck("getch with no key to come");
    int16_t k = p.keys.front();
    p.keys.pop_front();
    fake::record({Call::Getch, 0, 0, k, {}});
    return k;
}

namespace con {

void put_text(const char* text, uint16_t n)
{
    fake::record({Call::Printf, 0, 0, 0, std::string(text, n)});
}

}
