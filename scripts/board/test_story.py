#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of the boards' shared helpers that can go wrong without a board: the median, the PNG
reader and the picture test against an independent decoder, the SMS log with a line torn by a
power cut, the panel's status read back while it changes, a console answer that comes after
its time-out, and the gateway helper's shell commands run by a real sh against a fake
simulator.

    python3 -m unittest discover -s scripts/board -p 'test_*.py'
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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from board_io import Console, picture_shown, ppm_rect, read_png  # noqa: E402
from story import (FRAME, WINDOW_BG, Story, median, panel_status, parse_geometry, state_colour,  # noqa: E402
                   wait_state, window_on_screen)

PICTURE = os.path.join(HERE, "..", "..", "app", "pic", "human.png")


class Shell:
    """The guest's shell played by the host's sh: (status, output) of a command."""

    def sh(self, command, timeout=30):
        r = subprocess.run(["sh", "-c", command], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, timeout=timeout)
        return r.returncode, r.stdout


class Fixed:
    """A shell that answers every command with the same output."""

    def __init__(self, output):
        self.output = output

    def sh(self, command, timeout=30):
        return 0, self.output


def story(guest, gateway=("/dev/null", "true"), sms="/dev/null", sms_fifo="/dev/null"):
    s = Story("/tmp", "/tmp", "13800138000", None, gateway, sms, sms_fifo)
    s.guest = guest
    return s


class MedianTest(unittest.TestCase):
    def test_ordinary_median(self):
        for values, expected in (([], None), ([7], 7), ([5, 1, 3], 3), ([4, 1, 3, 2], 2.5), ([2, 2], 2)):
            self.assertEqual(median(values), expected, values)


class PictureTest(unittest.TestCase):
    @unittest.skipUnless(os.path.exists(PICTURE) and shutil.which("convert"), "needs ImageMagick")
    def test_pixels_match_an_independent_decoder(self):
        # human.png is RGBA with adaptive filters: every filter type of a row is exercised.
        width, height, channels, rows = read_png(PICTURE)
        raw = subprocess.run(["convert", PICTURE, "-depth", "8", "rgba:-"], check=True,
                             stdout=subprocess.PIPE).stdout
        self.assertEqual((channels, len(raw)), (4, width * height * 4))
        self.assertEqual(b"".join(rows), raw)

    def test_picture_against_plain_background(self):
        png = read_png(PICTURE) if os.path.exists(PICTURE) else None
        if png is None:
            self.skipTest("no picture")
        width, height = png[0], png[1]
        self.assertTrue(picture_shown(png, (width // 4, height // 4, width // 2, height // 2)))
        # The picture's transparent corner: no spread, plain background.
        self.assertFalse(picture_shown(png, (0, 0, 20, 20)))
        # A rectangle off the picture holds nothing.
        self.assertFalse(picture_shown(png, (width + 10, 0, 20, 20)))


def screen(width, height, window, frame_to, outside=(0, 0, 0)):
    """A screenshot as read_png gives it: a window of `window` (w, h) at the top-left on
    `outside`, its lowest group box's left frame at x 11 from y 50 to `frame_to`."""
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            inside = x < window[0] and y < window[1]
            row += bytes(FRAME if inside and x == 11 and 50 <= y < frame_to else WINDOW_BG if inside else outside)
        rows.append(bytes(row))
    return width, height, 3, rows


class ScreenTest(unittest.TestCase):
    def test_window_size_and_cut(self):
        cases = [
            ((200, 120), 115, (200, 120, False)),    # fills the screen, its box ends on it
            ((200, 120), 120, (200, 120, True)),     # the box runs on below the screen's edge
            ((113, 108), 100, (113, 108, False)),    # a window smaller than the screen
            ((197, 116), 110, (197, 116, False)),
        ]
        for window, frame_to, wanted in cases:
            with self.subTest(window=window, frame_to=frame_to):
                self.assertEqual(window_on_screen(screen(200, 120, window, frame_to, (165, 165, 165))), wanted)

    def test_state_colour_among_grey(self):
        grey, blue = bytes(WINDOW_BG), bytes((0x1a, 0x4f, 0x9c))
        self.assertEqual(state_colour(grey * 100 + blue * 40 + bytes(FRAME) * 60), blue)
        self.assertIsNone(state_colour(grey * 100))

    def test_ppm_rect_keeps_pixels_that_look_like_blanks(self):
        # The first pixel's bytes are a space and a newline: the header ends at one blank.
        pixels = bytes((32, 10, 9)) + bytes(range(3, 3 * 6))
        ppm = b"P6\n3 2\n255\n" + pixels
        self.assertEqual(ppm_rect(ppm, (0, 0, 3, 2)), pixels)
        self.assertEqual(ppm_rect(ppm, (1, 1, 5, 5)), pixels[12:18])


class GeometryTest(unittest.TestCase):
    def test_only_lines_of_a_name_and_four_numbers(self):
        text = "window 0 0 417 445\nnum0Btn 205 162 31 23\nQFont: warning\nlabel -1 2 3\npushButton 311 40 80 24\n"
        self.assertEqual(parse_geometry(text), {"window": (0, 0, 417, 445), "num0Btn": (205, 162, 31, 23),
                                                "pushButton": (311, 40, 80, 24)})


class SmsTest(unittest.TestCase):
    def test_torn_line_and_phone_filter(self):
        log = ('{"phone":"13800138000","text":"Gas leaking!!!","time":"2026-12-13T23:10:11.123Z"}\n'
               '{"phone":"13900139000","text":"Some body crack into your house!!!","time":"x"}\n'
               '{"phone":"13900139000","te')
        s = story(Fixed(log))
        self.assertEqual([r["text"] for r in s.sms.records()], ["Gas leaking!!!", "Some body crack into your house!!!"])
        self.assertEqual(len(s.sms.records("13900139000")), 1)
        self.assertEqual(s.sms.records("0"), [])


class Answers:
    """A shell that answers each command with the next output of a list, then the last again."""

    def __init__(self, outputs):
        self.outputs = list(outputs)
        self.commands = []

    def sh(self, command, timeout=30):
        self.commands.append(command)
        return 0, self.outputs.pop(0) if len(self.outputs) > 1 else self.outputs[0]


class StatusTest(unittest.TestCase):
    def test_status_line_among_other_output(self):
        s = story(Fixed('alarmpanel: panel not running\n{"state":"disarmed","user":"anna"}\n'))
        self.assertEqual(panel_status(s, "alarmpanel"), {"state": "disarmed", "user": "anna"})
        for garbage in ("", "no panel\n", "[1, 2]\n", '{"state": \n'):
            self.assertEqual(panel_status(story(Fixed(garbage)), "alarmpanel"), {}, garbage)

    def test_wait_until_the_state_comes_or_the_bound(self):
        guest = Answers(["", '{"state":"disarmed"}', '{"state":"arming","countdown":7}',
                         '{"state":"armed_away"}'])
        s = story(guest)
        self.assertEqual(wait_state(s, "cli", ("arming", "armed_away"), 10), {"state": "arming", "countdown": 7})
        self.assertEqual(guest.commands, ["cli --status --json"] * 3)
        # A state that never comes: the last answer once the bound passed.
        self.assertEqual(wait_state(s, "cli", ("triggered",), 0.5), {"state": "armed_away"})


class ConsoleTest(unittest.TestCase):
    def test_a_late_answer_is_not_the_next_commands(self):
        guest, host = socket.socketpair()
        self.addCleanup(guest.close)
        console = Console.__new__(Console)
        console.sock, console.buf, console.log, console.n = host, b"", open(os.devnull, "wb"), 0
        self.addCleanup(console.log.close)
        self.addCleanup(host.close)
        self.assertEqual(console.run("slow", timeout=0.1), (None, ""))
        guest.sendall(b"late\r\n@@1@@ 0\r\nfresh\r\n@@2@@ 3\r\n")
        self.assertEqual(console.run("next", timeout=5), (3, "fresh\n"))


class FakeGateway:
    """A FIFO read by a thread that plays gateway-sim's part in the commands the gateway helper
    sends: a registration (or a time-out) for wait-register, echo, and a good-bye on "stop"."""

    def __init__(self, folder, registers=True, fifo_after=0.0):
        self.fifo = os.path.join(folder, "gw.in")
        self.log = os.path.join(folder, "gateway-sim.log")
        with open(self.log, "w") as fh:
            fh.write("gateway-sim listening on 127.0.0.1:17239\n")
        self.registers = registers
        self.fifo_after = fifo_after
        if not fifo_after:
            os.mkfifo(self.fifo)
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def say(self, line):
        with open(self.log, "a") as fh:
            fh.write(line + "\n")

    def serve(self):
        if self.fifo_after:
            # A service that makes its FIFO a while after the boot.
            time.sleep(self.fifo_after)
            os.mkfifo(self.fifo)
        while True:
            with open(self.fifo) as fh:
                for command in fh:
                    word = command.split()
                    if word[:1] == ["wait-register"]:
                        self.say("< [1] $WC:02:" if self.registers else "wait-register: timed out")
                    elif word[:1] == ["echo"]:
                        self.say(" ".join(word[1:]))
                    elif word[:1] == ["bye"]:
                        self.say("< [1] $WC:03:")


class GatewayTest(unittest.TestCase):
    def gateway(self, registers=True, fifo_after=0.0):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        fake = FakeGateway(folder, registers, fifo_after)
        s = story(Shell(), gateway=(fake.fifo, f"cat {fake.log}"))
        return s.gateway

    def test_registered_counts_this_registration_only(self):
        gw = self.gateway()
        self.assertTrue(gw.registered(2))
        self.assertTrue(gw.registered(2))

    def test_registered_waits_for_a_fifo_made_after_the_boot(self):
        self.assertTrue(self.gateway(fifo_after=0.5).registered(3))

    def test_registration_timed_out(self):
        self.assertFalse(self.gateway(registers=False).registered(1))

    def test_stop_panel_status_and_good_bye(self):
        gw = self.gateway()
        self.assertEqual(gw.stop_panel(f"echo bye >{gw.fifo}; echo status=0"), ("0", True))
        self.assertEqual(gw.stop_panel("true"), (None, False))

    def test_reports_as_gateway_sim_commands(self):
        sent = []
        s = story(Fixed(""))
        s.guest.sh = lambda command, timeout=30: sent.append(command) or (0, "")
        s.gateway.report("presence", "on")
        s.gateway.all_clear()
        self.assertEqual(sent, ["echo 'presence 0002 on' >/dev/null",
                                "echo 'presence 0002 off' >/dev/null; echo 'gas 0003 off' >/dev/null"])


if __name__ == "__main__":
    unittest.main()
