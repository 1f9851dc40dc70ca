/*
 * Resolves the setting against the linked wiring table in row order: the first matching row opens
 * the port, so a broad prefix must come after narrower ones.
 */
#include "wiring.h"

#include <cstring>

#include "fatal.h"

namespace host {

std::unique_ptr<PortBus> open_com1(const char* value)
{
    std::string v = value ? value : "";
    if (v.empty())
        v = "loop://";
    for (const Wiring& w : wirings()) {
        size_t n = std::strlen(w.prefix);
        // A value shorter than the prefix compares unequal, so it cannot match.
        if (w.exact ? v == w.prefix : v.compare(0, n, w.prefix) == 0)
            return w.open(v);
    }
    std::string known;
    for (const Wiring& w : wirings())
        if (!w.label || *w.label)
            known += (known.empty() ? "" : ", ") + std::string(w.label ? w.label : w.prefix);
    fatal(EXIT_SETUP, "LINETEST_COM1=" + shown(v) + ": unknown wiring (this build knows " +
                          known + ")");
}

}
