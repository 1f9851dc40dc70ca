"""LINETEST.COM under DOSBox, an emulated PC whose UART model nobody here
wrote. COM1 is DOSBox's null-modem cable to a peer played by this test on
127.0.0.1: the peer drives DSR and CTS, watches DTR and RTS, takes the
request and sends the reply. DOSBox runs headless, with a configuration
and a C: drive of the test's own, and the program's standard output
redirected to a file that is read once DOSBox has ended.

Environment: LINETEST_COM (the program), LINETEST_KEYFEED (the resident
key helper, keyfeed.s), DOSBOX (default: dosbox on PATH). Exits 77, which
CTest counts as skipped, when DOSBox is not installed.
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

COM = os.environ.get("LINETEST_COM", "LINETEST.COM")
KEYFEED = os.environ.get("LINETEST_KEYFEED", "KEYFEED.COM")
DOSBOX = os.environ.get("DOSBOX") or shutil.which("dosbox")

RUN_LIMIT = 30     # seconds DOSBox may run before it is stopped (a run takes 2)
WAIT_LIMIT = 15    # seconds the peer waits for any one event
# DOSBox takes a change of DSR/CTS at its next serial poll, a few timer
# ticks late; the peer leaves this long between a step it saw and the
# next change it makes, and between that change and the key.
SETTLE = 0.2

ESC = 0xFF         # null-modem escape: FF c is a line state, FF FF a data byte FF
F1 = b"\x00\x3b"   # an extended key, as KEYFEED takes it: 00, then the scan code


def step_text(i, dsr, cts):
    return f"MCR: (DTR en b0 et RTS en b1) {i:02X}\r\nDSR: {dsr}\r\nCTS: {cts}\r\n\r\n"


def data_text(values):
    """The reply lines; -1 is a wait that a key ended."""
    return "".join(f"data: {v & 0xFFFF:02X}\r\n" for v in values)


def dtr_rts(dtr, rts):
    """DOSBox's byte for its own control lines: bit 0 RTS, bit 1 DTR."""
    return dtr << 1 | rts


class NullModem:
    """The peer's end of one null-modem cable (transparent:0): DOSBox
    sends FF c when its DTR/RTS change; the peer sends FF c to set
    DOSBox's CTS (bit 0) and DSR (bit 1). Everything DOSBox sends is kept
    in order as events: ("lines", c) and ("data", bytes)."""

    def __init__(self, listener):
        self.sock, _ = listener.accept()
        self.sock.settimeout(0.05)
        self.events = []
        self.cursor = 0            # events before it have been waited for
        self.pending_escape = False
        self.closed = False

    def close(self):
        self.sock.close()

    def _take(self, chunk):
        for b in chunk:
            if self.pending_escape:
                self.pending_escape = False
                if b == ESC:
                    self._data(b)
                else:
                    self.events.append(("lines", b))
            elif b == ESC:
                self.pending_escape = True
            else:
                self._data(b)

    def _data(self, b):
        if self.events and self.events[-1][0] == "data":
            self.events[-1] = ("data", self.events[-1][1] + bytes([b]))
        else:
            self.events.append(("data", bytes([b])))

    def pump(self):
        """Takes in what has arrived; False once DOSBox has closed the line."""
        if self.closed:
            return False
        try:
            chunk = self.sock.recv(4096)
        except socket.timeout:
            return True
        except OSError:
            chunk = b""
        if not chunk:
            self.closed = True
            return False
        self._take(chunk)
        return True

    def wait(self, what, seen):
        """Pumps until seen() holds; raises after WAIT_LIMIT."""
        deadline = time.monotonic() + WAIT_LIMIT
        while not seen():
            if not self.pump() or time.monotonic() > deadline:
                raise AssertionError(f"peer: no {what}; DOSBox sent {self.events}")

    def wait_lines(self, value):
        """Waits for DOSBox to report DTR/RTS as value, after the events
        waited for so far."""
        def seen():
            for k in range(self.cursor, len(self.events)):
                if self.events[k] == ("lines", value):
                    self.cursor = k + 1
                    return True
            return False
        self.wait(f"DTR/RTS {value:02X}", seen)

    def wait_data(self, n):
        self.wait(f"{n} data bytes",
                  lambda: sum(len(e[1]) for e in self.events if e[0] == "data") >= n)

    def drain(self):
        """Takes everything until DOSBox closes the line."""
        deadline = time.monotonic() + RUN_LIMIT
        while self.pump() and time.monotonic() < deadline:
            pass

    def set_lines(self, dsr, cts):
        # DOSBox reads the byte after FF at once: both go in one send.
        self.sock.sendall(bytes([ESC, dsr << 1 | cts]))

    def send(self, data):
        self.sock.sendall(data.replace(bytes([ESC]), bytes([ESC, ESC])))

    def control_lines(self):
        """DOSBox's DTR/RTS reports and data, from the first report that is
        not the all-off state DOSBox announces when it connects."""
        ev = list(self.events)
        while ev and ev[0] == ("lines", 0):
            ev.pop(0)
        return ev


class DosBox:
    """One headless DOSBox run of a batch file, COM1 and COM2 wired to
    null-modem peers that listen before DOSBox starts: COM1 to the line
    under test, COM2 to KEYFEED, which turns its bytes into key presses."""

    def __init__(self, batch, files):
        self.dir = tempfile.mkdtemp(prefix="linetest-dosbox-")
        self.drive_c = os.path.join(self.dir, "c")
        self.drive_d = os.path.join(self.dir, "d")
        os.makedirs(self.drive_c)
        os.makedirs(self.drive_d)
        os.makedirs(os.path.join(self.dir, "home"))
        for name, content in files.items():
            with open(os.path.join(self.drive_d, name), "wb") as f:
                f.write(content)
        with open(os.path.join(self.drive_c, "RUN.BAT"), "w", newline="\r\n") as f:
            f.write(batch)
        self.listeners = [self._listen(), self._listen()]   # COM1, COM2
        self.log = ""

    @staticmethod
    def _listen():
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("127.0.0.1", 0))
        s.listen(1)
        s.settimeout(WAIT_LIMIT)
        return s

    def _serial(self, n):
        port = self.listeners[n].getsockname()[1]
        return f"nullmodem server:127.0.0.1 port:{port} transparent:0 rxdelay:1000"

    def _config(self):
        # D: is a read-only CD-ROM mount: there DOSBox's input-status call
        # reports no waiting key for a redirected standard input (on a
        # normal mount it would always report one).
        return f"""\
[sdl]
output=surface
[dosbox]
memsize=4
[cpu]
core=normal
cycles=fixed 10000
[mixer]
nosound=true
[speaker]
pcspeaker=false
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
mididevice=none
[serial]
serial1={self._serial(0)}
serial2={self._serial(1)}
[autoexec]
mount c "{self.drive_c}"
mount d "{self.drive_d}" -t cdrom
c:
RUN.BAT
"""

    def run(self, peer_script):
        """Starts DOSBox, plays peer_script(com1, com2) against it in a
        thread, waits for DOSBox to end; returns the peer's two cables. A
        peer that finds something wrong stops DOSBox at once."""
        conf = os.path.join(self.dir, "dosbox.conf")
        with open(conf, "w") as f:
            f.write(self._config())
        env = dict(os.environ, HOME=os.path.join(self.dir, "home"),
                   SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        proc = subprocess.Popen(
            ["timeout", "-k", "5", str(RUN_LIMIT), DOSBOX, "-conf", conf, "-exit"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, text=True, errors="replace")
        cables = []
        failure = []

        def peer():
            try:
                cables.extend(NullModem(s) for s in self.listeners)
                peer_script(*cables)
                cables[0].drain()
            except Exception as e:  # reported once DOSBox has ended
                failure.append(e)
                proc.terminate()

        thread = threading.Thread(target=peer, daemon=True)
        thread.start()
        try:
            self.log, _ = proc.communicate(timeout=RUN_LIMIT + 30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        thread.join(WAIT_LIMIT)
        for c in cables:
            c.close()
        for s in self.listeners:
            s.close()
        if failure:
            raise AssertionError(f"{failure[0]}\n--- DOSBox:\n{self.log}")
        if proc.returncode != 0:
            raise AssertionError(f"DOSBox stopped after {RUN_LIMIT} s (status {proc.returncode})\n{self.log}")
        return cables

    def file(self, name):
        path = os.path.join(self.drive_c, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read().decode("latin-1")

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


# KEYFEED goes resident first; PAUSE then holds the run until the peer,
# once it has set DSR/CTS for the first step, sends a key. (DOSBox connects
# COM1 only milliseconds before the batch runs, too late for the peer's
# first line state to be in when the program starts.)
BATCH = """\
@ECHO OFF
D:\\KEYFEED.COM
PAUSE
D:\\LINETEST.COM {redirect}
IF ERRORLEVEL 1 GOTO FAILED
ECHO 0 > C:\\STATUS.TXT
GOTO END
:FAILED
ECHO not 0 > C:\\STATUS.TXT
:END
EXIT
"""

REQUEST = bytes([0x09, 0x68, 0x00, 0x00])


def release(com1, com2, dsr, cts):
    """Sets DSR/CTS for the first step once KEYFEED has raised DTR/RTS,
    then lets the batch past its PAUSE."""
    com1.wait_lines(dtr_rts(1, 1))
    com1.set_lines(dsr, cts)
    time.sleep(SETTLE)
    com2.send(b"x")


def programs():
    files = {}
    for name, path in (("LINETEST.COM", COM), ("KEYFEED.COM", KEYFEED)):
        with open(path, "rb") as f:
            files[name] = f.read()
    return files


# What DOSBox reports on COM1 from KEYFEED on: KEYFEED raises DTR/RTS, the
# four steps write 0, 1, 2, 3 (DTR bit 0, RTS bit 1), the request goes
# out with both on, and the end drops them.
STEP_LINES = [("lines", dtr_rts(1, 1)), ("lines", dtr_rts(0, 0)), ("lines", dtr_rts(1, 0)),
              ("lines", dtr_rts(0, 1)), ("lines", dtr_rts(1, 1))]
EVENTS = STEP_LINES + [("data", REQUEST), ("lines", dtr_rts(0, 0))]


class DosBoxTest(unittest.TestCase):
    def start(self, redirect, files):
        box = DosBox(BATCH.format(redirect=redirect), files)
        self.addCleanup(box.cleanup)
        return box

    def check_run(self, box, cable, want_output):
        status = box.file("STATUS.TXT")
        self.assertEqual(status and status.strip(), "0", "exit status\n" + box.log)
        self.assertEqual(box.file("OUT.TXT"), want_output)
        self.assertEqual(cable.control_lines(), EVENTS)

    def test_keys_typed_ahead_and_a_whole_reply(self):
        """Four keys waiting in redirected input run the steps back to back
        with the lines the peer set before the start (DSR on, CTS off: the
        two bits are told apart); the peer sees DTR/RTS follow the steps,
        takes the request and sends 00 FF 0C 7F, which shows as it is."""
        files = programs()
        files["KEYS.TXT"] = b"ab\r "
        box = self.start("< D:\\KEYS.TXT > C:\\OUT.TXT", files)

        def peer(com1, com2):
            release(com1, com2, dsr=1, cts=0)
            com1.wait_data(len(REQUEST))
            com1.send(bytes([0x00, 0xFF, 0x0C, 0x7F]))

        com1, _ = box.run(peer)
        self.check_run(
            box, com1,
            "".join(step_text(i, 1, 0) for i in range(4)) + data_text([0x00, 0xFF, 0x0C, 0x7F]))

    def test_lines_per_step_extended_key_and_a_key_in_the_reply_wait(self):
        """Keys come from the peer through COM2 while the program waits: the
        peer sets DSR/CTS to 11, 10, 01, 00 ahead of the four steps; F1
        (two character codes) serves the last two key waits; after two
        reply bytes a key ends the wait, so the last two values are FFFF."""
        box = self.start("> C:\\OUT.TXT", programs())

        def step(com1, com2, seen, lines, key):
            com1.wait_lines(seen)
            time.sleep(SETTLE)
            com1.set_lines(*lines)
            time.sleep(SETTLE)
            com2.send(key)

        def peer(com1, com2):
            release(com1, com2, dsr=1, cts=1)
            step(com1, com2, dtr_rts(0, 0), (1, 0), b"a")    # step 0 took DTR/RTS down
            step(com1, com2, dtr_rts(1, 0), (0, 1), b"\r")   # step 1
            step(com1, com2, dtr_rts(0, 1), (0, 0), F1)      # steps 2 and 3
            com1.wait_data(len(REQUEST))
            com1.send(bytes([0xFF, 0x00]))
            time.sleep(5 * SETTLE)
            com2.send(b" ")

        com1, _ = box.run(peer)
        steps = [(1, 1), (1, 0), (0, 1), (0, 0)]
        self.check_run(
            box, com1,
            "".join(step_text(i, *steps[i]) for i in range(4)) + data_text([0xFF, 0x00, -1, -1]))


if __name__ == "__main__":
    if not DOSBOX:
        print("dosbox is not installed: skipped (./check installs it)")
        sys.exit(77)
    unittest.main()
