#!/usr/bin/env python3
"""linetest with COM1 wired by direct port I/O (io://), run in a QEMU guest.

The guest is a PC under software emulation with QEMU's 16550A at 0x3F8. Its
kernel comes from Debian's cloud kernel package (downloaded, never
installed), its initramfs is written here: /dev/console, the launcher as
/init, the static linetest. The guest console is the second serial port, on
QEMU's standard input and output, where this test reads the screen and types
a key after each prompt. COM1 reaches this test too, as a pseudo-terminal or
a unix socket, where a peer takes the request and sends a reply.

Three witnesses judge a run, never QEMU's exit code (with -no-reboot a
kernel panic exits 0 as well): the console lines, the launcher's status
line, and QEMU's trace of every port access, which qemu-trace-check holds
against the expected access list of the unit tests.

    guest_test.py kernel --cache DIR
    guest_test.py run SCENARIO --cache DIR --work DIR --linetest BIN
                  --launcher BIN --checker BIN
"""

import argparse
import glob
import os
import pty
import re
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile
import termios
import time
import tty
from dataclasses import dataclass, field

KERNEL_META_PACKAGE = "linux-image-cloud-amd64"
RUN_TIMEOUT_S = 120          # a whole guest run: boot, the program, power-off
TRACE_CAP_BYTES = 64 << 20   # a tight poll loop writes ~30 MB of trace a second
REPLY_PACE_S = 0.0015        # QEMU's socket chardev stalls on bursts
REQUEST = bytes([0x09, 0x68, 0x00, 0x00])
NOBODY = 65534


# --- the kernel ------------------------------------------------------------

def fetch_kernel(cache):
    """Puts the current cloud kernel's image in cache/vmlinuz, once."""
    image = os.path.join(cache, "vmlinuz")
    if os.path.exists(image):
        print("kernel: cached", open(image + ".package").read().strip())
        return image
    os.makedirs(cache, exist_ok=True)
    def current_package():
        deps = subprocess.run(["apt-cache", "depends", KERNEL_META_PACKAGE], capture_output=True,
                              text=True, timeout=60)
        return deps, re.search(r"Depends:\s+(linux-image-\S+)", deps.stdout)
    deps, found = current_package()
    if not found and os.geteuid() == 0:
        # Package lists not fetched yet on this machine.
        subprocess.run(["apt-get", "update"], capture_output=True, timeout=600)
        deps, found = current_package()
    if not found:
        sys.exit(f"kernel: apt-cache finds no package behind {KERNEL_META_PACKAGE} "
                 f"(run apt-get update): {deps.stderr.strip()}")
    package = found.group(1)
    with tempfile.TemporaryDirectory(dir=cache) as tmp:
        got = subprocess.run(["apt-get", "download", package], cwd=tmp, capture_output=True,
                             text=True, timeout=600)
        debs = glob.glob(os.path.join(tmp, "*.deb"))
        if got.returncode != 0 or not debs:
            sys.exit(f"kernel: apt-get download {package} failed: {got.stderr.strip()}")
        unpacked = os.path.join(tmp, "root")
        subprocess.run(["dpkg-deb", "-x", debs[0], unpacked], check=True, timeout=300)
        images = glob.glob(os.path.join(unpacked, "boot", "vmlinuz-*"))
        if len(images) != 1:
            sys.exit(f"kernel: {debs[0]} holds {len(images)} kernel images, want 1")
        shutil.copyfile(images[0], image + ".part")
    with open(image + ".package", "w") as f:
        f.write(package + "\n")
    os.replace(image + ".part", image)
    print("kernel: fetched", package)
    return image


# --- the initramfs ---------------------------------------------------------

S_IFDIR, S_IFREG, S_IFCHR = 0o040000, 0o100000, 0o020000


def newc_entry(ino, name, mode, data=b"", rdev=(0, 0)):
    """One member of a cpio archive in the "new ASCII" (newc) format."""
    encoded = name.encode() + b"\0"
    fields = (ino, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(encoded), 0)
    head = b"070701" + b"".join(b"%08X" % v for v in fields) + encoded
    return head + b"\0" * (-len(head) % 4) + data + b"\0" * (-len(data) % 4)


def write_initramfs(path, launcher, linetest):
    def program(p):
        with open(p, "rb") as f:
            return f.read()
    members = [
        ("dev", S_IFDIR | 0o755, b"", (0, 0)),
        # The kernel opens /dev/console for init; devtmpfs is not mounted.
        ("dev/console", S_IFCHR | 0o600, b"", (5, 1)),
        ("init", S_IFREG | 0o755, program(launcher), (0, 0)),
        ("linetest", S_IFREG | 0o755, program(linetest), (0, 0)),
    ]
    with open(path, "wb") as f:
        for ino, (name, mode, data, rdev) in enumerate(members, 1):
            f.write(newc_entry(ino, name, mode, data, rdev))
        f.write(newc_entry(0, "TRAILER!!!", 0))


# --- COM1's far end ----------------------------------------------------------

class PtyPeer:
    """COM1 as a pseudo-terminal that the test holds (QEMU's tty chardev):
    DSR and CTS read 0, and the speed the program sets reaches the pty."""

    def __init__(self):
        # The slave stays open here too: a master whose slave nobody holds
        # reads EIO, as before QEMU has opened it.
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        os.set_blocking(self.master, False)
        self.line_format = None

    def chardev(self):
        return f"serial,id=com1,path={self.path}"

    def fileobjs(self):
        return [self.master]

    def on_ready(self, fileobj):
        """Bytes COM1 sent; None once QEMU has let go of the slave."""
        try:
            return os.read(self.master, 4096) or None
        except BlockingIOError:
            return b""
        except OSError:
            return None   # EIO: no process holds the slave

    def send(self, data):
        os.write(self.master, data)   # a burst: the pty buffers it

    def note_format(self):
        # The slave's settings, read through the master while QEMU holds it.
        _, _, cflag, _, _, ospeed, _ = termios.tcgetattr(self.master)
        speeds = {getattr(termios, n): n[1:] for n in dir(termios) if re.fullmatch(r"B\d+", n)}
        parity = "N" if not cflag & termios.PARENB else ("O" if cflag & termios.PARODD else "E")
        bits = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}[cflag & termios.CSIZE]
        stop = 2 if cflag & termios.CSTOPB else 1
        self.line_format = f"{speeds.get(ospeed, ospeed)} {parity} {bits} {stop}"

    def close(self):
        os.close(self.slave)
        os.close(self.master)


class SocketPeer:
    """COM1 as a unix socket with this test as the server (QEMU's socket
    chardev): DSR and CTS read 1; reply bytes go out one at a time."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="linetest-com1-")   # short: sun_path is 108 bytes
        self.path = os.path.join(self.dir, "com1")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(1)
        self.listener.setblocking(False)
        self.conn = None
        self.line_format = None

    def chardev(self):
        return f"socket,id=com1,path={self.path}"

    def fileobjs(self):
        return [self.listener]

    def on_ready(self, fileobj):
        if fileobj is self.listener:
            self.conn, _ = self.listener.accept()
            self.conn.setblocking(False)
            return self.conn
        try:
            return self.conn.recv(4096) or None
        except BlockingIOError:
            return b""

    def send(self, data):
        for k, b in enumerate(data):
            if k:
                time.sleep(REPLY_PACE_S)
            self.conn.setblocking(True)
            self.conn.sendall(bytes([b]))
            self.conn.setblocking(False)

    def note_format(self):
        pass

    def close(self):
        if self.conn:
            self.conn.close()
        self.listener.close()
        shutil.rmtree(self.dir, ignore_errors=True)


# --- the scenarios ---------------------------------------------------------

@dataclass
class Scenario:
    com1: type                 # PtyPeer or SocketPeer
    dsr_cts: str               # per step: 2 DSR + CTS, as the lines read
    reply: bytes = b""         # what the peer sends once the request is in
    key_after: int = -1        # a key once this many reply lines show (-1: none)
    interrupt_at: int = -1     # Ctrl-C instead of a key at this prompt (1..4; -1: none)
    uid: int = -1              # run the program under this user id (-1: root)
    status: int = 0            # the program's exit status; -N: ended by signal N
    cmdline: list = field(default_factory=list)


SCENARIOS = {
    # A pseudo-terminal shows no modem lines; a burst of four reply bytes.
    "pty": Scenario(PtyPeer, "0000", bytes([0xFF, 0x00, 0x5A, 0xA5])),
    # A socket shows DSR and CTS on; the reply paced.
    "socket": Scenario(SocketPeer, "3333", bytes([0x0C, 0x7F, 0x80, 0x01])),
    # Two reply bytes, then a key ends the wait: FFFF twice.
    "socket_key": Scenario(SocketPeer, "3333", bytes([0xFF, 0x00]), key_after=2),
    # Ctrl-C in the third step's wait, RTS on: the clean-up drops it.
    "interrupt": Scenario(SocketPeer, "333", interrupt_at=3, status=-2),
    # Without root the ports are refused before the screen is touched.
    "no_privilege": Scenario(PtyPeer, "", uid=NOBODY, status=2),
}


def expected_screen(sc):
    """The program's lines; None when it is refused before it shows any."""
    if sc.status > 0:
        return None
    lines = []
    for i, dc in enumerate(sc.dsr_cts):
        v = int(dc)
        lines += [f"MCR: (DTR en b0 et RTS en b1) {i:02X}", f"DSR: {v >> 1}", f"CTS: {v & 1}", ""]
    if sc.interrupt_at > 0:
        return lines
    values = [f"{b:02X}" for b in sc.reply] + ["FFFF"] * (4 - len(sc.reply))
    return lines + [f"data: {v}" for v in values]


# --- one guest run ---------------------------------------------------------

CSI = re.compile(r"\x1b\[[0-9;?]*[@-~]")


class Console:
    """The guest console as QEMU's standard output gives it."""

    def __init__(self):
        self.raw = b""

    def text(self):
        return self.raw.decode("latin-1").replace("\r", "")

    def program_text(self):
        """What appeared between the launcher's start and status lines."""
        t = self.text()
        start = t.find("launcher: start\n")
        if start < 0:
            return None
        t = t[start + len("launcher: start\n"):]
        end = t.find("launcher: linetest ")
        return t if end < 0 else t[:end]

    def status(self):
        m = re.search(r"launcher: linetest (exit status|killed by signal) (\d+)\n", self.text())
        if not m:
            return None
        return int(m.group(2)) if m.group(1) == "exit status" else -int(m.group(2))


def qemu_command(kernel, initrd, peer, trace, sc):
    append = "console=ttyS1 loglevel=1 panic=-1"
    if sc.uid >= 0:
        append += f" linetest_uid={sc.uid}"
    return ["qemu-system-x86_64",
            "-machine", "pc", "-accel", "tcg", "-cpu", "max", "-smp", "1", "-m", "256",
            "-nodefaults", "-display", "none", "-no-reboot",
            "-kernel", kernel, "-initrd", initrd, "-append", append,
            "-chardev", peer.chardev(), "-serial", "chardev:com1",
            "-chardev", "stdio,id=console,signal=off", "-serial", "chardev:console",
            "-trace", "memory_region_ops_read", "-trace", "memory_region_ops_write",
            "-trace", "serial_update_parameters", "-D", trace]


def run_guest(name, sc, args):
    work = os.path.join(args.work, name)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    initrd = os.path.join(work, "initramfs.cpio")
    trace = os.path.join(work, "trace.log")
    write_initramfs(initrd, args.launcher, args.linetest)
    kernel = os.path.join(args.cache, "vmlinuz")
    if shutil.which("qemu-system-x86_64") is None:
        sys.exit("qemu-system-x86_64 is not installed (./check installs qemu-system-x86)")

    faults = []
    peer = sc.com1()
    console = Console()
    received = b""
    replied = False
    keys = 0
    key_after_sent = False
    t0 = time.monotonic()
    with open(os.path.join(work, "qemu.stderr"), "wb") as err:
        qemu = subprocess.Popen(qemu_command(kernel, initrd, peer, trace, sc), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=err)
    sel = selectors.DefaultSelector()
    os.set_blocking(qemu.stdout.fileno(), False)
    sel.register(qemu.stdout, selectors.EVENT_READ)
    for f in peer.fileobjs():
        sel.register(f, selectors.EVENT_READ)

    def type_key(key):
        try:
            qemu.stdin.write(key)
            qemu.stdin.flush()
        except BrokenPipeError:
            pass   # QEMU is gone; the status line will tell

    console_open = True
    try:
        while console_open or qemu.poll() is None:
            if time.monotonic() - t0 > RUN_TIMEOUT_S:
                faults.append(f"no power-off within {RUN_TIMEOUT_S} s")
                break
            if os.path.exists(trace) and os.path.getsize(trace) > TRACE_CAP_BYTES:
                faults.append(f"trace over {TRACE_CAP_BYTES >> 20} MiB: the program spun too long")
                break
            for key, _ in sel.select(timeout=0.1):
                if key.fileobj is qemu.stdout:
                    chunk = qemu.stdout.read()
                    if chunk == b"":
                        sel.unregister(qemu.stdout)
                        console_open = False
                    elif chunk:
                        console.raw += chunk
                    continue
                got = peer.on_ready(key.fileobj)
                if isinstance(got, socket.socket):
                    sel.register(got, selectors.EVENT_READ)
                elif got is None:
                    sel.unregister(key.fileobj)
                elif got:
                    received += got

            if len(received) >= len(REQUEST) and not replied:
                replied = True
                peer.note_format()
                peer.send(sc.reply)

            shown = console.program_text() or ""
            # A key after each prompt: the empty line that ends a step.
            prompts = len(re.findall(r"CTS: [01]\n\n", shown))
            while keys < prompts:
                keys += 1
                type_key(b"\x03" if keys == sc.interrupt_at else b"\r")
            if sc.key_after >= 0 and not key_after_sent and shown.count("data: ") >= sc.key_after:
                key_after_sent = True
                type_key(b"k")
    finally:
        if qemu.poll() is None:
            qemu.kill()
        qemu.wait(timeout=30)
        peer.close()
        sel.close()
    elapsed = time.monotonic() - t0
    with open(os.path.join(work, "console.log"), "wb") as f:
        f.write(console.raw)

    # The launcher's word on how the program ended.
    status = console.status()
    if status is None:
        faults.append("no status line from the launcher")
    elif status != sc.status:
        faults.append(f"linetest ended with {status}, want {sc.status}")

    # The screen, line by line.
    shown = console.program_text()
    want = expected_screen(sc)
    if shown is None:
        faults.append("the launcher never started the program")
    elif want is not None:
        lines = CSI.sub("", shown).split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        if lines != want:
            faults.append("the screen differs:\n  got  %r\n  want %r" % (lines, want))
    else:
        # Refused: one line on standard error, the screen never cleared.
        if "\x1b" in shown:
            faults.append("the screen was touched before the refusal: %r" % shown)
        if not re.fullmatch(r"linetest: io://: [^\n]*CAP_SYS_RAWIO[^\n]*\n", shown):
            faults.append("want one line naming io:// and CAP_SYS_RAWIO, got %r" % shown)

    # COM1's far end.
    want_received = REQUEST if sc.status == 0 else b""
    if received != want_received:
        faults.append(f"the peer received {received.hex(' ')}, want {want_received.hex(' ')}")
    if isinstance(peer, PtyPeer) and sc.status == 0 and peer.line_format != "9600 N 8 1":
        faults.append(f"the pseudo-terminal was set to {peer.line_format}, want 9600 N 8 1")

    # QEMU's own record of every access.
    if sc.interrupt_at > 0:
        mode = ["cut", str(sc.interrupt_at), sc.dsr_cts.ljust(4, "0")]
    elif sc.status == 0:
        mode = ["run", sc.dsr_cts, sc.reply.hex().upper()]
    else:
        mode = ["none"]
    check = subprocess.run([args.checker, trace] + mode, capture_output=True, text=True, timeout=120)
    print(check.stdout, end="")
    if check.returncode != 0:
        faults.append("the trace does not match (above) " + check.stderr.strip())

    size = os.path.getsize(trace) if os.path.exists(trace) else 0
    print(f"{name}: guest run {elapsed:.1f} s, trace {size / 1e6:.1f} MB, files in {work}")
    return faults


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)
    k = sub.add_parser("kernel")
    k.add_argument("--cache", required=True)
    r = sub.add_parser("run")
    r.add_argument("scenario", choices=sorted(SCENARIOS))
    for opt in ("--cache", "--work", "--linetest", "--launcher", "--checker"):
        r.add_argument(opt, required=True)
    args = p.parse_args()

    if args.cmd == "kernel":
        fetch_kernel(args.cache)
        return 0
    faults = run_guest(args.scenario, SCENARIOS[args.scenario], args)
    for f in faults:
        print("FAIL:", f)
    print(f"{args.scenario}: {'FAILED' if faults else 'passed'}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
