#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Boots the emulated board and plays the scenario on it (called by scripts/board.sh).

    run_board.py --work DIR --out DIR --reader-sim PATH [--arch armhf] [--vnc N] [--phone NUMBER]
                 [--timeout S] [--panel-args ARGS] [--starts N] [--icount SHIFT] [--figures-only]

The host side: QEMU (`virt`, virtio-gpu 800x480, virtio-tablet, two PCI 16550 UARTs bridged to
the pseudo-terminals of two reader-sim processes, QMP on a unix socket, no network), the
serial console as the command channel into the guest shell, QMP for screenshots and touches.
Every step prints one line; the figures and a summary follow. Exit status 0 only when every
check passed. A watchdog ends QEMU and the simulators after --timeout seconds.

Start-up figures: the panel and the empty Qt program start in turn, --starts times each (default
5), and the figures are the medians; each pair's ratio is shown too, so its spread is seen.
--icount SHIFT runs the guest in QEMU's instruction-counting mode (`-icount shift=SHIFT,sleep=off`;
"auto" for shift=auto): guest time then follows the instructions the guest executed, not the
host's load, and the figures hold from run to run. Wall-clock waits of the scenario do not hold
in that mode, so it goes with --figures-only: boot, the start-up and idle figures, power off.
"""
import argparse
import json
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import termios
import threading
import time
import zlib

# Seconds already spent by scripts/board.sh (BOARD_ELAPSED), so the step times run on.
START = time.monotonic() - float(os.environ.get("BOARD_ELAPSED", "0"))
MACHINES = {
    "armhf": ["qemu-system-arm", "-M", "virt,highmem=off", "-cpu", "cortex-a15"],
    "arm64": ["qemu-system-aarch64", "-M", "virt", "-cpu", "cortex-a53"],
}
CARD = "C0FFEE42"
TAGS = ["E20000172211011718905A1B", "300833B2DDD9014000000001", "E28011606000020A4B5C6D7E"]


def stamp():
    return f"[{time.monotonic() - START:6.1f}]"


class Checks:
    def __init__(self):
        self.passed = []
        self.failed = []
        self.figures = []

    def ok(self, name, detail=""):
        self.passed.append(name)
        print(f"{stamp()} ok    {name}{': ' + detail if detail else ''}", flush=True)

    def fail(self, name, detail=""):
        self.failed.append(name)
        print(f"{stamp()} FAIL  {name}{': ' + detail if detail else ''}", flush=True)

    def check(self, cond, name, detail=""):
        (self.ok if cond else self.fail)(name, detail)
        return cond

    def note(self, text):
        print(f"{stamp()}       {text}", flush=True)


class Console:
    """The guest shell on the serial console: one command, one marked answer."""

    def __init__(self, path, log_path, deadline):
        self.sock = connect_unix(path, deadline)
        self.buf = b""
        self.log = open(log_path, "wb")
        self.n = 0

    def read_until(self, pattern, timeout):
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

    def run(self, command, timeout=20):
        """(status, output) of a shell command in the guest; status None on time-out."""
        self.n += 1
        marker = f"@@{self.n}@@"
        self.sock.sendall(f"{command} 2>&1; echo \"{marker} $?\"\n".encode())
        out, m = self.read_until(re.escape(marker.encode()) + rb" (\d+)\n", timeout)
        if m is None:
            return None, out or ""
        return int(m.group(1)), out


class Qmp:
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
        self.call("screendump", filename=path, format="png")
        return read_png(path)


def connect_unix(path, deadline):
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


def read_png(path):
    """(width, height, rows of RGB bytes) of an 8-bit RGB/RGBA PNG, as QEMU writes them."""
    data = open(path, "rb").read()
    pos, idat, width = 8, b"", 0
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
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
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
        rows.append(bytes(line))
        prev = line
    return width, height, channels, rows


def picture_shown(png, rect):
    """True when the rectangle holds a picture rather than plain background."""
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
    """Speed, character size, parity and stop bits of a host terminal."""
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
    def __init__(self, binary, args, log_path):
        self.log = open(log_path, "w")
        self.proc = subprocess.Popen([binary] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.log, text=True)
        self.path = self.proc.stdout.readline().strip()
        if not self.path.startswith("/dev/"):
            raise RuntimeError(f"reader-sim did not start: {' '.join(args)}")

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.flush()
                self.proc.wait(timeout=3)
            except Exception:
                self.proc.kill()
                self.proc.wait()


def parse_unit(text):
    """ExecStart words and Environment assignments of a systemd unit."""
    exec_start, env = None, []
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("ExecStart="):
            exec_start = line.split("=", 1)[1].lstrip("-@:+!").split()
        elif line.startswith("Environment="):
            env += line.split("=", 1)[1].split()
    return exec_start, env


def report_values(text):
    return dict(kv.split("=", 1) for kv in text.split() if "=" in kv)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--reader-sim", required=True)
    ap.add_argument("--arch", default="armhf", choices=sorted(MACHINES))
    ap.add_argument("--vnc", type=int)
    ap.add_argument("--phone", default="13800138000")
    ap.add_argument("--timeout", type=float, default=240)
    ap.add_argument("--memory", default="512")
    ap.add_argument("--panel-args", default="", help="added to the unit's command line (experiments)")
    ap.add_argument("--starts", type=int, default=5, help="starts of each program for the start-up figures")
    ap.add_argument("--icount", help="QEMU instruction counting: a shift (0..10) or auto")
    ap.add_argument("--figures-only", action="store_true", help="only the start-up and idle figures")
    a = ap.parse_args()
    work, out = os.path.abspath(a.work), os.path.abspath(a.out)
    os.makedirs(out, exist_ok=True)
    for f in os.listdir(out):
        if f.endswith((".png", ".log", ".jsonl")):
            os.remove(os.path.join(out, f))
    checks = Checks()
    procs = []
    qemu = None

    def watchdog():
        print(f"{stamp()} FAIL  watchdog: the board run took more than {a.timeout:.0f} s; stopping it",
              flush=True)
        for p in procs:
            if p.poll() is None:
                p.kill()

    timer = threading.Timer(a.timeout, watchdog)
    timer.daemon = True
    timer.start()
    deadline = time.monotonic() + 30
    try:
        # --- host side: two readers on pseudo-terminals ---------------------------------------
        tags_file = os.path.join(work, "tags.txt")
        with open(tags_file, "w") as fh:
            fh.write("\n".join(TAGS) + "\n")
        card = ReaderSim(a.reader_sim, ["--mode", "card1356", "--card", CARD],
                         os.path.join(out, "reader-card1356.log"))
        uhf = ReaderSim(a.reader_sim, ["--mode", "uhf900", "--tags", tags_file, "--interval", "100"],
                        os.path.join(out, "reader-uhf900.log"))
        procs += [card.proc, uhf.proc]
        checks.ok("readers", f"13.56 MHz card reader on {card.path}, 900 MHz reader on {uhf.path}")

        # --- the board ---------------------------------------------------------------------------
        qmp_path = os.path.join(work, "qmp.sock")
        con_path = os.path.join(work, "console.sock")
        for p in (qmp_path, con_path):
            if os.path.exists(p):
                os.remove(p)
        cmd = MACHINES[a.arch] + [
            "-smp", "1", "-m", a.memory, "-accel", "tcg", "-nodefaults", "-no-user-config",
            "-kernel", os.path.join(work, "vmlinuz"), "-initrd", os.path.join(work, "initrd.cpio"),
            "-append", "console=ttyAMA0 rdinit=/init quiet loglevel=1 vt.global_cursor_default=0",
            "-global", "virtio-mmio.force-legacy=false",
            "-device", "virtio-gpu-device,xres=800,yres=480",
            "-device", "virtio-tablet-device",
            "-chardev", f"serial,id=card,path={card.path}", "-device", "pci-serial,chardev=card",
            "-chardev", f"serial,id=uhf,path={uhf.path}", "-device", "pci-serial,chardev=uhf",
            "-chardev", f"socket,id=con,path={con_path},server=on,wait=off", "-serial", "chardev:con",
            "-qmp", f"unix:{qmp_path},server=on,wait=off",
            "-nic", "none",
            "-display", f"vnc=127.0.0.1:{a.vnc}" if a.vnc is not None else "none",
        ]
        if a.icount:
            cmd += ["-icount", f"shift={a.icount},sleep=off"]
            checks.note(f"guest time counts instructions: -icount shift={a.icount},sleep=off")
        qemu_log = open(os.path.join(out, "qemu.log"), "w")
        qemu = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=qemu_log, stderr=subprocess.STDOUT)
        procs.append(qemu)
        con = Console(con_path, os.path.join(out, "console.log"), deadline)
        qmp = Qmp(qmp_path, deadline)
        text, m = con.read_until(rb"board: ready ([0-9.]+) (\S+)\n", 90)
        if m is None:
            checks.fail("boot", "no shell on the console within 90 s (see console.log)")
            return finish(checks, out)
        boot_uptime = float(m.group(1))
        checks.ok("boot", f"kernel {m.group(2).decode()}, shell at guest uptime {boot_uptime:.1f} s")
        sh = con.run

        # --- devices -------------------------------------------------------------------------------
        st, o = sh("cat /sys/class/graphics/fb0/virtual_size; ls /dev/fb0 /dev/ttyS0 /dev/ttyS1;"
                   " for e in /dev/input/event*; do udevadm info -q property $e | grep -q ID_INPUT_MOUSE=1 && echo touch=$e; done")
        touch = re.search(r"touch=(\S+)", o or "")
        checks.check(st == 0 and "800,480" in o and touch is not None, "devices",
                     f"/dev/fb0 800x480, UARTs /dev/ttyS0 /dev/ttyS1, touch screen {touch.group(1) if touch else '?'}"
                     if st == 0 else o.strip())

        # --- the installed unit ----------------------------------------------------------------------
        st, unit = sh("cat /lib/systemd/system/alarmpanel.service || cat /usr/lib/systemd/system/alarmpanel.service")
        exec_start, unit_env = parse_unit(unit or "")
        if not checks.check(st == 0 and exec_start, "unit", "ExecStart=" + " ".join(exec_start or ["?"])):
            return finish(checks, out)
        env = " ".join(["env"] + unit_env)
        sh("mkdir -p -m 700 /run/alarmpanel; mkdir -p /var/cache/alarmpanel")

        # --- where the form puts its widgets on this screen ---------------------------------------------
        # (The first Qt program of the boot: it also fills fontconfig's cache, as installing the
        # fonts does on a real board, so the programs measured below start warm.)
        st, o = sh(f"{env} /opt/board/bin/alarmpanel-geometry --screen -platform linuxfb", timeout=30)
        geo = {}
        for line in (o or "").splitlines():
            parts = line.split()
            if len(parts) == 5 and all(p.lstrip("-").isdigit() for p in parts[1:]):
                geo[parts[0]] = tuple(int(p) for p in parts[1:])
        if not checks.check(st == 0 and "pushButton" in geo and "num0Btn" in geo, "geometry",
                            f"window at {geo.get('window')} on linuxfb" if geo else (o or "").strip()[-200:]):
            return finish(checks, out)

        # --- simulators in the guest, then the panel with the unit's command line -------------------------
        st, o = sh("mkfifo /tmp/gw.in; (sleep 100000 >/tmp/gw.in &);"
                   " sms-sim --host 127.0.0.1 --log /tmp/sms.jsonl </dev/null >/tmp/sms-sim.log 2>&1 &"
                   " gateway-sim --host 127.0.0.1 --network /opt/board/sample.net </tmp/gw.in >/tmp/gateway-sim.log 2>&1 &"
                   " for i in $(seq 100); do grep -q listening /tmp/sms-sim.log && grep -q listening /tmp/gateway-sim.log && break; sleep 0.1; done;"
                   " head -n1 /tmp/sms-sim.log; grep -m1 listening /tmp/gateway-sim.log")
        checks.check(st == 0 and o.count("listening") == 2, "simulators", " / ".join(o.strip().splitlines()))

        panel_command = " ".join(exec_start + a.panel_args.split())
        if a.panel_args:
            checks.note(f"panel command line: {panel_command}")
        empty_command = f"{env} /opt/board/bin/empty-widget -platform linuxfb"
        programs = [("panel", f"{env} {panel_command}"), ("empty", empty_command)]
        if a.figures_only:
            # The empty program draws no text; with one line edit it loads the font database as
            # every window with text does, the panel's biggest start-up cost beyond it.
            programs.append(("edit", f"{empty_command} --line-edit"))
            # ... and with the panel's libraries linked as well: what is left is the panel's own work.
            programs.append(("libs", f"{env} /opt/board/bin/empty-linked -platform linuxfb --line-edit"))
        starts = start_figures(sh, checks, programs, a.starts)
        if not starts:
            return finish(checks, out)
        checks.figures += [
            (f"panel start-up to first frame, median of {a.starts}", starts["panel"]["start_ms"], "ms",
             "empty widget", starts["empty"]["start_ms"]),
            ("panel RSS at first frame", starts["panel"]["rss_mib"], "MiB",
             "empty widget", starts["empty"]["rss_mib"])]
        for name, reference in (("edit", "+ line edit"), ("libs", "+ edit + panel's libs")):
            if name in starts:
                checks.figures.append((f"panel start-up to first frame, median of {a.starts}",
                                       starts["panel"]["start_ms"], "ms", reference, starts[name]["start_ms"]))
        if a.figures_only:
            # Idle CPU and wake-ups of both programs, started for it and left alone.
            panel = measure_program(sh, checks, "panel", f"{env} {panel_command}", "panel", runs=1)
            if panel:
                # Registered, then both sensors all-clear: the start-up blink of the presence
                # picture ends, as on a board whose gateway reports.
                st, o = sh("echo 'wait-register 1 15000' >/tmp/gw.in; echo 'echo panel registered' >/tmp/gw.in;"
                           " for i in $(seq 200); do grep -q '^panel registered' /tmp/gateway-sim.log && break; sleep 0.1; done;"
                           " echo 'presence 0002 off' >/tmp/gw.in; echo 'gas 0003 off' >/tmp/gw.in;"
                           " grep -q '^panel registered' /tmp/gateway-sim.log && echo registered", timeout=30)
                checks.check("registered" in (o or ""), "registered", "the panel registered; both sensors all-clear")
                wait_idle(sh, panel, checks)
                idle = cpu_share(sh, panel["pid"], 10, checks, "panel idle")
                sh(f"kill {panel['pid']}; wait {panel['wrapper']}", timeout=20)
                ref = measure_program(sh, checks, "empty widget", empty_command, "empty", runs=1)
                if ref:
                    ref_idle = cpu_share(sh, ref["pid"], 10, checks, "empty widget idle")
                    sh(f"kill {ref['pid']}; wait {ref['wrapper']}", timeout=10)
                    add_idle_figures(checks, "panel CPU, 10 s idle", idle, ref_idle)
            sh("poweroff -f", timeout=3)
            return finish(checks, out)
        panel = measure_program(sh, checks, "panel", f"{env} {panel_command}", "panel", runs=1)
        if not panel:
            return finish(checks, out)
        checks.figures.append(("guest uptime at panel shown", panel["uptime"], "s", None, None))
        figures = {}
        st, o = sh("echo 'wait-register 1 15000' >/tmp/gw.in; echo 'echo panel registered' >/tmp/gw.in;"
                   " for i in $(seq 200); do grep -q '^panel registered' /tmp/gateway-sim.log && break; sleep 0.1; done;"
                   " grep -q 'wait-register: timed out' /tmp/gateway-sim.log && echo timed-out;"
                   " grep -q '^panel registered' /tmp/gateway-sim.log && echo registered", timeout=30)
        checks.check("registered" in o and "timed-out" not in o, "registered",
                     "the panel registered with the gateway simulator")
        shot(qmp, out, "00-startup")

        def gw(command):
            sh(f"echo '{command}' >/tmp/gw.in")

        def sms_lines():
            st, o = sh("cat /tmp/sms.jsonl 2>/dev/null")
            return [json.loads(x) for x in (o or "").splitlines() if x.startswith("{")]

        def wait_sms(count, seconds):
            end = time.monotonic() + seconds
            while True:
                got = sms_lines()
                if len(got) >= count or time.monotonic() > end:
                    return got
                time.sleep(0.2)

        gw("presence 0002 off")
        gw("gas 0003 off")
        blank = stays_blank(qmp, os.path.join(out, "01-idle.png"), [geo["irSensorLabel"], geo["gasSensorLabel"]])
        checks.check(blank, "all-clear", "both pictures blank after the all-clear reports")

        # CPU while idle, beside the empty program: from the time the text cursor stops
        # blinking, 10 s after the last input (none yet: the panel's start).
        wait_idle(sh, panel, checks)
        figures["idle"] = cpu_share(sh, panel["pid"], 10, checks, "panel idle")

        # --- the number, typed by touch --------------------------------------------------------------
        keys = {c: f"num{c}Btn" for c in "0123456789"}
        keys["+"] = "numPlusBtn"
        for c in a.phone:
            x, y, w, h = geo[keys[c]]
            qmp.tap(x + w // 2, y + h // 2)
            time.sleep(0.25)
        x, y, w, h = geo["pushButton"]
        qmp.tap(x + w // 2, y + h // 2)
        time.sleep(0.5)
        qmp.screendump(os.path.join(out, "02-number-applied.png"))
        checks.ok("touch", f"typed {a.phone} on the keypad and pressed Apply ({len(a.phone) + 1} taps)")

        # --- alarm episodes --------------------------------------------------------------------------
        texts = {"presence": "Some body crack into your house!!!", "gas": "Gas leaking!!!"}
        labels = {"presence": "irSensorLabel", "gas": "gasSensorLabel"}
        addrs = {"presence": "0002", "gas": "0003"}
        for n, kind in enumerate(("presence", "gas"), start=1):
            gw(f"{kind} {addrs[kind]} on")
            got = wait_sms(n, 10)
            shown = None
            for _ in range(25):
                png = qmp.screendump(os.path.join(out, f"0{2 + n}-{kind}-alarm.png"))
                if picture_shown(png, geo[labels[kind]]):
                    shown = png
                    break
                time.sleep(0.1)
            checks.check(shown is not None, f"{kind} blinking", f"screenshot 0{2 + n}-{kind}-alarm.png")
            if kind == "presence":
                figures["blink"] = cpu_share(sh, panel["pid"], 10, checks, "panel blinking")
            for _ in range(3):
                gw(f"{kind} {addrs[kind]} on")
                time.sleep(0.5)
            got = wait_sms(n + 1, 1.5)
            mine = got[n - 1] if len(got) >= n else {}
            checks.check(len(got) == n and mine.get("phone") == a.phone and mine.get("text") == texts[kind],
                         f"{kind} SMS", f"{len(got) - (n - 1)} SMS in the episode: "
                         + (f"to {mine.get('phone')}: {mine.get('text')}" if mine else "none"))
            gw(f"{kind} {addrs[kind]} off")
            cleared = stays_blank(qmp, os.path.join(work, "now.png"), [geo[labels[kind]]])
            checks.check(cleared, f"{kind} all-clear", "the picture is blank again")

        # --- alarm latency on the board -------------------------------------------------------------
        st, o = sh("sh /opt/board/latency.sh 20", timeout=120)
        lat = [float(x) for x in re.findall(r"latency_ms=([0-9.]+)", o or "")]
        if checks.check(len(lat) == 20, "alarm latency", f"{len(lat)} of 20 alarms reached the SMS daemon"):
            lat.sort()
            checks.figures.append(("alarm latency p50 (20 alarms)", (lat[9] + lat[10]) / 2, "ms", None, None))
            checks.figures.append(("alarm latency max", lat[-1], "ms", None, None))

        # --- readers through the kernel's UART driver ------------------------------------------------
        st, o = sh("tagreader card search --device /dev/ttyS0", timeout=30)
        settings = line_settings(card.path)
        checks.check(st == 0 and o.strip().upper().endswith(CARD), "13.56 MHz card",
                     f"serial {o.strip()} through /dev/ttyS0 at {settings}")
        checks.check(settings == "19200, 8, 1, n", "13.56 MHz line settings", settings)
        st, o = sh(f"tagreader watch 900m --device /dev/ttyS1 --count {len(TAGS)}", timeout=30)
        settings = line_settings(uhf.path)
        # The driver writes each EPC byte as "%x": no leading zeros, no separators.
        expected = ["".join(f"{b:x}" for b in bytes.fromhex(t)) for t in TAGS]
        seen = [x.strip() for x in (o or "").splitlines() if x.strip()]
        checks.check(st == 0 and sorted(seen) == sorted(expected), "900 MHz tags",
                     f"{len(seen)} EPCs through /dev/ttyS1 at {settings}: {' '.join(seen)}")
        checks.check(settings == "9600, 8, 1, n", "900 MHz line settings", settings)

        # --- clean stop ----------------------------------------------------------------------------------
        byes_now = "grep -c '\\$WC:03:' /tmp/gateway-sim.log"
        st, o = sh(f"b=$({byes_now}); echo byes=$b; kill -TERM {panel['pid']}; wait {panel['wrapper']}; echo status=$?;"
                   f" for i in $(seq 30); do [ $({byes_now}) -gt $b ] && break; sleep 0.1; done; echo byes=$({byes_now})",
                   timeout=20)
        status = re.search(r"status=(\d+)", o or "")
        byes = [int(x) for x in re.findall(r"byes=(\d+)", o or "")]
        checks.check(status is not None and status.group(1) == "0", "clean stop",
                     f"alarmpanel exited with status {status.group(1) if status else '?'} on SIGTERM")
        said = len(byes) == 2 and byes[1] > byes[0]
        checks.check(said, "good-bye", "the gateway simulator saw $WC:03: from the stopped panel"
                     if said else "no $WC:03: at the gateway simulator after SIGTERM")

        # --- reference: an empty Qt widget program on the same screen -----------------------------------
        ref = measure_program(sh, checks, "empty widget", empty_command, "empty", runs=1)
        if ref:
            ref_idle = cpu_share(sh, ref["pid"], 10, checks, "empty widget idle")
            sh(f"kill {ref['pid']}; wait {ref['wrapper']}", timeout=10)
            add_idle_figures(checks, "panel CPU, 10 s idle", figures.get("idle"), ref_idle)
            checks.figures.append(("panel CPU, 10 s blinking", (figures.get("blink") or (None,))[0], "%",
                                   "empty widget", ref_idle[0] if ref_idle else None))
        # What the panel's idle CPU goes to: the same empty program with one focused line edit,
        # whose text cursor blinks as the one in the panel's phone number field does.
        edit = measure_program(sh, checks, "empty widget + line edit",
                               f"{env} /opt/board/bin/empty-widget -platform linuxfb --line-edit", "edit", runs=1)
        if edit:
            edit_idle = cpu_share(sh, edit["pid"], 10, checks, "empty widget with a focused line edit")
            sh(f"kill {edit['pid']}; wait {edit['wrapper']}", timeout=10)
            checks.figures.append(("panel CPU, 10 s idle", (figures.get("idle") or (None,))[0], "%", "+ line edit",
                                   edit_idle[0] if edit_idle else None))
        for name in ("sms-sim.log", "gateway-sim.log", "panel.log", "empty.log", "sms.jsonl"):
            st, o = sh(f"cat /tmp/{name}")
            with open(os.path.join(out, f"guest-{name}"), "w") as fh:
                fh.write(o or "")
        sh("poweroff -f", timeout=3)
        return finish(checks, out)
    finally:
        timer.cancel()
        for p in procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def stays_blank(qmp, path, rects, seconds=6.0):
    """True once every rectangle is blank in screenshots spanning 1.2 s (longer than a blink's
    blank phase), within `seconds`."""
    end = time.monotonic() + seconds
    since = None
    while time.monotonic() < end:
        png = qmp.screendump(path)
        if any(picture_shown(png, r) for r in rects):
            since = None
        else:
            since = since or time.monotonic()
            if time.monotonic() - since >= 1.2:
                return True
        time.sleep(0.2)
    return False


def shot(qmp, out, name):
    qmp.screendump(os.path.join(out, f"{name}.png"))


def cpu_share(sh, pid, seconds, checks, title):
    """(percent of one CPU, wake-ups per second) of process `pid` over `seconds` of guest time;
    notes each thread's share and its wake-ups (voluntary context switches) per second. None when
    the process could not be read."""
    snap = (f"for t in /proc/{pid}/task/*; do echo T $(cat $t/comm | tr ' ' _) $(cut -d' ' -f14,15 $t/stat)"
            f" $(grep ^voluntary_ctxt $t/status | cut -f2); done; echo U $(cut -d' ' -f1 /proc/uptime)")
    st, o = sh(f"{snap}; sleep {seconds}; {snap}", timeout=seconds + 15)
    rows, uptimes = {}, []
    for line in (o or "").splitlines():
        p = line.split()
        if p[:1] == ["T"] and len(p) == 5:
            rows.setdefault(p[1], []).append((int(p[2]) + int(p[3]), int(p[4])))
        elif p[:1] == ["U"] and len(p) == 2:
            uptimes.append(float(p[1]))
    if len(uptimes) != 2:
        checks.fail(f"CPU of {title}", (o or "").strip()[-200:])
        return None
    span = uptimes[1] - uptimes[0]
    total, woken, parts = 0.0, 0.0, []
    for name, samples in rows.items():
        if len(samples) != 2:
            continue
        share = (samples[1][0] - samples[0][0]) / span  # clock ticks of 10 ms -> percent
        wakeups = (samples[1][1] - samples[0][1]) / span
        total += share
        woken += wakeups
        parts.append(f"{name} {share:.1f}% {wakeups:.1f}/s")
    checks.note(f"CPU of {title} over {span:.1f} s: {total:.1f}%, {woken:.1f} wake-ups/s ({', '.join(parts)})")
    return total, woken


def add_idle_figures(checks, name, idle, ref_idle):
    """The idle CPU and wake-up figures of the panel beside the empty program's."""
    checks.figures += [
        (name, idle[0] if idle else None, "%", "empty widget", ref_idle[0] if ref_idle else None),
        ("panel wake-ups/s, 10 s idle", idle[1] if idle else None, "/s", "empty widget",
         ref_idle[1] if ref_idle else None)]


# The panel's text cursor blinks until this long after the last input (or the start).
CURSOR_BLINK_S = 10.0


def wait_idle(sh, program, checks):
    """Waits, in guest time, until the program has been without input for longer than the text
    cursor blinks (measured from its first frame)."""
    st, o = sh("cut -d' ' -f1 /proc/uptime")
    try:
        left = program["uptime"] + CURSOR_BLINK_S + 1.0 - float((o or "").split()[0])
    except (ValueError, IndexError):
        left = CURSOR_BLINK_S + 1.0
    if left > 0:
        checks.note(f"idle from {CURSOR_BLINK_S + 1:.0f} s after the first frame (the cursor's blink"
                    f" time-out): waiting {left:.1f} s")
        sh(f"sleep {left:.1f}", timeout=left + 30)


def start_figures(sh, checks, programs, runs):
    """Starts each (name, command) of `programs` in turn, `runs` rounds, each start killed once
    shown: medians of start-up to first frame and RSS per program, and each round's ratio of the
    first program to each other one, so that the host's noise shows as their spread."""
    got = {name: {"start": [], "rss": []} for name, _ in programs}
    for _ in range(runs):
        for name, command in programs:
            one = start_once(sh, name, command)
            if not one:
                checks.fail(f"{name} shown", "no first frame")
                return None
            got[name]["start"].append(one[0])
            got[name]["rss"].append(one[1])
    result = {}
    for name, values in got.items():
        result[name] = {"start_ms": median(values["start"]), "rss_mib": median(values["rss"])}
        checks.ok(f"{name} shown", f"first frame {' / '.join(f'{t:.0f}' for t in values['start'])} ms after start,"
                  f" RSS {result[name]['rss_mib']:.1f} MiB (medians of {runs})")
    first = programs[0][0]
    for other, _ in programs[1:]:
        ratios = sorted(x / y for x, y in zip(got[first]["start"], got[other]["start"]) if y)
        if ratios:
            checks.note(f"start-up ratio {first}/{other} per round: "
                        f"{' '.join(f'{r:.2f}' for r in ratios)} (median {median(ratios):.2f})")
    return result


def median(values):
    v = sorted(values)
    n = len(v)
    return (v[n // 2] + v[(n - 1) // 2]) / 2 if n else None


def start_once(sh, name, command):
    """(start-up to first frame in ms, RSS in MiB then) of one start of `command`, killed after."""
    st, o = sh(f"cd /tmp; rm -f /tmp/{name}.ff; first-frame /dev/fb0 /tmp/{name}.ff {command}"
               f" </dev/null >/tmp/{name}.log 2>&1 & w=$!;"
               f" for i in $(seq 600); do grep -q first_frame /tmp/{name}.ff 2>/dev/null && break; sleep 0.05; done;"
               f" cat /tmp/{name}.ff; p=$(sed -n 's/^pid=//p' /tmp/{name}.ff); grep VmRSS /proc/$p/status;"
               f" kill -KILL $p; wait $w", timeout=60)
    v = report_values(o or "")
    rss = re.search(r"VmRSS:\s*(\d+)", o or "")
    if v.get("first_frame_ms", "none") == "none" or not rss:
        return None
    return float(v["first_frame_ms"]), int(rss.group(1)) / 1024


def measure_program(sh, checks, title, command, name, runs=3):
    """Starts `command` under first-frame `runs` times: start-up to first frame, uptime and RSS
    then, medians over the runs. The runs before the last are killed at once; the last one
    keeps running (its pid and its first-frame wrapper's are in the result)."""
    starts, rsss, uptime = [], [], None
    for run in range(runs):
        st, o = sh(f"cd /tmp; rm -f /tmp/{name}.ff; first-frame /dev/fb0 /tmp/{name}.ff {command}"
                   f" </dev/null >/tmp/{name}.log 2>&1 & echo wrapper=$!;"
                   f" for i in $(seq 600); do grep -q first_frame /tmp/{name}.ff 2>/dev/null && break; sleep 0.05; done;"
                   f" cat /tmp/{name}.ff; grep VmRSS /proc/$(sed -n 's/^pid=//p' /tmp/{name}.ff)/status", timeout=60)
        v = report_values(o or "")
        rss = re.search(r"VmRSS:\s*(\d+)", o or "")
        if st != 0 or v.get("first_frame_ms", "none") == "none" or "pid" not in v or not rss:
            checks.fail(f"{title} shown", (o or "").strip()[-300:])
            return None
        starts.append(float(v["first_frame_ms"]))
        rsss.append(int(rss.group(1)) / 1024)
        uptime = uptime or float(v["uptime"])
        if run < runs - 1:
            sh(f"kill -KILL {v['pid']}; wait {v['wrapper']}", timeout=10)
    result = {"pid": v["pid"], "wrapper": v["wrapper"], "start_ms": sorted(starts)[len(starts) // 2],
              "uptime": uptime, "rss_mib": sorted(rsss)[len(rsss) // 2]}
    checks.ok(f"{title} shown", f"first frame {' / '.join(f'{t:.0f}' for t in starts)} ms after start,"
              f" RSS {result['rss_mib']:.1f} MiB, first shown at guest uptime {uptime:.1f} s")
    return result


def finish(checks, out):
    print()
    print(f"{'figure on the board':34} {'value':>10}  {'reference':14} {'value':>10}  {'ratio':>6}")
    for name, value, unit, ref_name, ref_value in checks.figures:
        v = f"{value:.1f} {unit}" if value is not None else "?"
        r = f"{ref_value:.1f} {unit}" if ref_value is not None else ""
        ratio = f"{value / ref_value:.2f}x" if value is not None and ref_value else ""
        print(f"{name:34} {v:>10}  {ref_name or '':14} {r:>10}  {ratio:>6}")
    print()
    total = len(checks.passed) + len(checks.failed)
    if checks.failed:
        print(f"board: {len(checks.failed)} of {total} checks failed: {', '.join(checks.failed)}")
        print(f"board: logs and screenshots in {out}")
        return 1
    print(f"board: all {total} checks passed; screenshots and logs in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
