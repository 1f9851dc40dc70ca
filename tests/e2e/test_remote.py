"""linetest on a remote COM1 (rfc2217://, socket://), as a user at a
terminal meets it: against ser2net serving a pseudo-terminal that the test
holds as the device, against a scripted RFC 2217 server for what ser2net
over a pseudo-terminal cannot show, and against a raw TCP peer."""

import os
import signal
import socket
import termios
import time
import unittest

from harness import Console, data_text, step_text
from remote_peers import (COM_PORT, DTR_OFF, DTR_ON, IAC, NOTIFY_MODEMSTATE, RTS_OFF, RTS_ON, SB,
                          RawServer, ScriptedServer, Ser2net, read_for)

REQUEST = bytes([0x09, 0x68, 0x00, 0x00])
LOW_STEPS = "".join(step_text(i, 0, 0) for i in range(4))  # nothing drives DSR or CTS
LOOP_STEPS = "".join(step_text(i, i & 1, i >> 1) for i in range(4))
LOW = [(0, 0)] * 4


def remote(url):
    return {"LINETEST_COM1": url}


class AgainstSer2net(unittest.TestCase):
    def test_request_reaches_the_device_at_9600_and_the_reply_shows(self):
        for reply in (bytes([0x12, 0x34, 0x56, 0x78]), bytes([0x00, 0xFF, 0xFF, 0x00])):
            with self.subTest(reply=reply.hex(" ")), Ser2net() as s, Console(env=remote(s.url)) as c:
                c.run_steps(dsr_cts=LOW)
                self.assertEqual(read_for(s.device, 4, 10), REQUEST, s.log_text())
                iflag, oflag, cflag, lflag, ispeed, ospeed, cc = s.device_termios()
                self.assertEqual((ispeed, ospeed), (termios.B9600, termios.B9600))
                self.assertEqual(cflag & (termios.CSIZE | termios.PARENB | termios.CSTOPB), termios.CS8)
                os.write(s.device, reply)
                self.assertEqual(c.wait(), 0)
                self.assertEqual(c.text(), LOW_STEPS + data_text(list(reply)))
                self.assertEqual(c.stderr, "")
                self.assertTrue(c.termios_restored())

    def test_ser2net_stopped_during_the_reply_wait(self):
        with Ser2net() as s, Console(env=remote(s.url)) as c:
            c.run_steps(dsr_cts=LOW)
            self.assertEqual(read_for(s.device, 4, 10), REQUEST)
            os.write(s.device, b"\x41")
            c.expect(data_text([0x41]))
            s.stop()
            self.assertEqual(c.wait(), 1)
            self.assertEqual(c.stderr, f"linetest: {s.url}: the server closed the connection\n")
            self.assertEqual(c.text(), LOW_STEPS + data_text([0x41]))
            self.assertTrue(c.termios_restored())


class AgainstAScriptedServer(unittest.TestCase):
    def test_lines_that_follow_late_as_through_a_loopback_plug(self):
        with ScriptedServer(plug_delay=0.1) as server, Console(env=remote(server.url)) as c:
            c.run_steps()
            self.assertEqual(c.wait(), 0)
            self.assertEqual(c.text(), LOOP_STEPS + data_text(list(REQUEST)))
            self.assertTrue(server.closed_by_client.wait(5))
            self.assertEqual(server.commands[:7], [
                (11, b"\xff"),              # notify every modem line change
                (5, b"\x01"),               # no flow control
                (1, b"\x00\x00\x25\x80"),   # 9600 bit/s
                (2, b"\x08"), (3, b"\x01"), (4, b"\x01"),  # 8 data bits, no parity, 1 stop bit
                (5, b"\x06"),               # no break
            ])
            # Steps 0..3, the final drop, and the clean-up's own drop.
            self.assertEqual(server.control_commands()[2:], [
                DTR_OFF, RTS_OFF, DTR_ON, DTR_OFF, RTS_ON, DTR_ON, DTR_OFF, RTS_OFF, DTR_OFF, RTS_OFF])
            self.assertEqual(server.data, REQUEST)

    def test_notifications_that_never_come_leave_the_last_known_state(self):
        reply = bytes([0x01, IAC, IAC, 0x02, 0x03])  # as the wire carries 01 FF 02 03
        with ScriptedServer(reply=reply) as server, Console(env=remote(server.url)) as c:
            started = time.monotonic()
            c.run_steps(dsr_cts=LOW)
            self.assertEqual(c.wait(), 0)
            self.assertLess(time.monotonic() - started, 8)  # four bounded waits, not four hangs
            self.assertEqual(c.text(), LOW_STEPS + data_text([0x01, 0xFF, 0x02, 0x03]))
            self.assertTrue(c.termios_restored())

    def test_server_dropping_in_the_middle_of_a_subnegotiation(self):
        drop = bytes([IAC, SB, COM_PORT, NOTIFY_MODEMSTATE])
        with ScriptedServer(plug_delay=0.05, echo=False, drop=drop) as server, Console(env=remote(server.url)) as c:
            c.run_steps()
            self.assertEqual(c.wait(), 1)
            self.assertEqual(c.stderr, f"linetest: {server.url}: the server closed the connection\n")
            self.assertEqual(c.text(), LOOP_STEPS)
            self.assertTrue(c.termios_restored())

    def test_sigterm_in_the_reply_wait_drops_dtr_and_rts_first(self):
        with ScriptedServer() as server, Console(env=remote(server.url)) as c:
            c.run_steps(dsr_cts=LOW)
            deadline = time.monotonic() + 5
            while len(server.data) < 4 and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertEqual(server.data, REQUEST)
            c.signal(signal.SIGTERM)
            self.assertEqual(c.wait(), -signal.SIGTERM)
            self.assertTrue(server.closed_by_client.wait(5))
            self.assertEqual(server.control_commands()[-3:], [DTR_ON, DTR_OFF, RTS_OFF])
            self.assertTrue(c.termios_restored())


class Connecting(unittest.TestCase):
    def test_set_up_errors_name_the_address_and_leave_the_console_alone(self):
        refusing = socket.socket()  # bound, never listening: connections are refused
        refusing.bind(("127.0.0.1", 0))
        port = refusing.getsockname()[1]
        long_label = "x" * 70  # not a DNS name: the lookup fails here, no query goes out
        cases = [
            (f"rfc2217://127.0.0.1:{port}", "cannot connect: Connection refused"),
            (f"socket://127.0.0.1:{port}", "cannot connect: Connection refused"),
            (f"rfc2217://{long_label}.invalid:2217", f"unknown host {long_label}.invalid"),
        ]
        try:
            for url, cause in cases:
                with self.subTest(url=url), Console(env=remote(url)) as c:
                    self.assertEqual(c.wait(), 2)
                    self.assertEqual(c.stderr, f"linetest: {url}: {cause}\n")
                    self.assertEqual(c.screen, "")
                    self.assertTrue(c.termios_restored())
        finally:
            refusing.close()

    def test_forms_that_are_not_host_and_port(self):
        for url in ("rfc2217://127.0.0.1", "rfc2217://127.0.0.1:0", "socket://::1:2217",
                    "rfc2217://127.0.0.1:2217/x"):
            with self.subTest(url=url), Console(env=remote(url)) as c:
                self.assertEqual(c.wait(), 2)
                self.assertIn(f"LINETEST_COM1={url}: expected ", c.stderr)
                self.assertEqual(c.screen, "")

    def test_a_server_that_never_answers_the_connect(self):
        # A full accept queue: the kernel drops further connection requests.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        port = listener.getsockname()[1]
        filler = socket.create_connection(("127.0.0.1", port))
        url = f"rfc2217://127.0.0.1:{port}"
        try:
            started = time.monotonic()
            with Console(env=remote(url)) as c:
                self.assertEqual(c.wait(timeout=15), 2)
                self.assertEqual(c.stderr, f"linetest: {url}: cannot connect: no answer within 5000 ms\n")
                self.assertTrue(c.termios_restored())
            self.assertLess(time.monotonic() - started, 10)
        finally:
            filler.close()
            listener.close()


class RawSocket(unittest.TestCase):
    def test_bytes_as_they_are_and_control_lines_low(self):
        with RawServer() as server, Console(env=remote(server.url)) as c:
            c.run_steps(dsr_cts=LOW)
            self.assertEqual(c.wait(), 0)
            self.assertEqual(c.text(), LOW_STEPS + data_text(list(REQUEST)))
            self.assertEqual(server.data, REQUEST)  # no telnet, no settings
            lines = c.stderr.splitlines()
            self.assertEqual(len(lines), 1)
            self.assertIn("raw TCP stream", lines[0])
            self.assertIn("read low", lines[0])

    def test_server_closing_during_the_reply_wait(self):
        with RawServer(close_after_request=True) as server, Console(env=remote(server.url)) as c:
            c.run_steps(dsr_cts=LOW)
            self.assertEqual(c.wait(), 1)
            self.assertTrue(c.stderr.endswith(f"linetest: {server.url}: the server closed the connection\n"))
            self.assertTrue(c.termios_restored())


if __name__ == "__main__":
    unittest.main()
