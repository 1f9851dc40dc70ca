// /init of the test guest. Marks the start and the end of the program on
// port 0x80 (marks.h), runs /linetest in between with COM1 wired to the
// UART by direct port I/O, prints the program's exit status on the console
// and powers the guest off.
//
// The kernel passes unknown command-line words of the form name=value to
// init as environment: linetest_uid=N runs the program under that user id,
// without privileges, to see it refused the ports.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/reboot.h>
#include <sys/wait.h>
#include <unistd.h>

#include "marks.h"

namespace {

void mark(uint8_t which)
{
    outb(marks::LEAD, marks::PORT);
    outb(which, marks::PORT);
}

[[noreturn]] void power_off()
{
    std::fflush(stdout);
    sync();
    reboot(RB_POWER_OFF);
    // QEMU runs with -no-reboot: a reset ends it too.
    reboot(RB_AUTOBOOT);
    for (;;)
        pause();
}

// The child: a session of its own with the console as its controlling
// terminal, as after a login, so that Ctrl-C on the console interrupts it.
// Drops the launcher's own port right and, when asked, root, then becomes
// the program with nothing but its wiring in the environment.
[[noreturn]] void exec_program(const char* uid)
{
    ioperm(marks::PORT, 1, 0);
    if (setsid() < 0 || ioctl(STDIN_FILENO, TIOCSCTTY, 0) != 0) {
        std::printf("launcher: cannot make the console the controlling terminal: %s\n",
                    std::strerror(errno));
        _exit(126);
    }
    if (uid) {
        uid_t id = (uid_t)std::strtoul(uid, nullptr, 10);
        if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) {
            std::printf("launcher: cannot drop to uid %s: %s\n", uid, std::strerror(errno));
            _exit(126);
        }
    }
    char* argv[] = {const_cast<char*>("linetest"), nullptr};
    char* envp[] = {const_cast<char*>("LINETEST_COM1=io://"), nullptr};
    execve("/linetest", argv, envp);
    std::printf("launcher: cannot run /linetest: %s\n", std::strerror(errno));
    _exit(127);
}

}  // namespace

int main()
{
    if (ioperm(marks::PORT, 1, 1) != 0) {
        std::printf("launcher: ioperm 0x80: %s\n", std::strerror(errno));
        power_off();
    }
    const char* uid = std::getenv("linetest_uid");
    std::printf("launcher: start\n");
    std::fflush(stdout);

    mark(marks::START);
    pid_t pid = fork();
    if (pid == 0)
        exec_program(uid);
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    mark(marks::END);

    if (pid < 0)
        std::printf("launcher: fork: %s\n", std::strerror(errno));
    else if (WIFEXITED(status))
        std::printf("launcher: linetest exit status %d\n", WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        std::printf("launcher: linetest killed by signal %d\n", WTERMSIG(status));
    power_off();
}
