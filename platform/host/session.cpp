#include "session.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "fatal.h"
#include "wiring.h"

namespace host {

namespace {

struct Session {
    Terminal term{STDIN_FILENO, STDOUT_FILENO};
    std::unique_ptr<PortBus> bus;
};

PortBus* volatile bus_for_signal;  // what the signal path may shut down
Terminal* volatile term_for_signal;

// Notices of the set-up wait until the screen has been cleared, so that
// the clearing does not wipe them before they are read.
bool notices_held = true;
std::string held_notices;

void write_stderr(const std::string& text)
{
    ssize_t r = ::write(STDERR_FILENO, text.data(), text.size());
    (void)r;
}

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Ends the run by the signal that came, after the clean-up, so that the
// caller sees how it ended.
void on_signal(int sig)
{
    cleanup();
    signal(sig, SIG_DFL);
    raise(sig);
}

void on_exit_cleanup()
{
    cleanup();
    release_notices();
}

Session& session()
{
    static Session* s = [] {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        for (int sig : CLEANUP_SIGNALS)
            sigaddset(&sa.sa_mask, sig);
        sa.sa_flags = SA_NODEFER | SA_RESETHAND;
        for (int sig : CLEANUP_SIGNALS)
            sigaction(sig, &sa, nullptr);

        auto* ns = new Session;
        // COM1 first: a wiring that cannot be set up ends the run before
        // the terminal is touched or the screen cleared.
        ns->bus = open_com1(std::getenv("LINETEST_COM1"));
        bus_for_signal = ns->bus.get();
        ns->term.open();
        term_for_signal = &ns->term;
        std::atexit(on_exit_cleanup);
        return ns;
    }();
    return *s;
}

}  // namespace

PortBus& com1() { return *session().bus; }
Terminal& terminal() { return session().term; }

void idle_wait()
{
    Session& s = session();
    EventSource* sources[] = {&s.term, s.bus.get()};
    wait_for_event(sources, 2);
}

void cleanup() noexcept
{
    if (PortBus* b = bus_for_signal)
        b->shutdown();
    if (Terminal* t = term_for_signal)
        t->restore();
}

void notice(const std::string& message)
{
    std::string line = "linetest: " + message + "\n";
    if (notices_held)
        held_notices += line;
    else
        write_stderr(line);
}

void release_notices()
{
    notices_held = false;
    write_stderr(held_notices);
    held_notices.clear();
}

void fatal(int status, const std::string& message)
{
    cleanup();
    release_notices();
    notice(message);
    _exit(status);
}

}  // namespace host
