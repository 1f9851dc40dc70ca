"""linetest on the built-in loopback plug, as a user at a terminal meets it."""

import signal
import subprocess
import time
import unittest

from harness import CLEAR, LOOP_STEPS, Console, data_text, run_piped, step_text

LOOP_RUN = LOOP_STEPS + data_text([0x09, 0x68, 0x00, 0x00])
FFFF_RUN = LOOP_STEPS + data_text([-1, -1, -1, -1])


class OneKeyPerPrompt(unittest.TestCase):
    def test_whole_run(self):
        with Console(env={"LINETEST_COM1": "loop://"}) as c:
            c.run_steps()
            self.assertEqual(c.wait(), 0)
            self.assertTrue(c.screen.startswith(CLEAR))
            self.assertEqual(c.text(), LOOP_RUN)
            self.assertTrue(c.termios_restored())
            self.assertIn("COM1 is simulated", c.stderr)
            self.assertEqual(len(c.stderr.splitlines()), 1)

    def test_notice_shows_below_the_cleared_screen(self):
        with Console(stderr_on_console=True) as c:
            c.expect_step(0)
            self.assertTrue(c.screen.startswith(CLEAR + "linetest: COM1 is simulated"), c.screen)
            self.assertLessEqual(len(c.screen.splitlines()[0]) - len(CLEAR), 80)

    def test_default_wiring_is_the_loopback_plug(self):
        with Console() as c:
            c.run_steps(key=b" ")
            self.assertEqual(c.wait(), 0)
            self.assertEqual(c.text(), LOOP_RUN)

    def test_each_step_waits_for_its_key(self):
        with Console() as c:
            c.expect_step(0)
            c.settle()
            self.assertNotIn("01", c.text())
            self.assertEqual(c.proc.poll(), None)
            c.run_steps()
            self.assertEqual(c.wait(), 0)


class Keys(unittest.TestCase):
    def test_keys_typed_ahead(self):
        with Console() as c:
            c.expect_step(0)
            c.key(b"abcd")
            self.assertEqual(c.wait(), 0)
            self.assertEqual(c.text(), LOOP_RUN)

    def test_key_left_over_ends_the_reply_waits(self):
        with Console() as c:
            c.expect_step(0)
            c.key(b"abcde")
            self.assertEqual(c.wait(), 0)
            self.assertEqual(c.text(), FFFF_RUN)
            self.assertTrue(c.termios_restored())

    def test_function_key_satisfies_exactly_two_waits(self):
        for name, seq in [("F1 (SS3)", b"\x1bOP"), ("F5 (CSI)", b"\x1b[15~"), ("Ctrl-Up", b"\x1b[1;5A")]:
            with self.subTest(name), Console() as c:
                c.expect_step(0)
                c.key(seq)
                c.expect_step(2)
                c.settle()
                self.assertNotIn(step_text(3, 1, 1), c.text())
                c.key(b"\r")
                c.expect_step(3)
                c.key(b"\r")
                self.assertEqual(c.wait(), 0)
                self.assertEqual(c.text(), LOOP_RUN)

    def test_lone_escape_is_one_key(self):
        with Console() as c:
            c.expect_step(0)
            c.key(b"\x1b")
            c.expect_step(1)
            c.settle()
            self.assertNotIn(step_text(2, 0, 1), c.text())
            c.key(b"\r\r\r")
            self.assertEqual(c.wait(), 0)
            self.assertEqual(c.text(), LOOP_RUN)


class Endings(unittest.TestCase):
    def test_signals_during_a_wait_restore_the_terminal(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal.Signals(sig).name), Console() as c:
                c.expect_step(0)
                c.signal(sig)
                self.assertEqual(c.wait(), -sig)
                self.assertTrue(c.termios_restored())

    def test_ctrl_c_ends_the_run(self):
        with Console() as c:
            c.expect_step(0)
            c.key(b"\r")
            c.expect_step(1)
            c.key(b"\x03")
            self.assertEqual(c.wait(), -signal.SIGINT)
            self.assertTrue(c.termios_restored())

    def test_unknown_wiring_is_refused_before_the_screen_is_touched(self):
        with Console(env={"LINETEST_COM1": "carrier-pigeon://"}) as c:
            self.assertEqual(c.wait(), 2)
            self.assertEqual(c.screen, "")
            self.assertIn("carrier-pigeon://", c.stderr)
            self.assertIn("unknown wiring", c.stderr)
            self.assertTrue(c.termios_restored())


class NotATerminal(unittest.TestCase):
    def test_piped_keys_and_output(self):
        r = run_piped(b"\r\r\r\r")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout.decode(), LOOP_RUN)  # no clear-screen sequence in a file

    def test_piped_sequences_decode_as_keys(self):
        r = run_piped(b"\x1bOP\x1b[A")  # F1 and Up: four codes, four waits
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout.decode(), LOOP_RUN)

    def test_input_ending_before_a_key_is_a_clear_fault(self):
        for keys in (b"", b"ab"):
            with self.subTest(keys=keys):
                r = run_piped(keys)
                self.assertEqual(r.returncode, 1)
                self.assertIn("standard input ended", r.stderr.decode())
                self.assertEqual(r.stdout.decode(), LOOP_STEPS[: len(keys) * len(step_text(0, 0, 0)) + len(step_text(0, 0, 0))])

    def test_input_that_ends_after_the_steps_leaves_the_query_waiting_on_the_line(self):
        r = run_piped(b"abcd")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout.decode(), LOOP_RUN)


if __name__ == "__main__":
    unittest.main()
