# SPDX-License-Identifier: MIT
"""How the host reaches an emulated board: QEMU's machine, the guest's shell on a serial line,
QMP (touches and screenshots), the screenshots' pixels, and the readers' host terminals.
Shared by both board runners (run_board.py, run_systemd.py) through story.py."""
import json
import os
import re
import socket
import struct
import subprocess
import termios
import time
import zlib

MACHINES = {
    "armhf": ["qemu-system-arm", "-M", "virt,highmem=off", "-cpu", "cortex-a15"],
    "arm64": ["qemu-system-aarch64", "-M", "virt", "-cpu", "cortex-a53"],
}


def qemu_command(arch, memory, qmp_path, vnc=None):
    """QEMU's command line as both boards start it, before their own disks, UARTs and kernel:
    the machine under TCG with one CPU, virtio-gpu at 800x480 as the screen and virtio-tablet as
    the touch screen (in this order, ahead of any other virtio device), QMP on a unix socket, no
    network, the screen on VNC display `vnc` or nowhere."""
    return MACHINES[arch] + [
        "-smp", "1", "-m", str(memory), "-accel", "tcg", "-nodefaults", "-no-user-config",
        "-global", "virtio-mmio.force-legacy=false",
        "-device", "virtio-gpu-device,xres=800,yres=480",
        "-device", "virtio-tablet-device",
        "-qmp", f"unix:{qmp_path},server=on,wait=off",
        "-nic", "none",
        "-display", f"vnc=127.0.0.1:{vnc}" if vnc is not None else "none",
    ]


def connect_unix(path, deadline):
    """A connected unix socket, retried until QEMU has made it or `deadline` passed."""
    while True:
        try:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(path)
            return s
        except OSError:
            s.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def remove_sockets(*paths):
    for p in paths:
        if os.path.exists(p):
            os.remove(p)


def stop_process(proc, grace=5):
    """Ends `proc` with SIGTERM, or SIGKILL after `grace` seconds."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Console:
    """The guest shell on a serial line: one command, one marked answer."""

    def __init__(self, path, log_path, deadline):
        self.sock = connect_unix(path, deadline)
        self.buf = b""
        self.log = open(log_path, "wb")
        self.n = 0

    def read_until(self, pattern, timeout):
        """(text before the match, match) of `pattern` in what the guest says within `timeout`
        seconds; (None, None) on time-out or a closed line."""
        rx = re.compile(pattern)
        end = time.monotonic() + timeout
        while True:
            m = rx.search(self.buf)
            if m:
                out = self.buf[:m.start()]
                self.buf = self.buf[m.end():]
                return out.decode(errors="replace"), m
            left = end - time.monotonic()
            if left <= 0:
                return None, None
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not data:
                return None, None
            self.log.write(data)
            self.log.flush()
            self.buf += data.replace(b"\r", b"")

    def run(self, command, timeout=30):
        """(status, output) of a shell command in the guest; status None on time-out. What the
        guest prints after a time-out, up to that command's marker, is left out of the next
        command's output."""
        self.n += 1
        marker = f"@@{self.n}@@"
        self.sock.sendall(f"{command} 2>&1; echo \"{marker} $?\"\n".encode())
        out, m = self.read_until(re.escape(marker.encode()) + rb" (\d+)\n", timeout)
        if m is None:
            return None, out or ""
        # A command that timed out goes on and answers before this one: its answer is not ours.
        return int(m.group(1)), re.split(r"@@\d+@@ \d+\n", out)[-1]


class Qmp:
    """QEMU's machine protocol: touches on the tablet and screenshots."""

    def __init__(self, path, deadline):
        self.sock = connect_unix(path, deadline)
        self.file = self.sock.makefile("rwb")
        self.file.readline()
        self.call("qmp_capabilities")

    def call(self, command, **arguments):
        msg = {"execute": command}
        if arguments:
            msg["arguments"] = arguments
        self.file.write(json.dumps(msg).encode() + b"\n")
        self.file.flush()
        while True:
            line = self.file.readline()
            if not line:
                raise RuntimeError("QMP closed")
            answer = json.loads(line)
            if "return" in answer:
                return answer["return"]
            if "error" in answer:
                raise RuntimeError(f"QMP {command}: {answer['error'].get('desc')}")

    def tap(self, x, y, width=800, height=480):
        """A finger on the touch screen at screen pixel (x, y), then lifted."""
        ax = round(x * 32767 / (width - 1))
        ay = round(y * 32767 / (height - 1))
        self.call("input-send-event", events=[
            {"type": "abs", "data": {"axis": "x", "value": ax}},
            {"type": "abs", "data": {"axis": "y", "value": ay}}])
        self.call("input-send-event", events=[
            {"type": "btn", "data": {"down": True, "button": "left"}}])
        time.sleep(0.05)
        self.call("input-send-event", events=[
            {"type": "btn", "data": {"down": False, "button": "left"}}])

    def screendump(self, path):
        """The screen as a PNG file at `path`, and its pixels (read_png)."""
        self.call("screendump", filename=path, format="png")
        return read_png(path)

    def screen_bytes(self, path):
        """The screen as QEMU's raw PPM at `path`: its bytes, quick to compare where decoding a
        PNG in Python would take a second."""
        self.call("screendump", filename=path)
        with open(path, "rb") as fh:
            return fh.read()


def ppm_rect(data, rect):
    """The pixels of the rectangle (x, y, w, h) of a binary PPM (P6, 8 bits), row by row."""
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    if not m:
        raise ValueError("not an 8-bit binary PPM")
    width, height, pixels = int(m.group(1)), int(m.group(2)), data[m.end():]
    x, y, w, h = rect
    x0, x1 = max(0, x), min(width, x + w)
    return b"".join(pixels[(yy * width + x0) * 3:(yy * width + x1) * 3] for yy in range(max(0, y), min(height, y + h)))


def _unfilter(f, line, prev, channels):
    """Undoes PNG filter `f` on one row in place, given the row above."""
    for i in range(len(line)):
        a = line[i - channels] if i >= channels else 0
        b = prev[i]
        c = prev[i - channels] if i >= channels else 0
        if f == 1:
            line[i] = (line[i] + a) & 255
        elif f == 2:
            line[i] = (line[i] + b) & 255
        elif f == 3:
            line[i] = (line[i] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255


def read_png(path):
    """(width, height, channels, rows of bytes) of an 8-bit RGB/RGBA PNG without interlace, as
    QEMU writes them."""
    with open(path, "rb") as fh:
        data = fh.read()
    pos, idat, width, height, channels = 8, b"", 0, 0, 3
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width, height, depth, ctype = struct.unpack(">IIBB", body[:10])
            channels = {2: 3, 6: 4}[ctype]
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        line = bytearray(raw[start + 1:start + 1 + stride])
        _unfilter(raw[start], line, prev, channels)
        rows.append(bytes(line))
        prev = line
    return width, height, channels, rows


def picture_shown(png, rect):
    """True when the rectangle (x, y, w, h) holds a picture rather than plain background: the
    spread of its grey values, 2 pixels in from each edge, is above 8 of 255."""
    width, height, channels, rows = png
    x, y, w, h = rect
    values = []
    for yy in range(y + 2, min(y + h - 2, height)):
        row = rows[yy]
        for xx in range(x + 2, min(x + w - 2, width), 2):
            values.append(sum(row[xx * channels:xx * channels + 3]) // 3)
    if not values:
        return False
    mean = sum(values) / len(values)
    spread = (sum((v - mean) ** 2 for v in values) / len(values)) ** 0.5
    return spread > 8


def line_settings(path):
    """Speed, character size, stop bits and parity of a host terminal ("19200, 8, 1, n")."""
    fd = os.open(path, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(fd)
    finally:
        os.close(fd)
    speeds = {getattr(termios, f"B{b}"): b for b in (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200)}
    size = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}[cflag & termios.CSIZE]
    parity = "n" if not cflag & termios.PARENB else ("o" if cflag & termios.PARODD else "e")
    stop = 2 if cflag & termios.CSTOPB else 1
    return f"{speeds.get(ospeed, ospeed)}, {size}, {stop}, {parity}"


class ReaderSim:
    """A reader-sim process on the host; `path` is its pseudo-terminal."""

    def __init__(self, binary, args, log_path):
        self.log = open(log_path, "w")
        self.proc = subprocess.Popen([binary] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.log, text=True)
        self.path = self.proc.stdout.readline().strip()
        if not self.path.startswith("/dev/"):
            raise RuntimeError(f"reader-sim did not start: {' '.join(args)}")

    def send(self, command):
        """A command on reader-sim's standard input (raw mode: `hex BYTES...` sends them)."""
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.flush()
                self.proc.wait(timeout=3)
            except Exception:
                self.proc.kill()
                self.proc.wait()


def report_values(text):
    """The key=value words of a helper's report (first-frame's, the shell's echo lines)."""
    return dict(kv.split("=", 1) for kv in text.split() if "=" in kv)
