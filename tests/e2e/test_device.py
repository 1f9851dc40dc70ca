"""linetest on a host serial device (LINETEST_COM1 set to a path), as a user
meets it. The device is simulated on a pseudo-terminal that the test holds:
linetest opens its slave as COM1's device, the test is the far side."""

import grp
import os
import pwd
import select
import shutil
import signal
import subprocess
import tempfile
import termios
import time
import unittest

from harness import BINARY, CLEAR, Console, data_text, step_text

# A pseudo-terminal has no modem lines: DSR and CTS read 0 in every step.
NO_LINES_STEPS = "".join(step_text(i, 0, 0) for i in range(4))
REQUEST = bytes([0x09, 0x68, 0x00, 0x00])
NOBODY = pwd.getpwnam("nobody")


class Device:
    """The far side of COM1: the master of a pseudo-terminal. The slave is
    held too, so that the far side stays up while linetest is not on it."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        os.set_blocking(self.master, False)
        self.opened_with = self.settings()

    def settings(self):
        return termios.tcgetattr(self.master)  # the slave's, as the kernel holds them

    def read(self, n, timeout=5.0):
        got = b""
        deadline = time.monotonic() + timeout
        while len(got) < n and time.monotonic() < deadline:
            r, _, _ = select.select([self.master], [], [], deadline - time.monotonic())
            if r:
                got += os.read(self.master, n - len(got))
        return got

    def write(self, data):
        os.write(self.master, data)

    def close(self):
        for fd in (self.master, self.slave):
            if fd >= 0:
                os.close(fd)
        self.master = self.slave = -1

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def on_device(dev, **kw):
    return Console(env={"LINETEST_COM1": dev.path}, **kw)


def run_as_nobody(dev_path):
    """linetest as an ordinary user (nobody), from a copy that user can
    reach wherever the build tree is."""
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o755)
        binary = os.path.join(tmp, "linetest")
        shutil.copy(BINARY, binary)
        os.chmod(binary, 0o755)
        return subprocess.run([binary], env={"LINETEST_COM1": dev_path}, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=10, cwd="/",
                              user=NOBODY.pw_uid, group=NOBODY.pw_gid, extra_groups=[])


class Query(unittest.TestCase):
    def test_whole_run(self):
        with Device() as dev, on_device(dev) as c:
            c.run_steps(dsr_cts=[(0, 0)] * 4)
            self.assertEqual(dev.read(4), REQUEST)
            s = dev.settings()
            cflag, lflag, iflag, oflag = s[2], s[3], s[0], s[1]
            self.assertEqual((s[4], s[5]), (termios.B9600, termios.B9600))
            self.assertEqual(cflag & termios.CSIZE, termios.CS8)
            self.assertEqual(cflag & (termios.PARENB | termios.CSTOPB | termios.CRTSCTS), 0)
            self.assertEqual(cflag & (termios.CLOCAL | termios.CREAD), termios.CLOCAL | termios.CREAD)
            self.assertEqual(lflag & (termios.ECHO | termios.ICANON | termios.ISIG), 0)
            self.assertEqual(iflag & (termios.IXON | termios.IXOFF | termios.ICRNL), 0)
            self.assertEqual(oflag & termios.OPOST, 0)
            dev.write(bytes([0x12, 0x34, 0xAB, 0x0C]))
            self.assertEqual(c.wait(), 0)
            self.assertTrue(c.screen.startswith(CLEAR))
            self.assertEqual(c.text(), NO_LINES_STEPS + data_text([0x12, 0x34, 0xAB, 0x0C]))
            self.assertTrue(c.termios_restored())
            self.assertEqual(dev.settings(), dev.opened_with, "the device's settings given back")
            self.assertEqual(c.stderr, f"linetest: {dev.path} has no modem lines: "
                                       "DSR, CTS, DCD and RI read as off\n")

    def test_replies(self):
        cases = [
            ("zero and FF", bytes([0x00, 0xFF, 0x00, 0xFF]), [0x00, 0xFF, 0x00, 0xFF]),
            ("longer than four", bytes([1, 2, 3, 4, 5, 6, 7]), [1, 2, 3, 4]),
            ("in pieces", [b"\x41", b"\x42\x43", b"\x44"], [0x41, 0x42, 0x43, 0x44]),
        ]
        for name, reply, shown in cases:
            with self.subTest(name), Device() as dev, on_device(dev) as c:
                c.expect_step(0, 0, 0)
                c.key(b"abcd")  # the other steps typed ahead
                self.assertEqual(dev.read(4), REQUEST)
                for piece in reply if isinstance(reply, list) else [reply]:
                    dev.write(piece)
                    time.sleep(0.02)
                self.assertEqual(c.wait(), 0)
                self.assertEqual(c.text(), NO_LINES_STEPS + data_text(shown))

    def test_key_after_two_bytes(self):
        with Device() as dev, on_device(dev) as c:
            c.run_steps(dsr_cts=[(0, 0)] * 4)
            self.assertEqual(dev.read(4), REQUEST)
            dev.write(b"\x5a\xa5")
            c.expect(data_text([0x5A, 0xA5]))
            c.settle(0.2)
            self.assertEqual(c.proc.poll(), None, "waits for the third value")
            c.key(b"q")
            self.assertEqual(c.wait(), 0)
            self.assertEqual(c.text(), NO_LINES_STEPS + data_text([0x5A, 0xA5, -1, -1]))
            self.assertTrue(c.termios_restored())


class Faults(unittest.TestCase):
    def test_device_closed_during_a_wait(self):
        def step_wait(dev, c):
            c.expect_step(0, 0, 0)

        def reply_wait(dev, c):
            c.run_steps(dsr_cts=[(0, 0)] * 4)
            self.assertEqual(dev.read(4), REQUEST)
            dev.write(b"\x01")
            c.expect(data_text([0x01]))

        for wait in (step_wait, reply_wait):
            with self.subTest(wait.__name__), Device() as dev, on_device(dev) as c:
                wait(dev, c)
                dev.close()
                self.assertEqual(c.wait(), 1)
                self.assertIn(f"linetest: {dev.path}: device lost", c.stderr)
                self.assertTrue(c.termios_restored())

    def test_a_second_linetest_on_the_same_device_is_told_it_is_busy(self):
        with Device() as dev, on_device(dev) as first:
            first.expect_step(0, 0, 0)
            with on_device(dev) as second:
                self.assertEqual(second.wait(), 2)
                self.assertEqual(second.screen, "")
                self.assertIn(f"linetest: {dev.path}: busy", second.stderr)
                self.assertTrue(second.termios_restored())
            first.key(b"abcd")  # the first run goes on, unharmed
            self.assertEqual(dev.read(4), REQUEST)
            dev.write(b"\x01\x02\x03\x04")
            self.assertEqual(first.wait(), 0)
            self.assertEqual(first.text(), NO_LINES_STEPS + data_text([1, 2, 3, 4]))

    def test_paths_that_are_not_serial_devices_are_refused_untouched(self):
        with tempfile.TemporaryDirectory() as tmp:
            regular = os.path.join(tmp, "notes.txt")
            with open(regular, "wb") as f:
                f.write(b"keep me\n")
            os.utime(regular, (1_000_000_000, 1_000_000_000))
            fifo = os.path.join(tmp, "fifo")
            os.mkfifo(fifo)
            cases = [
                (os.path.join(tmp, "ttyUSB9"), "no such device"),
                (regular, "not a serial device (a regular file)"),
                (tmp, "not a serial device (a directory)"),
                (fifo, "not a serial device (a pipe)"),
                ("/dev/null", "not a serial device (not a terminal)"),
                ("./" + os.path.relpath(regular), "not a serial device (a regular file)"),
            ]
            for path, cause in cases:
                with self.subTest(path), Console(env={"LINETEST_COM1": path}) as c:
                    self.assertEqual(c.wait(), 2)
                    self.assertEqual(c.stderr, f"linetest: {path}: {cause}\n")
                    self.assertEqual(c.screen, "")
                    self.assertTrue(c.termios_restored())
            st = os.stat(regular)
            with open(regular, "rb") as f:
                self.assertEqual(f.read(), b"keep me\n")
            self.assertEqual(st.st_mtime, 1_000_000_000)

    def test_permission_denied_names_the_group_that_owns_the_device(self):
        with Device() as dev:
            if os.geteuid() == 0:
                os.chmod(dev.path, 0o600)  # root passes permissions: run as nobody
                r = run_as_nobody(dev.path)
            else:
                os.chmod(dev.path, 0)
                r = subprocess.run([BINARY], env={"LINETEST_COM1": dev.path}, stdin=subprocess.DEVNULL,
                                   capture_output=True, timeout=10)
            group = grp.getgrgid(os.stat(dev.path).st_gid).gr_name
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertIn(f"linetest: {dev.path}: permission denied", r.stderr.decode())
            self.assertIn(f"group {group}", r.stderr.decode())

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run as another user")
    def test_exclusive_use_keeps_out_an_ordinary_user(self):
        # A user who may open the device is kept out by TIOCEXCL as well.
        with Device() as dev, on_device(dev) as first:
            os.chmod(dev.path, 0o666)
            first.expect_step(0, 0, 0)
            r = run_as_nobody(dev.path)
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertIn(f"linetest: {dev.path}: busy", r.stderr.decode())
            first.key(b"abcd")
            self.assertEqual(dev.read(4), REQUEST)


class Endings(unittest.TestCase):
    def test_the_device_gets_its_settings_back_on_every_way_out(self):
        for sig in (None, signal.SIGTERM, signal.SIGHUP):
            name = signal.Signals(sig).name if sig else "normal end"
            with self.subTest(name), Device() as dev, on_device(dev) as c:
                c.key(b"abcd")
                self.assertEqual(dev.read(4), REQUEST)
                self.assertNotEqual(dev.settings(), dev.opened_with)
                if sig:
                    c.signal(sig)
                else:
                    dev.write(REQUEST)
                self.assertEqual(c.wait(), -sig if sig else 0)
                self.assertEqual(dev.settings(), dev.opened_with)
                self.assertTrue(c.termios_restored())


if __name__ == "__main__":
    unittest.main()
