"""The far ends of a remote COM1, on 127.0.0.1 only: ser2net serving a
pseudo-terminal that the test holds as the device, a scripted RFC 2217
server, and a raw TCP server. Each is stopped by its own handle (ser2net by
its PID) and bounded in time."""

import os
import pty
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import termios
import threading
import time

IAC, SE, SB, WILL, WONT, DO, DONT = 255, 240, 250, 251, 252, 253, 254
BINARY, SGA, COM_PORT = 0, 3, 44
SET_BAUDRATE, SET_DATASIZE, SET_PARITY, SET_STOPSIZE, SET_CONTROL = 1, 2, 3, 4, 5
NOTIFY_MODEMSTATE = 107
DTR_ON, DTR_OFF, RTS_ON, RTS_OFF = 8, 9, 11, 12


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """True when something listens on 127.0.0.1:port (read from /proc, so
    that asking opens no connection)."""
    want = "0100007F:%04X" % port
    try:
        with open("/proc/net/tcp") as f:
            return any(line.split()[1] == want and line.split()[3] == "0A" for line in f.readlines()[1:])
    except OSError:
        return False


def read_for(fd, count, timeout):
    """Up to count bytes from fd, waiting at most timeout seconds in all."""
    got = b""
    deadline = time.monotonic() + timeout
    while len(got) < count:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        r, _, _ = select.select([fd], [], [], left)
        if r:
            chunk = os.read(fd, count - len(got))
            if not chunk:
                break
            got += chunk
    return got


class Ser2net:
    """ser2net with a configuration of its own: a telnet(rfc2217) accepter
    on 127.0.0.1 and a serialdev connector on a pseudo-terminal whose other
    side (self.device) the test reads and writes as the device."""

    def __init__(self):
        self.exe = shutil.which("ser2net")
        if not self.exe:
            raise RuntimeError("ser2net is not installed (./check installs it)")
        self.master, self.slave = pty.openpty()  # ser2net sets the device raw itself
        self.dir = tempfile.mkdtemp(prefix="linetest-ser2net-")
        self.port = free_port()
        self.config = os.path.join(self.dir, "ser2net.yaml")
        with open(self.config, "w") as f:
            f.write(
                "%YAML 1.1\n---\n"
                "connection: &com1\n"
                f"  accepter: telnet(rfc2217),tcp,127.0.0.1,{self.port}\n"
                f"  connector: serialdev(nouucplock),{os.ttyname(self.slave)},115200n81,local\n"
                "  options:\n"
                "    chardelay: false\n"
            )
        self.log = open(os.path.join(self.dir, "log"), "w+")
        self.proc = subprocess.Popen([self.exe, "-d", "-c", self.config], stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + 5
        while not listening(self.port):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("ser2net did not come up: " + self.log_text())
            time.sleep(0.02)

    @property
    def url(self):
        return f"rfc2217://127.0.0.1:{self.port}"

    @property
    def device(self):
        return self.master

    def device_termios(self):
        return termios.tcgetattr(self.slave)

    def log_text(self):
        self.log.seek(0)
        return self.log.read()

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        self.log.close()
        os.close(self.master)
        os.close(self.slave)
        shutil.rmtree(self.dir, ignore_errors=True)


class TelnetReader:
    """The client's stream as a server reads it: data bytes, negotiations
    and COM port commands, in order as events."""

    def __init__(self):
        self.state = "data"
        self.sb = b""
        self.verb = 0

    def feed(self, data):
        events = []
        for b in data:
            if self.state == "data":
                if b == IAC:
                    self.state = "iac"
                else:
                    events.append(("data", b))
            elif self.state == "iac":
                if b == IAC:
                    events.append(("data", b))
                    self.state = "data"
                elif b in (WILL, WONT, DO, DONT):
                    self.verb, self.state = b, "verb"
                elif b == SB:
                    self.sb, self.state = b"", "sb"
                else:
                    self.state = "data"
            elif self.state == "verb":
                events.append(("negotiation", (self.verb, b)))
                self.state = "data"
            elif self.state == "sb":
                if b == IAC:
                    self.state = "sb-iac"
                else:
                    self.sb += bytes([b])
            elif self.state == "sb-iac":
                if b == SE:
                    if self.sb[:1] == bytes([COM_PORT]) and len(self.sb) >= 2:
                        events.append(("command", (self.sb[1], self.sb[2:])))
                    self.state = "data"
                else:
                    self.sb += bytes([b])
                    self.state = "sb"
        return events


def notify(state):
    return bytes([IAC, SB, COM_PORT, NOTIFY_MODEMSTATE, state, IAC, SE])


class OneConnectionServer(threading.Thread):
    """A server on 127.0.0.1 for one connection, served by a thread."""

    scheme = ""

    def __init__(self):
        super().__init__(daemon=True)
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(10)
        self.port = self.listener.getsockname()[1]
        self.conn = None
        self.data = b""  # what the client sent as data

    @property
    def url(self):
        return f"{self.scheme}://127.0.0.1:{self.port}"

    def accept(self):
        try:
            self.conn, _ = self.listener.accept()
        except OSError:
            return False
        self.conn.settimeout(30)
        self.conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return True

    def close(self):
        self.listener.close()
        if self.conn:
            self.conn.close()
        self.join(timeout=5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class ScriptedServer(OneConnectionServer):
    """An RFC 2217 server for one connection, in a thread. It agrees to
    the options, records the client's commands and data, and behaves as
    told:

    plug_delay: a loopback plug at the far end, reporting its lines late:
        this long after each SET-CONTROL it notifies DSR and DCD = DTR,
        CTS = RTS (with their delta bits); data comes back as sent.
        None: it never notifies, and data goes nowhere.
    echo: whether data comes back (default: when there is a plug).
    reply: bytes it sends as the device's answer once the request is in.
    drop: after the request is in, it sends these bytes and closes.
    """

    scheme = "rfc2217"

    def __init__(self, plug_delay=None, echo=None, reply=b"", drop=None):
        super().__init__()
        self.plug_delay, self.reply, self.drop = plug_delay, reply, drop
        self.echo = plug_delay is not None if echo is None else echo
        self.commands = []  # (code, value) in order
        self.closed_by_client = threading.Event()
        self.lock = threading.Lock()
        self.dtr = self.rts = False
        self.notified = 0
        self.start()

    def send(self, b):
        with self.lock:
            try:
                self.conn.sendall(b)
            except OSError:
                pass

    def _notify_later(self, dtr, rts):
        def later():
            state = (0xA0 if dtr else 0) | (0x10 if rts else 0)  # DCD and DSR, CTS
            changed = state ^ self.notified
            deltas = (0x01 if changed & 0x10 else 0) | (0x02 if changed & 0x20 else 0) | \
                     (0x08 if changed & 0x80 else 0)
            self.notified = state
            self.send(notify(state | deltas))
        t = threading.Timer(self.plug_delay, later)
        t.daemon = True
        t.start()

    def run(self):
        if not self.accept():
            return
        self.send(bytes([IAC, DO, BINARY, IAC, WILL, BINARY, IAC, WILL, SGA, IAC, DO, SGA, IAC, DO, COM_PORT]))
        reader = TelnetReader()
        replied = False
        while True:
            try:
                chunk = self.conn.recv(4096)
            except OSError:
                chunk = b""
            if not chunk:
                self.closed_by_client.set()
                return
            echo = b""
            for kind, value in reader.feed(chunk):
                if kind == "data":
                    self.data += bytes([value])
                    echo += bytes([value]) * (2 if value == IAC else 1)
                elif kind == "command":
                    code, arg = value
                    self.commands.append((code, arg))
                    if code == SET_CONTROL and arg[:1] and arg[0] in (DTR_ON, DTR_OFF, RTS_ON, RTS_OFF):
                        if arg[0] in (DTR_ON, DTR_OFF):
                            self.dtr = arg[0] == DTR_ON
                        else:
                            self.rts = arg[0] == RTS_ON
                        if self.plug_delay is not None:
                            self._notify_later(self.dtr, self.rts)
            if echo and self.echo:
                self.send(echo)
            if not replied and len(self.data) >= 4:
                replied = True
                if self.reply:
                    self.send(self.reply)
                if self.drop is not None:
                    self.send(self.drop)
                    with self.lock:
                        self.conn.close()
                    return

    def control_commands(self):
        return [arg[0] for code, arg in self.commands if code == SET_CONTROL and arg]


class RawServer(OneConnectionServer):
    """A raw TCP peer for socket://: echoes what it gets, as a loopback plug
    would, or once the request is in, closes (close_after_request)."""

    scheme = "socket"

    def __init__(self, close_after_request=False):
        super().__init__()
        self.close_after_request = close_after_request
        self.start()

    def run(self):
        if not self.accept():
            return
        while True:
            try:
                chunk = self.conn.recv(4096)
            except OSError:
                return
            if not chunk:
                return
            self.data += chunk
            if self.close_after_request and len(self.data) >= 4:
                self.conn.close()
                return
            self.conn.sendall(chunk)
