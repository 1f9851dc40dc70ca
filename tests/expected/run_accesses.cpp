/*
 * Turns a Run into the port accesses it must cause and compares a recorded log with them. A log
 * has to pass through fold before matches, because whole_run returns a folded list and the number
 * of polls varies from run to run. Reads carry a mask, so status bits outside it may take any
 * value, while writes are compared in full.
 */
#include "run_accesses.h"

#include <cstdio>

namespace expected {

namespace {
constexpr uint16_t BASE = 0x3F8;
constexpr uint16_t THR = BASE + 0, RBR = BASE + 0, IER = BASE + 1, LCR = BASE + 3;
constexpr uint16_t MCR = 0x3FC, LSR = BASE + 5, MSR = 0x3FE;
constexpr uint8_t DR = 0x01, THRE = 0x20, DSR = 0x20, CTS = 0x10;

Access w(uint16_t port, uint8_t v) { return {'W', port, v, 0xFF}; }
Access r(uint16_t port, uint8_t v, uint8_t mask) { return {'R', port, v, mask}; }
}

std::vector<Access> whole_run(const Run& run)
{
    // At 9600 baud the divisor is 115200 / 9600 = 12: high byte 0x00 through IER, then low byte
    // 0x0C through THR, both while LCR holds 0x83.
    std::vector<Access> a = {
        w(IER, 0x00), w(LCR, 0x83), w(IER, 0x00), w(THR, 0x0C), w(LCR, 0x03),
    };
    for (uint8_t i = 0; i < 4; i++) {
        a.push_back(w(MCR, i));
        a.push_back(r(MSR, (run.dsr_cts[i] & 2) ? DSR : 0, DSR));
        a.push_back(r(MSR, (run.dsr_cts[i] & 1) ? CTS : 0, CTS));
    }
    for (uint8_t b : {0x09, 0x68, 0x00, 0x00}) {
        a.push_back(r(LSR, THRE, THRE));
        a.push_back(w(THR, b));
    }
    for (int i = 0; i < 4; i++) {
        if (i < run.replies) {
            a.push_back(r(LSR, DR, DR));
            a.push_back(r(RBR, run.reply[i], 0xFF));
        } else {
            // Mask 0 accepts any status, since a byte may arrive together with the key.
            a.push_back(r(LSR, 0, 0));  // the pass that saw the key: status read, no RBR read
        }
    }
    a.push_back(w(MCR, 0x00));
    // With replies at 2, the last two waits leave adjacent status reads, which become one.
    return fold(a);  // the waits that a key ends at once are polls too
}

std::vector<Access> fold(const std::vector<Access>& log)
{
    std::vector<Access> out;
    for (const Access& x : log) {
        if (!out.empty() && x.dir == 'R' && x.port == LSR && out.back().dir == 'R' &&
            out.back().port == LSR)
            out.back() = x;
        else
            out.push_back(x);
    }
    return out;
}

bool matches(const std::vector<Access>& log, const std::vector<Access>& want, std::string* why)
{
    char line[160];
    size_t n = log.size() < want.size() ? log.size() : want.size();
    for (size_t k = 0; k < n; k++) {
        const Access& g = log[k];
        const Access& e = want[k];
        // A wanted 20/20 accepts a read of 0x60: the XOR gives 0x40, which the mask clears.
        bool ok = g.dir == e.dir && g.port == e.port &&
                  (e.dir == 'W' ? g.value == e.value : ((g.value ^ e.value) & e.mask) == 0);
        if (!ok) {
            if (why) {
                std::snprintf(line, sizeof line,
                              "access %zu: got %c %04X %02X, want %c %04X %02X/%02X", k, g.dir,
                              g.port, g.value, e.dir, e.port, e.value, e.mask);
                *why = line;
            }
            return false;
        }
    }
    // Lengths are compared last, so a log that goes wrong midway is reported at its first
    // differing access, not as a count.
    if (log.size() != want.size()) {
        if (why) {
            std::snprintf(line, sizeof line, "%zu accesses, want %zu", log.size(), want.size());
            *why = line;
        }
        return false;
    }
    return true;
}

std::string to_text(const std::vector<Access>& list)
{
    std::string s;
    char line[32];
    for (const Access& a : list) {
        if (a.dir == 'W')
            std::snprintf(line, sizeof line, "W %04X %02X\n", a.port, a.value);
        else
            std::snprintf(line, sizeof line, "R %04X %02X/%02X\n", a.port, a.value, a.mask);
        s += line;
    }
    return s;
}

}
