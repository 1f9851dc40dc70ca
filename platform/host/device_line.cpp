#include "device_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "fatal.h"
#include "wiring.h"

namespace host {

namespace {

// Modem lines as TIOCMGET/TIOCMBIS/TIOCMBIC carry them.
constexpr int LINES_DTR = TIOCM_DTR;  // output: data terminal ready
constexpr int LINES_RTS = TIOCM_RTS;  // output: request to send
constexpr int LINES_CTS = TIOCM_CTS;  // input: clear to send
constexpr int LINES_DSR = TIOCM_DSR;  // input: data set ready
constexpr int LINES_RI = TIOCM_RNG;   // input: ring indicator
constexpr int LINES_DCD = TIOCM_CAR;  // input: data carrier detect

[[noreturn]] void refuse(const std::string& path, const std::string& cause)
{
    fatal(EXIT_SETUP, shown(path) + ": " + cause);
}

// Errors that mean the device itself went away (a USB adapter unplugged):
// a hung-up terminal fails every request with EIO.
bool device_gone(int err)
{
    return err == EIO || err == ENXIO || err == ENODEV;
}

// Whether a character device belongs to a terminal driver, by its device
// number, from the kernel's table of terminal drivers. Asked before the
// device is opened: opening some character devices acts by itself (a
// watchdog arms on open). known is false when the table cannot be read.
bool terminal_driver(dev_t rdev, bool& known)
{
    known = false;
    FILE* f = std::fopen("/proc/tty/drivers", "re");
    if (!f)
        return false;
    known = true;
    unsigned major_no = major(rdev), minor_no = minor(rdev);
    bool found = false;
    char line[512];
    while (!found && std::fgets(line, sizeof line, f)) {
        // name, node, major, minors (N or N-M), type: counted from the end,
        // so that a name with spaces cannot shift the numbers.
        const char* words[16];
        int n = 0;
        for (char* w = std::strtok(line, " \t\n"); w && n < 16; w = std::strtok(nullptr, " \t\n"))
            words[n++] = w;
        unsigned maj, lo, hi;
        if (n < 5 || std::sscanf(words[n - 3], "%u", &maj) != 1 || maj != major_no)
            continue;
        int k = std::sscanf(words[n - 2], "%u-%u", &lo, &hi);
        if (k == 1)
            hi = lo;
        found = k >= 1 && minor_no >= lo && minor_no <= hi;
    }
    std::fclose(f);
    return found;
}

std::string kind_of(mode_t mode)
{
    if (S_ISREG(mode))
        return "a regular file";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISBLK(mode))
        return "a block device";
    return "not a device";
}

// From the local group file, where the groups that own devices are kept
// (dialout, uucp, tty): no name service, which a statically linked build
// could not load.
std::string group_name(gid_t gid)
{
    std::string name = std::to_string(gid);
    if (FILE* f = std::fopen("/etc/group", "re")) {
        char line[1024];
        while (std::fgets(line, sizeof line, f)) {
            char* colon = std::strchr(line, ':');
            char* gid_field = colon ? std::strchr(colon + 1, ':') : nullptr;
            if (gid_field && std::strtoul(gid_field + 1, nullptr, 10) == gid &&
                gid_field[1] >= '0' && gid_field[1] <= '9') {
                name.assign(line, colon);
                break;
            }
        }
        std::fclose(f);
    }
    return name;
}

// Why the device cannot be had, from open()'s errno, as the user can act on it.
[[noreturn]] void refuse_open(const std::string& path, int err)
{
    if (err == EACCES || err == EPERM) {
        struct stat st;
        std::string remedy;
        if (stat(path.c_str(), &st) == 0)
            remedy = " (the device belongs to group " + group_name(st.st_gid) +
                     ": add your user to that group and log in again)";
        refuse(path, "permission denied" + remedy);
    }
    if (err == EBUSY)
        refuse(path, "busy: another program is using the device");
    if (err == ENOENT || err == ENXIO || err == ENODEV)
        refuse(path, "no such device");
    refuse(path, std::strerror(err));
}

}  // namespace

std::unique_ptr<DeviceLine> DeviceLine::open(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        refuse_open(path, errno);
    if (!S_ISCHR(st.st_mode))
        refuse(path, "not a serial device (" + kind_of(st.st_mode) + ")");
    bool known;
    if (!terminal_driver(st.st_rdev, known) && known)
        refuse(path, "not a serial device (not a terminal)");

    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        refuse_open(path, errno);
    tty::Settings saved;
    if (tty::get(fd, saved) != 0) {
        int err = errno;
        close(fd);
        if (err == ENOTTY || err == EINVAL)
            refuse(path, "not a serial device (not a terminal)");
        refuse(path, std::strerror(err));
    }
    // flock holds against every other program that asks for it, root
    // included; TIOCEXCL keeps out other opens, but root passes it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        close(fd);
        if (err == EWOULDBLOCK)
            refuse(path, "busy: another program is using the device");
        refuse(path, std::strerror(err));
    }
    ioctl(fd, TIOCEXCL);
    return std::unique_ptr<DeviceLine>(new DeviceLine(path, fd, saved));
}

DeviceLine::DeviceLine(const std::string& path, int fd, const tty::Settings& saved)
    : path_(shown(path)), fd_(fd), saved_(saved), current_(saved)
{
    // Raw at once, at the speed the device has: until the program sets
    // one, an echo of what the device sends must not go back to it.
    tty::make_raw(current_);
    if (tty::set(fd_, current_) != 0)
        refuse(path_, std::string("cannot set raw mode: ") + std::strerror(errno));
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) == 0) {
        dtr_ = bits & LINES_DTR;
        rts_ = bits & LINES_RTS;
    } else if (errno == ENOTTY || errno == EINVAL) {
        has_lines_ = false;
        notice(path_ + " has no modem lines: DSR, CTS, DCD and RI read as off");
    } else {
        check_io_error("reading the modem lines");
    }
}

DeviceLine::~DeviceLine()
{
    shutdown();
    close(fd_);
}

void DeviceLine::lost(const std::string& cause)
{
    fatal(EXIT_FAULT, path_ + ": device lost (" + cause + ")");
}

void DeviceLine::check_io_error(const char* what)
{
    int err = errno;
    if (device_gone(err))
        lost(std::strerror(err));
    fatal(EXIT_FAULT, path_ + ": " + what + ": " + std::strerror(err));
}

void DeviceLine::set_format(const LineFormat& f)
{
    tty::set_format(current_, f);
    if (tty::set(fd_, current_) != 0) {
        std::string what = "cannot set " + (f.bps ? std::to_string(f.bps) + " bit/s " : "") +
                           std::to_string(f.data_bits) + f.parity + std::to_string(f.stop_bits);
        check_io_error(what.c_str());
    }
    // A UART with divisor 0 is not clocked: what came in meanwhile was
    // never received.
    bool clocked = f.bps != 0;
    if (clocked && !clocked_) {
        tty::flush_input(fd_);
        rx_.clear();
    }
    clocked_ = clocked;
    if (f.brk != brk_) {
        brk_ = f.brk;
        if (ioctl(fd_, brk_ ? TIOCSBRK : TIOCCBRK) != 0 && device_gone(errno))
            lost(std::strerror(errno));
    }
}

// Only the lines that change are touched, each by its own request: a single
// TIOCMSET would also clear OUT2, which gates a PC UART's interrupt.
void DeviceLine::set_control(bool dtr, bool rts)
{
    if (dtr == dtr_ && rts == rts_)
        return;
    ModemLines before = has_lines_ ? read_lines() : ModemLines{};
    int on = (dtr && !dtr_ ? LINES_DTR : 0) | (rts && !rts_ ? LINES_RTS : 0);
    int off = (!dtr && dtr_ ? LINES_DTR : 0) | (!rts && rts_ ? LINES_RTS : 0);
    dtr_ = dtr;
    rts_ = rts;
    if (off && ioctl(fd_, TIOCMBIC, &off) != 0 && device_gone(errno))
        lost(std::strerror(errno));
    if (on && ioctl(fd_, TIOCMBIS, &on) != 0 && device_gone(errno))
        lost(std::strerror(errno));
    if (has_lines_)
        settle_.outputs_changed(before);
}

ModemLines DeviceLine::read_lines()
{
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0)
        check_io_error("reading the modem lines");
    return {(bits & LINES_CTS) != 0, (bits & LINES_DSR) != 0, (bits & LINES_RI) != 0,
            (bits & LINES_DCD) != 0};
}

ModemLines DeviceLine::modem_lines()
{
    if (!has_lines_)
        return {};
    return settle_.read([this] { return read_lines(); });
}

// THRE: the device's output queue is empty (a driver that cannot tell,
// ENOTTY, counts as empty) and no byte waits for room in it.
bool DeviceLine::can_send()
{
    if (pending_ >= 0 && !flush_pending())
        return false;
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0) {
        if (errno != ENOTTY && errno != EINVAL)
            check_io_error("reading the output queue");
        queued = 0;
    }
    draining_ = queued > 0;
    return !draining_;
}

// A byte written while the last one still waits replaces it, as a write to
// a full transmit holding register does.
void DeviceLine::send(uint8_t byte)
{
    pending_ = byte;
    flush_pending();
    draining_ = true;
}

bool DeviceLine::flush_pending()
{
    uint8_t b = (uint8_t)pending_;
    for (;;) {
        ssize_t w = ::write(fd_, &b, 1);
        if (w == 1) {
            pending_ = -1;
            return true;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno == EAGAIN)
            return false;
        check_io_error("sending");
    }
}

// Takes what the device has sent, as much as the buffer has room for.
void DeviceLine::receive()
{
    while (rx_.room() > 0) {
        size_t room;
        uint8_t* space = rx_.space(room);
        ssize_t r = ::read(fd_, space, room);
        if (r == 0)
            lost("hung up");
        if (r < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN)
                return;
            check_io_error("receiving");
        }
        if (clocked_)
            rx_.commit((size_t)r);
        if ((size_t)r < room)
            return;
    }
}

bool DeviceLine::byte_available()
{
    if (rx_.empty())
        receive();
    return !rx_.empty();
}

uint8_t DeviceLine::read_byte()
{
    if (rx_.empty())
        return 0;
    uint8_t b = rx_.front();
    rx_.pop(1);
    return b;
}

int DeviceLine::poll_fds(pollfd* fds, int max)
{
    if (max < 1)
        return 0;
    // POLLIN only while there is room: a full buffer would wake every wait
    // at once. A hang-up or an error is reported whatever is asked.
    short events = (short)((rx_.room() > 0 ? POLLIN : 0) | (pending_ >= 0 ? POLLOUT : 0));
    fds[0] = {fd_, events, 0};
    return 1;
}

void DeviceLine::on_poll(const pollfd* fds, int n)
{
    if (n < 1)
        return;
    short ev = fds[0].revents;
    if (ev & POLLIN)
        receive();
    if (ev & POLLHUP)
        lost("hung up");
    if (ev & (POLLERR | POLLNVAL))
        lost("device error");
    if ((ev & POLLOUT) && pending_ >= 0)
        flush_pending();
}

int DeviceLine::timeout_ms()
{
    return draining_ && pending_ < 0 ? DRAIN_POLL_MS : -1;
}

// Settings first, then the lines: giving back settings could otherwise
// leave DTR and RTS as the driver sets them for those settings. Only
// async-signal-safe calls.
void DeviceLine::shutdown() noexcept
{
    if (!held_)
        return;
    held_ = 0;
    tty::set(fd_, saved_);
    if (brk_)
        ioctl(fd_, TIOCCBRK);
    int bits = LINES_DTR | LINES_RTS;
    ioctl(fd_, TIOCMBIC, &bits);
    ioctl(fd_, TIOCNXCL);
}

}
