// What waiting costs linetest on a host device, and how soon it wakes.
//
// Runs the real linetest binary with its console on one pseudo-terminal
// and COM1 on another (the device, simulated: this program is its far
// side), and measures:
//   - CPU seconds per second of waiting, in a reply wait (getbyte's polling
//     loop) and in a step wait (getch);
//   - wake-up latency, from a byte written by the device, or a key, to the
//     line it gives on standard output; median and 99th percentile.
// Before each sample the program is left alone for a while, so that every
// sample starts from the idle wait, not from the spin before it.
//
// usage: wait_bench [linetest] [runs] [wait seconds]

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "wait_bench: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

double since_us(Clock::time_point t0)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// The program's CPU time so far (user and system), in seconds.
double cpu_seconds(pid_t pid)
{
    clockid_t id;
    timespec t;
    if (clock_getcpuclockid(pid, &id) == 0 && clock_gettime(id, &t) == 0)
        return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
    die("reading the CPU time of linetest");
}

class Run {
public:
    explicit Run(const char* binary)
    {
        if (openpty(&console_, &console_slave_, nullptr, nullptr, nullptr) != 0 ||
            openpty(&device_, &device_slave_, nullptr, nullptr, nullptr) != 0)
            die("openpty");
        std::string device_path = ttyname(device_slave_);
        pid_ = fork();
        if (pid_ < 0)
            die("fork");
        if (pid_ == 0) {
            setsid();
            dup2(console_slave_, 0);
            dup2(console_slave_, 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);  // the notice that a pseudo-terminal has no modem lines
            for (int fd : {console_, console_slave_, device_, null})
                close(fd);
            setenv("LINETEST_COM1", device_path.c_str(), 1);
            execl(binary, "linetest", (char*)nullptr);
            _exit(127);
        }
        close(console_slave_);
        fcntl(device_, F_SETFL, O_NONBLOCK);
    }

    ~Run()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(console_);
        close(device_);
        close(device_slave_);
    }

    pid_t pid() const { return pid_; }

    // Waits until text is on the screen beyond what was looked at before.
    void expect(const std::string& text, int timeout_ms = 5000)
    {
        for (;;) {
            size_t at = screen_.find(text, seen_);
            if (at != std::string::npos) {
                seen_ = at + text.size();
                return;
            }
            pollfd p = {console_, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0) {
                std::fprintf(stderr, "wait_bench: %s not on the screen: %s\n", text.c_str(),
                             screen_.c_str());
                std::exit(1);
            }
            char buf[512];
            ssize_t n = read(console_, buf, sizeof buf);
            if (n <= 0)
                die("reading the console");
            for (ssize_t i = 0; i < n; i++)
                if (buf[i] != '\r')
                    screen_ += buf[i];
        }
    }

    void key(char c) { put(console_, c); }
    void device_sends(uint8_t b) { put(device_, (char)b); }

    void device_receives(size_t n)
    {
        size_t got = 0;
        while (got < n) {
            pollfd p = {device_, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                die("waiting for the request");
            char buf[16];
            ssize_t r = read(device_, buf, sizeof buf);
            if (r > 0)
                got += (size_t)r;
        }
    }

    int finish()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    static void put(int fd, char c)
    {
        if (write(fd, &c, 1) != 1)
            die("writing");
    }

    int console_ = -1, console_slave_ = -1, device_ = -1, device_slave_ = -1;
    pid_t pid_ = -1;
    std::string screen_;
    size_t seen_ = 0;
};

std::string step(int i)
{
    char s[64];
    std::snprintf(s, sizeof s, "MCR: (DTR en b0 et RTS en b1) %02X\n", i);
    return s;
}

std::string data(int v)
{
    char s[32];
    std::snprintf(s, sizeof s, "data: %02X\n", v & 0xFFFF);
    return s;
}

// Long enough for the program to have left its spin for the idle wait.
void let_it_idle()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
}

struct Samples {
    const char* what;
    std::vector<double> us;

    double at(double q) const
    {
        std::vector<double> v = us;
        std::sort(v.begin(), v.end());
        size_t i = (size_t)std::ceil(q * (double)v.size());
        return v[std::min(v.size() - 1, i == 0 ? 0 : i - 1)];
    }
};

// The floor of the measurement: the same key -> line round trip through a
// pseudo-terminal, answered by a child that only blocks in poll() and
// echoes a line. Its samples are taken between linetest's, so that both
// meet the same machine; what it shows is the machine's, not linetest's.
class Echo {
public:
    Echo()
    {
        int slave;
        if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0)
            die("openpty");
        pid_ = fork();
        if (pid_ == 0) {
            close(master_);
            termios t;
            tcgetattr(slave, &t);
            cfmakeraw(&t);
            tcsetattr(slave, TCSANOW, &t);
            for (;;) {
                pollfd p = {slave, POLLIN, 0};
                poll(&p, 1, -1);
                char c;
                if (read(slave, &c, 1) != 1 || write(slave, "x\n", 2) != 2)
                    _exit(0);
            }
        }
        close(slave);
    }
    ~Echo()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        close(master_);
    }
    void sample(Samples& s)
    {
        let_it_idle();
        auto t0 = Clock::now();
        if (write(master_, "k", 1) != 1)
            die("writing");
        char buf[8];
        size_t got = 0;
        while (got < 2) {
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0)
                die("reading");
            got += (size_t)n;
        }
        s.us.push_back(since_us(t0));
    }

private:
    int master_ = -1;
    pid_t pid_ = -1;
};

}  // namespace

int main(int argc, char** argv)
{
    const char* binary = argc > 1 && *argv[1] ? argv[1] : LINETEST_BIN;
    int runs = argc > 2 ? std::atoi(argv[2]) : 200;
    double wait_s = argc > 3 ? std::atof(argv[3]) : 5.0;
    signal(SIGPIPE, SIG_IGN);

    // Latency: per run three step keys, three reply bytes, one reply key.
    Samples byte_line{"byte -> line, reply wait", {}};
    Samples key_reply{"key -> line, reply wait", {}};
    Samples key_step{"key -> line, step wait", {}};
    Samples floor{"key -> line, bare poll()", {}};
    Echo echo;
    for (int r = 0; r < runs; r++) {
        Run run(binary);
        run.expect(step(0) + "DSR: 0\nCTS: 0\n\n");
        for (int i = 1; i < 4; i++) {
            let_it_idle();
            auto t0 = Clock::now();
            run.key('\r');
            run.expect(step(i));
            key_step.us.push_back(since_us(t0));
            echo.sample(floor);
        }
        run.key('\r');
        run.device_receives(4);
        for (int b : {0x00, 0xFF, 0x5A}) {
            let_it_idle();
            auto t0 = Clock::now();
            run.device_sends((uint8_t)b);
            run.expect(data(b));
            byte_line.us.push_back(since_us(t0));
            echo.sample(floor);
        }
        let_it_idle();
        auto t0 = Clock::now();
        run.key('k');
        run.expect(data(-1));
        key_reply.us.push_back(since_us(t0));
        echo.sample(floor);
        if (run.finish() != 0) {
            std::fprintf(stderr, "wait_bench: linetest did not end with status 0\n");
            return 1;
        }
    }

    // CPU: one run left waiting, first for a key, then for a reply.
    Run run(binary);
    run.expect(step(0) + "DSR: 0\nCTS: 0\n\n");
    let_it_idle();
    double c0 = cpu_seconds(run.pid());
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(wait_s));
    double step_cpu = (cpu_seconds(run.pid()) - c0) / (since_us(t0) * 1e-6);
    run.key('a');
    run.key('b');
    run.key('c');
    run.key('d');
    run.device_receives(4);
    let_it_idle();
    c0 = cpu_seconds(run.pid());
    t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(wait_s));
    double reply_cpu = (cpu_seconds(run.pid()) - c0) / (since_us(t0) * 1e-6);
    for (int i = 0; i < 4; i++)
        run.device_sends(0x11);
    run.finish();

    std::printf("linetest waits, device on a pseudo-terminal (%d runs, %.0f s per CPU figure)\n\n",
                runs, wait_s);
    std::printf("| wake-up latency            | samples | median   | 99th pct |\n");
    std::printf("|----------------------------|--------:|---------:|---------:|\n");
    for (const Samples* s : {&byte_line, &key_reply, &key_step, &floor})
        std::printf("| %-26s | %7zu | %5.0f us | %5.0f us |\n", s->what, s->us.size(), s->at(0.5),
                    s->at(0.99));
    std::printf("\n| CPU while waiting          | CPU s per s | of one core |     CPU used |\n");
    std::printf("|----------------------------|------------:|------------:|-------------:|\n");
    std::printf("| reply wait (getbyte)       | %11.6f | %9.4f %% | %9.0f us |\n", reply_cpu, reply_cpu * 100,
                reply_cpu * wait_s * 1e6);
    std::printf("| step wait (getch)          | %11.6f | %9.4f %% | %9.0f us |\n", step_cpu, step_cpu * 100,
                step_cpu * wait_s * 1e6);
    return 0;
}
