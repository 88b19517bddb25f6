#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Boots the systemd board from its cached disk image and checks the panel as shipped
(called by scripts/board.sh --systemd).

    run_systemd.py --arch armhf --image DIR --work DIR --out DIR --debs DEB... --geometry PATH
                   --network FILE [--reader-sim PATH] [--helpers DIR] [--phone N] [--vnc N]
                   [--timeout S] [--boots N]

--boots 1 (the default) boots the image twice: once fresh, where the packages go in and the
run plays, and once after the power cut. --boots 3 adds two boots with the panel and, after the
purge, two without, for the medians of the boot-time figures.

Every run boots a copy-on-write overlay (qcow2) of IMAGE/root.img, so the cached image stays as
built. The project's packages reach the guest on a second small disk (ext4, label debs) and are
installed with dpkg -i (their next revision, rebuilt on the host, for the upgrade); the
simulators run as the units the panel's unit waits for; two reader-sim on host terminals serve
the first two UARTs on the first boot. The host talks to the guest through the board's command
shell on the third UART (board-shell.service), presses keys through QMP and takes screenshots
through QMP. One line per check; exit status 0 only when every check passed.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_board import (CARD, MACHINES, TAGS, Checks, Console, Qmp, ReaderSim,  # noqa: E402
                       cpu_share, finish, line_settings, picture_shown, report_values, stays_blank,
                       stamp)

SMS_LOG = "/var/lib/private/sms-sim/sms.jsonl"
STATE = "/var/lib/private/alarmpanel"
CONF = STATE + "/alarmpanel/alarmpanel.conf"
GW = "/run/gateway-sim/commands"
TEXTS = {"presence": "Some body crack into your house!!!", "gas": "Gas leaking!!!"}
LABELS = {"presence": "irSensorLabel", "gas": "gasSensorLabel"}
ADDRS = {"presence": "0002", "gas": "0003"}


class Board:
    """One boot of the emulated board: QEMU, its QMP socket and the command shell."""

    def __init__(self, a, disk, debs_img, n, readers=None):
        self.a = a
        work = a.work
        self.qmp_path = os.path.join(work, "qmp.sock")
        self.cmd_path = os.path.join(work, "cmd.sock")
        for p in (self.qmp_path, self.cmd_path):
            if os.path.exists(p):
                os.remove(p)
        cmd = MACHINES[a.arch] + [
            "-smp", "1", "-m", "1024", "-accel", "tcg", "-nodefaults", "-no-user-config",
            "-no-reboot",
            "-kernel", os.path.join(a.image, "vmlinuz"), "-initrd", os.path.join(a.image, "boot.cpio"),
            "-append", "console=ttyAMA0 rdinit=/init",
            "-global", "virtio-mmio.force-legacy=false",
            "-device", "virtio-gpu-device,xres=800,yres=480",
            "-device", "virtio-tablet-device",
            "-drive", f"file={disk},format=qcow2,if=none,id=root",
            "-device", "virtio-blk-device,drive=root",
            "-drive", f"file={debs_img},format=raw,if=none,id=debs,readonly=on",
            "-device", "virtio-blk-device,drive=debs",
            # The readers' two UARTs (/dev/ttyS0, /dev/ttyS1: reader-sim's terminals on the
            # host, or nothing), then the command shell's.
            *(["-chardev", f"serial,id=r0,path={readers[0]}"] if readers else ["-chardev", "null,id=r0"]),
            "-device", "pci-serial,chardev=r0",
            *(["-chardev", f"serial,id=r1,path={readers[1]}"] if readers else ["-chardev", "null,id=r1"]),
            "-device", "pci-serial,chardev=r1",
            "-chardev", f"socket,id=cmd,path={self.cmd_path},server=on,wait=off",
            "-device", "pci-serial,chardev=cmd",
            "-chardev", f"file,id=con,path={os.path.join(a.out, f'console-{n}.log')}",
            "-serial", "chardev:con",
            "-qmp", f"unix:{self.qmp_path},server=on,wait=off",
            "-nic", "none",
            "-display", f"vnc=127.0.0.1:{a.vnc}" if a.vnc is not None else "none",
        ]
        self.log = open(os.path.join(a.out, f"qemu-{n}.log"), "w")
        self.t0 = time.monotonic()
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        self.con = Console(self.cmd_path, os.path.join(a.out, f"shell-{n}.log"), deadline)
        self.qmp = Qmp(self.qmp_path, deadline)
        self.offset = None

    def ready(self, timeout=240):
        """Guest uptime when the command shell answered; None on time-out."""
        text, m = self.con.read_until(rb"board: ready ([0-9.]+)\n", timeout)
        if m is None:
            return None
        up = float(m.group(1))
        # The first bytes after the shell's start can be lost on the line: a throw-away command
        # first, until one is answered.
        for _ in range(5):
            st, _ = self.con.run("true", 5)
            if st == 0:
                break
        # The guest's clock starts a little after QEMU: the offset turns guest uptimes into
        # seconds since power-on.
        self.offset = (time.monotonic() - self.t0) - up
        return up

    def sh(self, command, timeout=30):
        return self.con.run(command, timeout)

    def cut(self):
        """Power cut: QEMU ends at once, nothing is synced."""
        try:
            self.qmp.call("quit")
        except Exception:
            pass
        self.wait()

    def wait(self, timeout=60):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def rebuilt_debs(debs, dest, work):
    """The packages again, as the next Debian revision of the same version (1.0.0-1 becomes
    1.0.0-2): what an upgrade to a rebuilt package installs. Returns the new version."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    version = None
    for deb in debs:
        tree = os.path.join(work, os.path.basename(deb))
        subprocess.run(["dpkg-deb", "-R", deb, tree], check=True)
        control = os.path.join(tree, "DEBIAN", "control")
        text = open(control).read()
        old = re.search(r"^Version: (\S+)$", text, re.M).group(1)
        upstream, _, revision = old.rpartition("-")
        new = f"{upstream}-{int(revision) + 1}" if upstream and revision.isdigit() else f"{old}-2"
        with open(control, "w") as fh:
            fh.write(text.replace(f"Version: {old}\n", f"Version: {new}\n"))
        name = os.path.basename(deb).replace(f"_{old}_", f"_{new}_")
        subprocess.run(["dpkg-deb", "--root-owner-group", "-b", tree, os.path.join(dest, name)], check=True,
                       stdout=subprocess.DEVNULL)
        shutil.rmtree(tree)
        if os.path.basename(deb).startswith("alarmpanel_"):
            version = new
    return version


def under_unit(a, b, checks, registered):
    """Start-up to the first frame, memory and idle CPU of the panel and of the empty Qt program,
    each run by a copy of the panel's installed unit (same user, sandbox, console and screen)
    whose command line is wrapped in first-frame. registered(b) waits for a panel to register
    with the gateway simulator."""
    sh = b.sh
    st, _ = sh("mkdir -p /mnt/debs; mountpoint -q /mnt/debs || mount -o ro LABEL=debs /mnt/debs;"
               " install -m 755 /mnt/debs/board/first-frame /mnt/debs/board/empty-widget /usr/local/bin/")
    if st != 0:
        checks.note("panel under the unit: no first-frame / empty-widget helpers on the disk")
        return
    sh("systemctl stop alarmpanel", timeout=60)
    results = {}
    for name, program in (("panel", "/usr/bin/alarmpanel -platform linuxfb"),
                          ("empty", "/usr/local/bin/empty-widget -platform linuxfb")):
        starts, rss, pid = [], None, None
        for run in range(3):
            st, o = sh("sed -e 's|^ExecStart=.*|ExecStart=/usr/local/bin/first-frame /dev/fb0 /run/alarmpanel/ff "
                       f"{program}|' -e 's|^Restart=.*|Restart=no|' /lib/systemd/system/alarmpanel.service"
                       " >/run/systemd/system/board-measure.service; systemctl daemon-reload;"
                       " systemctl start board-measure;"
                       " for i in $(seq 600); do grep -q first_frame /run/alarmpanel/ff 2>/dev/null && break; sleep 0.05; done;"
                       " cat /run/alarmpanel/ff; sleep 2;"
                       " grep VmRSS /proc/$(sed -n 's/^pid=//p' /run/alarmpanel/ff)/status", timeout=60)
            v = report_values(o or "")
            m = re.search(r"VmRSS:\s*(\d+)", o or "")
            if v.get("first_frame_ms", "none") == "none" or not m:
                checks.fail(f"{name} under the unit", (o or "").strip()[-300:])
                sh("systemctl stop board-measure", timeout=60)
                break
            starts.append(float(v["first_frame_ms"]))
            rss, pid = int(m.group(1)) / 1024, v["pid"]
            if run < 2:
                sh("systemctl stop board-measure", timeout=60)
        if len(starts) == 3:
            if name == "panel":
                # An idle panel is a guarded house: registered, both sensors all-clear (until
                # then the presence picture keeps its start-up blink).
                ok = registered(b, 30)
                sh(f"echo 'presence {ADDRS['presence']} off' >{GW}; echo 'gas {ADDRS['gas']} off' >{GW}")
                checks.note(f"panel under the unit: {'registered' if ok else 'NOT registered'}, both sensors all-clear")
            # Idle from 11 s after the first frame: the phone field's cursor blinks until 10 s
            # after the last input.
            sh("sleep 9", timeout=60)
            share = cpu_share(sh, pid, 10, checks, f"{name} under the unit, idle")
            idle, wakeups = share if share else (None, None)
            results[name] = (sorted(starts)[1], rss, idle, wakeups)
            checks.note(f"{name} under the unit: first frame {' / '.join(f'{t:.0f}' for t in starts)} ms, RSS {rss:.1f} MiB")
        sh("systemctl stop board-measure; rm /run/systemd/system/board-measure.service; systemctl daemon-reload", timeout=60)
    if len(results) == 2:
        p, e = results["panel"], results["empty"]
        checks.figures += [("start-up to first frame (unit)", p[0], "ms", "empty program", e[0]),
                           ("RSS after start (unit)", p[1], "MiB", "empty program", e[1]),
                           ("CPU, 10 s idle (unit)", p[2], "%", "empty program", e[2]),
                           ("wake-ups per second, idle (unit)", p[3], "/s", "empty program", e[3])]
    sh("systemctl start alarmpanel", timeout=60)


def monotonic_of(sh, unit_or_args, pattern):
    """Guest uptime (s) of the first journal line of this boot matching pattern."""
    st, o = sh(f"journalctl -b -o short-monotonic --no-pager {unit_or_args} | grep -m1 -e '{pattern}'")
    m = re.match(r"\[\s*([0-9.]+)\]", (o or "").strip())
    return float(m.group(1)) if m else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--arch", default="armhf", choices=sorted(MACHINES))
    ap.add_argument("--image", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--debs", nargs="+", required=True)
    ap.add_argument("--geometry", required=True)
    ap.add_argument("--network", required=True)
    ap.add_argument("--phone", default="13800138000")
    ap.add_argument("--phone2", default="13900139000")
    ap.add_argument("--vnc", type=int)
    ap.add_argument("--timeout", type=float, default=1500)
    ap.add_argument("--boots", type=int, default=1)
    ap.add_argument("--reader-sim")
    ap.add_argument("--helpers")
    a = ap.parse_args()
    a.work, a.out = os.path.abspath(a.work), os.path.abspath(a.out)
    os.makedirs(a.work, exist_ok=True)
    os.makedirs(a.out, exist_ok=True)
    for f in os.listdir(a.out):
        if f.endswith((".png", ".log", ".txt")):
            os.remove(os.path.join(a.out, f))
    checks = Checks()
    boards = []
    a.sims = []
    # Stopped from outside: still end QEMU (the finally below).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    def watchdog():
        print(f"{stamp()} FAIL  watchdog: more than {a.timeout:.0f} s; stopping the board", flush=True)
        for b in boards:
            if b.proc.poll() is None:
                b.proc.kill()

    timer = threading.Timer(a.timeout, watchdog)
    timer.daemon = True
    timer.start()
    try:
        return scenario(a, checks, boards)
    finally:
        timer.cancel()
        for b in boards:
            if b.proc.poll() is None:
                b.proc.kill()
                b.proc.wait()
        for r in a.sims:
            r.stop()


def scenario(a, checks, boards):
    # --- the disks: an overlay of the cached image, the packages on a small second disk --------
    disk = os.path.join(a.work, "root.qcow2")
    if os.path.exists(disk):
        os.remove(disk)
    subprocess.run(["qemu-img", "create", "-q", "-f", "qcow2", "-F", "raw", "-b",
                    os.path.join(a.image, "root.img"), disk], check=True)
    tree = os.path.join(a.work, "debs-tree")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(os.path.join(tree, "debs"))
    os.makedirs(os.path.join(tree, "board"))
    for d in a.debs:
        shutil.copy(d, os.path.join(tree, "debs"))
    os.makedirs(os.path.join(tree, "upgrade"))
    upgrade = rebuilt_debs(a.debs, os.path.join(tree, "upgrade"), os.path.join(a.work, "repack"))
    shutil.copy(a.geometry, os.path.join(tree, "board", "alarmpanel-geometry"))
    shutil.copy(a.network, os.path.join(tree, "board", "sample.net"))
    for helper in ("first-frame", "empty-widget"):
        if a.helpers and os.path.exists(os.path.join(a.helpers, helper)):
            shutil.copy(os.path.join(a.helpers, helper), os.path.join(tree, "board", helper))
    debs_img = os.path.join(a.work, "debs.img")
    if os.path.exists(debs_img):
        os.remove(debs_img)
    subprocess.run(["mkfs.ext4", "-q", "-L", "debs", "-d", tree, debs_img, "128M"], check=True,
                   stdout=subprocess.DEVNULL)
    checks.ok("disks", f"overlay of {os.path.join(a.image, 'root.img')}; {len(a.debs)} packages on the second disk,"
              f" and the same rebuilt as {upgrade} for the upgrade")
    figures = {"protected": [], "multi-user": []}

    def boot(n, readers=None):
        b = Board(a, disk, debs_img, n, readers)
        boards.append(b)
        up = b.ready()
        if up is None:
            checks.fail(f"boot {n}", "no command shell within 240 s (see console-*.log)")
            return None
        return b

    def multi_user(b):
        st, o = b.sh("systemctl is-system-running --wait; systemctl show -p ActiveEnterTimestampMonotonic --value multi-user.target",
                     timeout=180)
        lines = (o or "").split()
        state = lines[0] if lines else "?"
        t = int(lines[-1]) / 1e6 + b.offset if len(lines) >= 2 and lines[-1].isdigit() else None
        return state, t

    # --- boot 1: the image as built, no panel yet; the readers on the first two UARTs ------------
    readers = None
    if a.reader_sim:
        tags_file = os.path.join(a.work, "tags.txt")
        with open(tags_file, "w") as fh:
            fh.write("\n".join(TAGS) + "\n")
        card = ReaderSim(a.reader_sim, ["--mode", "card1356", "--card", CARD],
                         os.path.join(a.out, "reader-card1356.log"))
        a.sims.append(card)
        uhf = ReaderSim(a.reader_sim, ["--mode", "uhf900", "--tags", tags_file, "--interval", "100"],
                        os.path.join(a.out, "reader-uhf900.log"))
        a.sims.append(uhf)
        readers = (card.path, uhf.path)
        checks.ok("readers", f"13.56 MHz card reader on {card.path}, 900 MHz reader on {uhf.path}")
    b = boot(1, readers)
    if not b:
        return finish(checks, a.out)
    state, t = multi_user(b)
    checks.check(state == "running", "system without the panel", f"is-system-running: {state}; multi-user.target at {t:.1f} s after power-on" if t else state)
    if t:
        figures["multi-user"].append(t)
    sh = b.sh

    # --- the packages, as an integrator installs them ---------------------------------------------
    st, o = sh("mkdir -p /mnt/debs && mount -o ro LABEL=debs /mnt/debs && ls /mnt/debs/debs", timeout=30)
    names = [x for x in (o or "").split() if x.endswith(".deb")]
    t0 = time.monotonic()
    st, o = sh("dpkg -i /mnt/debs/debs/*.deb >/tmp/dpkg.log 2>&1; r=$?; tail -n 5 /tmp/dpkg.log; [ $r = 0 ]", timeout=600)
    checks.check(st == 0, "dpkg -i", f"{len(names)} packages in {time.monotonic() - t0:.0f} s: {' '.join(n.split('_')[0] for n in names)}"
                 if st == 0 else (o or "").strip()[-300:])
    sh("install -D -m 755 /mnt/debs/board/alarmpanel-geometry /usr/local/bin/alarmpanel-geometry;"
       " install -D -m 644 /mnt/debs/board/sample.net /etc/board/sample.net;"
       " echo 'GATEWAY_SIM_ARGS=\"--network /etc/board/sample.net\"' >/etc/default/gateway-sim")

    # --- the readers through the kernel's UART driver, with the installed tool -------------------
    if readers:
        st, o = sh("tagreader card search --device /dev/ttyS0", timeout=30)
        settings = line_settings(readers[0])
        checks.check(st == 0 and (o or "").strip().upper().endswith(CARD), "13.56 MHz card",
                     f"serial {(o or '').strip()} through /dev/ttyS0 at {settings}")
        checks.check(settings == "19200, 8, 1, n", "13.56 MHz line settings", settings)
        st, o = sh(f"tagreader watch 900m --device /dev/ttyS1 --count {len(TAGS)}", timeout=30)
        settings = line_settings(readers[1])
        # The driver writes each EPC byte as "%x": no leading zeros, no separators.
        expected = ["".join(f"{x:x}" for x in bytes.fromhex(t)) for t in TAGS]
        seen = [x.strip() for x in (o or "").splitlines() if x.strip()]
        checks.check(st == 0 and sorted(seen) == sorted(expected), "900 MHz tags",
                     f"{len(seen)} EPCs through /dev/ttyS1 at {settings}: {' '.join(seen)}")
        checks.check(settings == "9600, 8, 1, n", "900 MHz line settings", settings)

    # Where the form puts the keys on this screen (before the panel owns it).
    st, o = sh("env QT_QPA_PLATFORM=linuxfb XDG_RUNTIME_DIR=/run/geo alarmpanel-geometry --screen -platform linuxfb 2>/dev/null",
               timeout=90)
    geo = {}
    for line in (o or "").splitlines():
        p = line.split()
        if len(p) == 5 and all(x.lstrip("-").isdigit() for x in p[1:]):
            geo[p[0]] = tuple(int(x) for x in p[1:])
    if not checks.check("pushButton" in geo and "num0Btn" in geo, "geometry", f"{len(geo)} widgets on linuxfb"):
        return finish(checks, a.out)

    st, o = sh("systemctl enable sensor-gateway.service sms-daemon.service 2>&1 && systemctl enable --now alarmpanel.service 2>&1",
               timeout=120)
    checks.check(st == 0, "enable --now", (o or "").strip().replace("\n", " / ")[-300:])

    def registered(b, seconds=60):
        count = "journalctl -b -u sensor-gateway -o cat | grep -c '^panel registered'"
        st, o = b.sh(f"n=$({count}); echo 'wait-register 1 {seconds * 1000}' >{GW}; echo 'echo panel registered' >{GW};"
                     f" for i in $(seq {seconds * 5}); do [ $({count}) -gt $n ] && break; sleep 0.2; done;"
                     f" echo before=$n after=$({count});"
                     " journalctl -b -u sensor-gateway -o cat | tail -n 3 | grep -c 'wait-register: timed out'",
                     timeout=seconds + 30)
        m = re.search(r"before=(\d+) after=(\d+)\n(\d+)", o or "")
        return m is not None and int(m.group(2)) > int(m.group(1)) and m.group(3) == "0"

    checks.check(registered(b), "registered", "the panel registered with gateway-sim (sensor-gateway.service)")
    st, o = sh("systemctl is-system-running --wait", timeout=120)
    checks.check((o or "").strip() == "running", "is-system-running", (o or "").strip())

    def warnings(b, what="alarmpanel"):
        st, o = b.sh(f"journalctl -b -u {what} -p warning -o cat --no-pager")
        return (o or "").strip()

    w = warnings(b)
    checks.check(w == "", "no warnings", "journalctl -u alarmpanel -p warning: empty" if not w else w.replace("\n", " / ")[:400])
    png = b.qmp.screendump(os.path.join(a.out, "00-startup.png"))
    # The console's cursor sits in the first character cell at the top left.
    cursor = picture_shown(png, (0, 0, 12, 20))
    checks.check(not cursor, "screen", "00-startup.png: the panel, no cursor block at the top left"
                 if not cursor else "something drawn in the first character cell (cursor block?)")

    # --- number by touch and both alarm episodes through the real unit ------------------------------
    def type_number(b, number, erase=0):
        for _ in range(erase):
            x, y, w_, h = geo["backBtn"]
            b.qmp.tap(x + w_ // 2, y + h // 2)
            time.sleep(0.25)
        for c in number:
            x, y, w_, h = geo["numPlusBtn" if c == "+" else f"num{c}Btn"]
            b.qmp.tap(x + w_ // 2, y + h // 2)
            time.sleep(0.25)
        x, y, w_, h = geo["pushButton"]
        b.qmp.tap(x + w_ // 2, y + h // 2)
        time.sleep(1.0)

    def stored(b):
        st, o = b.sh(f"sed -n 's/^phone=//p' {CONF}")
        return (o or "").strip()

    def sms(b):
        st, o = b.sh(f"cat {SMS_LOG} 2>/dev/null")
        return [x for x in (o or "").splitlines() if x.startswith("{")]

    def gw(b, command):
        b.sh(f"echo '{command}' >{GW}")

    def wait_sms(b, count, seconds, phone=None):
        """The simulator's SMS log once it holds `count` SMS (to `phone` only, when given)."""
        end = time.monotonic() + seconds
        while True:
            got = sms(b)
            if len([x for x in got if phone is None or phone in x]) >= count or time.monotonic() > end:
                return got
            time.sleep(0.5)

    type_number(b, a.phone)
    b.qmp.screendump(os.path.join(a.out, "01-number-applied.png"))
    checks.check(stored(b) == a.phone, "touch", f"typed {a.phone} and Apply: stored {stored(b)!r}")
    for n, kind in enumerate(("presence", "gas"), start=1):
        gw(b, f"{kind} {ADDRS[kind]} on")
        got = wait_sms(b, n, 20)
        shown = False
        for _ in range(20):
            if picture_shown(b.qmp.screendump(os.path.join(a.out, f"0{1 + n}-{kind}.png")), geo[LABELS[kind]]):
                shown = True
                break
            time.sleep(0.1)
        checks.check(shown, f"{kind} blinking", f"0{1 + n}-{kind}.png")
        time.sleep(2)
        got = sms(b)
        last = got[n - 1] if len(got) >= n else ""
        checks.check(len(got) == n and a.phone in last and TEXTS[kind] in last, f"{kind} SMS",
                     f"{len(got) - n + 1} SMS in the episode: {last}")
        gw(b, f"{kind} {ADDRS[kind]} off")
        checks.check(stays_blank(b.qmp, os.path.join(a.work, "now.png"), [geo[LABELS[kind]]], 10),
                     f"{kind} all-clear", "the picture is blank again")

    # --- stop and crash under systemd -------------------------------------------------------------------
    bye = "journalctl -b -u sensor-gateway -o cat | grep -c '\\$WC:03:'"
    st, o = sh(f"b=$({bye}); systemctl stop alarmpanel; echo status=$(systemctl show -p ExecMainStatus --value alarmpanel);"
               f" for i in $(seq 50); do [ $({bye}) -gt $b ] && break; sleep 0.1; done; echo before=$b after=$({bye})", timeout=60)
    status = re.search(r"status=(\d+)", o or "")
    counts = re.search(r"before=(\d+) after=(\d+)", o or "")
    checks.check(status and status.group(1) == "0", "systemctl stop", f"exit status {status.group(1) if status else '?'}")
    checks.check(counts and int(counts.group(2)) > int(counts.group(1)), "good-bye", "gateway-sim saw $WC:03:")
    # A state folder made by hand as root while the panel is stopped (a reset done by hand).
    sh(f"cp {CONF} /tmp/conf; rm -rf {STATE}/alarmpanel; mkdir {STATE}/alarmpanel; cp /tmp/conf {CONF}")
    sh("systemctl start alarmpanel", timeout=60)
    registered(b)
    st, o = sh(f"stat -c '%U %n' {STATE}/alarmpanel {CONF}")
    checks.check(st == 0 and "root" not in (o or ""), "root-owned state",
                 "made as root, owned by the service's user after the start: " + (o or "").strip().replace("\n", ", "))
    st, o = sh("p=$(systemctl show -p MainPID --value alarmpanel); systemctl kill -s SEGV alarmpanel;"
               " for i in $(seq 200); do q=$(systemctl show -p MainPID --value alarmpanel);"
               " [ \"$q\" != 0 ] && [ \"$q\" != \"$p\" ] && break; sleep 0.1; done;"
               " echo restarts=$(systemctl show -p NRestarts --value alarmpanel) pid=$p/$q", timeout=60)
    r = re.search(r"restarts=(\d+)", o or "")
    again = registered(b)
    checks.check(r and int(r.group(1)) >= 1 and again, "SIGSEGV", f"restarted by systemd ({(o or '').strip()}), registered again: {again}")

    # --- priorities: the SMS daemon gone, an alarm raised ---------------------------------------------------
    sh("systemctl stop sms-daemon")
    type_number(b, a.phone2, erase=len(a.phone))
    checks.check(stored(b) == a.phone2, "new number by touch", f"stored {stored(b)!r} with the SMS daemon stopped")
    gw(b, "presence 0002 on")
    time.sleep(6)
    w = "\n".join(x for x in warnings(b).splitlines() if x.startswith("alarmpanel.") and not x.startswith("alarmpanel.service"))
    checks.check(w != "", "warning priority", "journalctl -p warning -u alarmpanel: " + w.replace("\n", " / ")[-300:])
    st, o = sh("journalctl -b -u alarmpanel -p info -o cat --no-pager | tail -n 3")
    checks.check(st == 0 and (o or "").strip() != "", "info priority", (o or "").strip().replace("\n", " / ")[-300:])
    # Every SMS to the new number is owed: the SMS daemon was stopped while it was set. They are
    # counted by number, not by their place in the simulator's log: the log is not synced before
    # the cut either, so its last lines from before it may be gone after it.
    early = [x for x in sms(b) if a.phone2 in x]
    checks.check(not early, "nothing sent before the cut", f"{len(early)} SMS to {a.phone2}")

    # --- power cut, the same disk booted again -----------------------------------------------------------
    b.cut()
    checks.ok("power cut", "QMP quit with an SMS owed, nothing synced")
    b = boot(2)
    if not b:
        return finish(checks, a.out)
    sh = b.sh
    st, o = sh(r"dmesg | grep -i -e 'recovery' -e 'orphan' | sed 's/^\[[^]]*\] *//'")
    checks.check("recovery complete" in (o or ""), "file system", (o or "").strip().replace("\n", " / ")[:300])
    ok = registered(b)
    t = monotonic_of(sh, "-u sensor-gateway", "< \\[")
    if t is not None and ok:
        figures["protected"].append(t + b.offset)
    checks.check(stored(b) == a.phone2, "number after the cut", f"stored {stored(b)!r}")
    b.qmp.screendump(os.path.join(a.out, "05-after-power-cut.png"))
    # Owed: the presence alarm raised before the cut, and the report of the unexpected stop.
    # Both once; a few seconds more show that nothing goes twice.
    wait_sms(b, 2, 60, phone=a.phone2)
    time.sleep(5)
    new = [x for x in sms(b) if a.phone2 in x]
    owed = [x for x in new if TEXTS["presence"] in x]
    report = [x for x in new if "after an unexpected stop" in x]
    checks.check(len(owed) == 1, "owed SMS", f"{len(owed)} alarm SMS to {a.phone2} after the cut: {' '.join(owed)[:300]}")
    checks.check(len(report) == 1, "unexpected-stop report", f"{len(report)} to {a.phone2}: {' '.join(report)[:300]}")
    others = [x for x in new if x not in owed and x not in report]
    if others:
        checks.note(f"other SMS to {a.phone2} after the cut: " + " ".join(others)[:300])

    # --- systemd's view ---------------------------------------------------------------------------------
    st, o = sh("systemd-analyze security alarmpanel.service --no-pager | tail -n 1", timeout=60)
    checks.note(f"systemd-analyze security: {(o or '').strip()}")
    st, o = sh("systemd-analyze critical-chain alarmpanel.service --no-pager | tail -n +4 | sed 's/^ *//'", timeout=60)
    checks.note("critical chain: " + " <- ".join(x.strip() for x in (o or "").strip().splitlines()))

    # --- the panel under its unit beside an empty Qt program started the same way -------------------
    under_unit(a, b, checks, registered)

    # --- boots for the figures --------------------------------------------------------------------------
    for n in range(3, 2 + a.boots):
        sh("systemctl poweroff", timeout=5)
        b.wait()
        b = boot(n)
        if not b:
            return finish(checks, a.out)
        sh = b.sh
        if registered(b):
            t = monotonic_of(sh, "-u sensor-gateway", "< \\[")
            if t is not None:
                figures["protected"].append(t + b.offset)

    # --- the control: the same unit without its console shows the console's cursor ---------------
    st, o = sh("mkdir -p /run/systemd/system/alarmpanel.service.d; printf '[Service]\\nStandardInput=null\\nTTYPath=\\n'"
               " >/run/systemd/system/alarmpanel.service.d/no-tty.conf; systemctl daemon-reload; systemctl restart alarmpanel;"
               " sleep 8; journalctl -u alarmpanel -p warning -o cat --since=-10s | grep -m1 tty", timeout=60)
    png = b.qmp.screendump(os.path.join(a.out, "06-without-console.png"))
    checks.note(f"control, the unit without its console: cursor cell drawn: {picture_shown(png, (0, 0, 12, 20))};"
                f" journal: {(o or '').strip()} (06-without-console.png)")
    sh("rm -r /run/systemd/system/alarmpanel.service.d; systemctl daemon-reload; systemctl restart alarmpanel", timeout=60)
    registered(b)

    # --- upgrade to the packages rebuilt as the next revision, then purge --------------------------------
    st, o = sh("p=$(systemctl show -p MainPID --value alarmpanel); mount -o ro LABEL=debs /mnt/debs 2>/dev/null;"
               " dpkg -i /mnt/debs/upgrade/*.deb >/tmp/up.log 2>&1; echo rc=$?;"
               " for i in $(seq 100); do q=$(systemctl show -p MainPID --value alarmpanel);"
               " [ \"$q\" != 0 ] && [ \"$q\" != \"$p\" ] && break; sleep 0.1; done;"
               " echo pid=$p/$q version=$(dpkg-query -W -f='${Version}' alarmpanel)", timeout=180)
    pids = re.search(r"pid=(\d+)/(\d+)", o or "")
    upgraded = ("rc=0" in (o or "") and pids is not None and pids.group(1) != pids.group(2)
                and pids.group(2) != "0" and f"version={upgrade}" in (o or ""))
    again = registered(b)
    checks.check(upgraded and again and stored(b) == a.phone2, "upgrade",
                 f"dpkg -i of {upgrade}: {(o or '').strip()}, registered again: {again}, number {stored(b)!r}")
    st, o = sh(f"dpkg --purge alarmpanel >/tmp/purge.log 2>&1; echo rc=$?; ls -d {STATE} /var/lib/alarmpanel"
               " /lib/systemd/system/alarmpanel.service 2>&1 | grep -c 'No such'; systemctl cat alarmpanel 2>&1 | head -n1",
               timeout=120)
    gone = (o or "").split()
    checks.check("rc=0" in (o or "") and "3" in gone, "purge", (o or "").strip().replace("\n", " / "))

    # multi-user.target of the same image without the panel
    for n in range(2 + a.boots, 2 + 2 * a.boots - 1):
        sh("systemctl poweroff", timeout=5)
        b.wait()
        b = boot(n)
        if not b:
            return finish(checks, a.out)
        sh = b.sh
        state, t = multi_user(b)
        if t:
            figures["multi-user"].append(t)
    sh("systemctl poweroff", timeout=5)
    b.wait()

    def median(v):
        v = sorted(v)
        return v[len(v) // 2] if v else None

    p, m = median(figures["protected"]), median(figures["multi-user"])
    checks.note(f"power-on to protected: {' '.join(f'{x:.1f}' for x in figures['protected'])} s;"
                f" multi-user.target without the panel: {' '.join(f'{x:.1f}' for x in figures['multi-user'])} s")
    boots = len(figures["protected"])
    label = f"power-on to protected (median of {boots})" if boots > 1 else "power-on to protected (1 boot)"
    checks.figures.append((label, p, "s", "multi-user", m))
    return finish(checks, a.out)


if __name__ == "__main__":
    sys.exit(main())
