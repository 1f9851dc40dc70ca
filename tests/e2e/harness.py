"""Runs the real linetest binary as a user would: under a pseudo-terminal
that stands for the console (the test types the keys and reads the
screen), with COM1 wired by LINETEST_COM1.

    with Console(env={"LINETEST_COM1": "loop://"}) as c:
        c.expect_step(0)       # the four lines of step 0 are on the screen
        c.key(b"\r")
        ...
        assert c.wait() == 0
        assert c.termios_restored()
"""

import errno
import fcntl
import os
import pty
import select
import signal
import struct
import subprocess
import termios
import time

BINARY = os.environ.get("LINETEST_BIN", "linetest")
CLEAR = "\x1b[H\x1b[2J"


def step_text(i, dsr, cts):
    """The four lines of one control-line step, as the screen shows them."""
    return f"MCR: (DTR en b0 et RTS en b1) {i:02X}\nDSR: {dsr}\nCTS: {cts}\n\n"


def data_text(values):
    """The reply lines; a value of -1 is a wait that a key ended."""
    return "".join(f"data: {v & 0xFFFF:02X}\n" for v in values)


LOOP_STEPS = "".join(step_text(i, i & 1, i >> 1) for i in range(4))


class Console:
    """linetest under a pseudo-terminal console. Standard error is kept
    apart (notices and errors), so the screen holds only what the program
    prints; "\\r\\n" is read back as "\\n"."""

    def __init__(self, env=None, args=(), stdin=None, rows=24, cols=80, stderr_on_console=False):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.before = termios.tcgetattr(self.master)
        full_env = dict(os.environ)
        full_env.pop("LINETEST_COM1", None)
        full_env.update(env or {})
        self.raw = b""
        self.console_open = True
        self.proc = subprocess.Popen(
            [BINARY, *args],
            stdin=slave if stdin is None else stdin,
            stdout=slave,
            stderr=slave if stderr_on_console else subprocess.PIPE,
            env=full_env,
            start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(1, termios.TIOCSCTTY, 0),
            close_fds=True,
        )
        os.close(slave)
        self._stderr = b""
        self.returncode = None

    # -- reading the screen ------------------------------------------------
    def _pump(self, timeout):
        fds = [self.master] if self.console_open else []
        if self.proc.stderr and not self.proc.stderr.closed:
            fds.append(self.proc.stderr.fileno())
        if not fds:
            return False
        r, _, _ = select.select(fds, [], [], timeout)
        for fd in r:
            try:
                chunk = os.read(fd, 4096)
            except OSError as e:
                if e.errno != errno.EIO:  # EIO: the program closed the console
                    raise
                chunk = b""
            if fd == self.master:
                self.raw += chunk
                if not chunk:
                    self.console_open = False  # every holder of the console has closed it
            elif chunk:
                self._stderr += chunk
            else:
                self.proc.stderr.close()
        return bool(r)

    @property
    def screen(self):
        return self.raw.decode("latin-1").replace("\r\n", "\n")

    def text(self):
        """The screen without the clear-screen sequence at its start."""
        s = self.screen
        return s[len(CLEAR):] if s.startswith(CLEAR) else s

    @property
    def stderr(self):
        return self._stderr.decode("utf-8", "replace")

    def expect(self, text, timeout=5.0):
        """Waits until text is on the screen; fails with what is there."""
        deadline = time.monotonic() + timeout
        while text not in self.screen:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"{text!r} not on the screen: {self.screen!r}\nstderr: {self.stderr!r}")
            self._pump(min(left, 0.1))

    def settle(self, quiet=0.3):
        """Reads until the screen has been quiet for a while."""
        while self._pump(quiet):
            pass

    def expect_step(self, i, dsr=None, cts=None, timeout=5.0):
        dsr = i & 1 if dsr is None else dsr
        cts = i >> 1 if cts is None else cts
        self.expect(step_text(i, dsr, cts), timeout)

    # -- typing ------------------------------------------------------------
    def key(self, data):
        os.write(self.master, data)

    def run_steps(self, key=b"\r", dsr_cts=None):
        """One key after each of the four steps, each once its lines show."""
        for i in range(4):
            dsr, cts = dsr_cts[i] if dsr_cts else (i & 1, i >> 1)
            self.expect_step(i, dsr, cts)
            self.key(key)

    # -- the end of the run ------------------------------------------------
    def wait(self, timeout=10.0):
        """The exit status; minus the signal number when a signal ended it."""
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None:
            if time.monotonic() > deadline:
                self.kill()
                raise AssertionError(f"linetest still running: {self.screen!r}\nstderr: {self.stderr!r}")
            self._pump(0.05)
        while self._pump(0.05):
            pass
        self.returncode = self.proc.returncode
        return self.returncode

    def signal(self, sig):
        self.proc.send_signal(sig)

    def termios_now(self):
        return termios.tcgetattr(self.master)

    def termios_restored(self):
        return self.termios_now() == self.before

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()
        if self.proc.stderr:
            self.proc.stderr.close()
        os.close(self.master)


def run_piped(stdin_bytes, env=None, timeout=10.0):
    """linetest with standard input and output not terminals."""
    full_env = dict(os.environ)
    full_env.pop("LINETEST_COM1", None)
    full_env.update(env or {})
    return subprocess.run([BINARY], input=stdin_bytes, capture_output=True, env=full_env,
                          timeout=timeout, start_new_session=True)
