// Holds QEMU's trace of a guest run against the expected access list of a
// whole run, the one the unit tests use:
//
//   qemu-trace-check TRACE run DSRCTS [REPLY]
//     DSRCTS  four digits 0..3, one per control-line step: bit 1 DSR, bit 0 CTS
//     REPLY   the reply bytes the program read before a key ended the
//             wait, in hex (FF005AA5); none when the key came first
//   qemu-trace-check TRACE cut STEPS DSRCTS
//     the run was interrupted in the key wait of control-line step STEPS
//     (1..4): the accesses of set-up and of STEPS steps, then the clean-up
//     dropping DTR and RTS
//   qemu-trace-check TRACE none
//     the program made no access to COM1 at all
//
// Prints what it found; exits 0 when the trace matches, 1 when not, 2 on
// bad arguments or an unreadable trace.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "qemu_trace.h"
#include "run_accesses.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: qemu-trace-check TRACE run DSRCTS [REPLY] | TRACE cut STEPS DSRCTS | TRACE none\n");
    return 2;
}

bool parse_run(const char* dsr_cts, const char* reply, expected::Run& run)
{
    if (std::strlen(dsr_cts) != 4)
        return false;
    for (int i = 0; i < 4; i++) {
        if (dsr_cts[i] < '0' || dsr_cts[i] > '3')
            return false;
        run.dsr_cts[i] = (uint8_t)(dsr_cts[i] - '0');
    }
    size_t n = std::strlen(reply);
    if (n % 2 != 0 || n > 8)
        return false;
    run.replies = (int)(n / 2);
    for (int i = 0; i < run.replies; i++) {
        char hex[3] = {reply[2 * i], reply[2 * i + 1], 0};
        char* end = nullptr;
        run.reply[i] = (uint8_t)std::strtoul(hex, &end, 16);
        if (*end != 0)
            return false;
    }
    return true;
}

// The accesses of a run cut short in the key wait of step `steps`: the
// set-up's five writes and three accesses a step, as in a whole run, then,
// if that step raised DTR or RTS, the clean-up's write of the modem control
// register with both off (the program writes no other bit of it).
std::vector<expected::Access> cut_run(const expected::Run& run, int steps)
{
    std::vector<expected::Access> a = expected::whole_run(run);
    a.resize(5 + 3 * steps);
    uint8_t last_mcr = (uint8_t)(steps - 1);
    if (last_mcr & 0x03)
        a.push_back({'W', 0x3FC, 0x00, 0xFF});
    return a;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    std::string mode = argv[2];
    expected::Run run{};
    std::vector<expected::Access> want;
    if (mode == "run" && (argc == 4 || argc == 5) && parse_run(argv[3], argc == 5 ? argv[4] : "", run)) {
        want = expected::whole_run(run);
    } else if (mode == "cut" && argc == 5 && std::strlen(argv[3]) == 1 && argv[3][0] >= '1' &&
               argv[3][0] <= '4' && parse_run(argv[4], "", run)) {
        want = cut_run(run, argv[3][0] - '0');
    } else if (mode != "none" || argc != 3) {
        return usage();
    }
    bool none = mode == "none";

    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "qemu-trace-check: cannot read %s\n", argv[1]);
        return 2;
    }
    qemu_trace::Window w = qemu_trace::read_window(in);
    std::vector<expected::Access> got = expected::fold(w.com1);
    std::printf("trace: %lu lines, %zu COM1 accesses between the marks, %zu after folding\n",
                w.lines, w.com1.size(), got.size());

    bool ok = w.faults.empty();
    for (const std::string& f : w.faults)
        std::printf("trace: %s\n", f.c_str());

    if (!none) {
        const qemu_trace::Format line_format = {9600, 'N', 8, 1};
        if (!w.formatted) {
            std::printf("trace: COM1 was never programmed between the marks\n");
            ok = false;
        } else if (!(w.format == line_format)) {
            std::printf("trace: COM1 was left at %s, want %s\n", qemu_trace::to_text(w.format).c_str(),
                        qemu_trace::to_text(line_format).c_str());
            ok = false;
        } else {
            std::printf("trace: COM1 programmed %s\n", qemu_trace::to_text(w.format).c_str());
        }
    }
    std::string why;
    if (!expected::matches(got, want, &why)) {
        std::printf("trace: %s\n--- got (folded)\n%s--- want\n%s", why.c_str(),
                    expected::to_text(got).c_str(), expected::to_text(want).c_str());
        ok = false;
    }
    std::printf("trace: %s\n", ok ? "matches the expected accesses" : "MISMATCH");
    return ok ? 0 : 1;
}
