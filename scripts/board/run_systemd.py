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
simulators run as units of their own, enabled beside the panel's; two reader-sim on host terminals serve
the first two UARTs on the first boot. The host talks to the guest through the board's command
shell on the third UART (board-shell.service), presses keys through QMP and takes screenshots
through QMP. One line per check; exit status 0 only when every check passed. The steps both
boards share are in story.py; here is how this board boots, installs and runs the panel.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time

from board_io import MACHINES, Console, Qmp, qemu_command, remove_sockets, report_values
from story import (CURSOR_CELL, EXIT_DELAY_S, SENSORS, Pace, Story, add_user, alarm_episodes, arming_act,
                   check_geometry, check_geometry_users, check_readers, check_window, cpu_share,
                   first_frame_values, first_frames, fresh_out, history, json_objects, median, one_line,
                   panel_status, parse_geometry, picture_shown, run_guarded, said, sms_act, start_readers,
                   stop_panel, tag_act, type_number)

PACE = Pace(sms_wait=20, sms_settle=2.0, blank_wait=10.0, applied=1.0)
SMS_LOG = "/var/lib/private/sms-sim/sms.jsonl"
STATE = "/var/lib/private/alarmpanel"
CONF = STATE + "/alarmpanel/alarmpanel.conf"
GW = "/run/gateway-sim/commands"
# sms-sim's commands (incoming SMS): a FIFO as gateway-sim's, made by the board run's drop-in.
SMS_IN = "/run/sms-sim/commands"
SMS_DROP_IN = ("[Service]\\nRuntimeDirectory=sms-sim\\nRuntimeDirectoryMode=0700\\n"
               "ExecStartPre=/usr/bin/mkfifo -m 600 /run/sms-sim/commands\\nExecStart=\\n"
               "ExecStart=/bin/sh -c 'exec /usr/bin/sms-sim --host 127.0.0.1 --log /var/lib/sms-sim/sms.jsonl"
               " \\$SMS_SIM_ARGS <>/run/sms-sim/commands'\\n")
# The panel's MQTT client id and topic level on the board's broker, Debian's mosquitto; the
# run's watcher keeps a session of its own there (clean session off: what is published while it
# is away waits for it, also across a reboot, in the broker's persistence file).
MQTT_ID = "board"
WATCH = (f"mosquitto_sub -h 127.0.0.1 -q 1 -c -i board-watch -t alarmpanel/{MQTT_ID}/event")
# The board's monitoring centre: centre-sim's unit on 127.0.0.1:9111 and the panel's account
# there, with short times that keep the run quick: an event waits 2 s for its ACK, a NULL frame
# every 4 s supervises a quiet path, and 12 s without an answer is a failed path.
CENTRE_FAIL_S = 12
CENTRE_CONF = ("[centre]\\nhost=127.0.0.1\\nport=9111\\naccount=1234\\nackTimeout=2\\npollEvery=4\\n"
               f"failAfter={CENTRE_FAIL_S}\\n")
# centre-sim's lines since its unit last started, but the NULL frames'.
CENTRE_LOG = ("journalctl -o cat --no-pager _SYSTEMD_INVOCATION_ID=$(systemctl show -p InvocationID --value"
              " centre-sim) | grep -v -e '^TCP NULL '")
# The data fields of the gas sensor's alarm and restore (its zone is its address).
GAS_ALARM = f"|NGA{int(SENSORS['gas'].address):03d}]"
GAS_RESTORE = f"|NGH{int(SENSORS['gas'].address):03d}]"
CENTRE_DOWN = "Alarm panel: monitoring centre not reachable since"
CENTRE_BACK = "Alarm panel: monitoring centre reachable again"
# The panel's command line as root on the board runs it: the running panel answers through the
# service's control socket, else its database is read.
CLI = "env XDG_STATE_HOME=/var/lib/alarmpanel XDG_CONFIG_HOME=/var/lib/alarmpanel XDG_RUNTIME_DIR=/run/alarmpanel" \
      " /usr/bin/alarmpanel"
# ... and as the service's own user, with the unit's environment: a transient unit with the same
# dynamic user and state folder (the state folder is not reachable from outside the unit).
AS_PANEL = ("systemd-run --quiet --pipe --wait -p DynamicUser=yes -p User=alarmpanel -p StateDirectory=alarmpanel"
            " -p UMask=0077 -E XDG_STATE_HOME=/var/lib/alarmpanel -E XDG_CONFIG_HOME=/var/lib/alarmpanel"
            " -E XDG_RUNTIME_DIR=/run/alarmpanel /usr/bin/alarmpanel")


class Board:
    """One boot of the emulated board: QEMU, its QMP socket and the command shell."""

    def __init__(self, a, disk, debs_img, n, readers=None):
        self.qmp_path = os.path.join(a.work, "qmp.sock")
        self.cmd_path = os.path.join(a.work, "cmd.sock")
        remove_sockets(self.qmp_path, self.cmd_path)
        cmd = qemu_command(a.arch, 1024, self.qmp_path, a.vnc) + [
            "-no-reboot",
            "-kernel", os.path.join(a.image, "vmlinuz"), "-initrd", os.path.join(a.image, "boot.cpio"),
            "-append", "console=ttyAMA0 rdinit=/init",
            "-drive", f"file={disk},format=qcow2,if=none,id=root",
            "-device", "virtio-blk-device,drive=root",
            "-drive", f"file={debs_img},format=raw,if=none,id=debs,readonly=on",
            "-device", "virtio-blk-device,drive=debs",
            # The readers' two UARTs (/dev/ttyS0, /dev/ttyS1: reader-sim's terminals on the
            # host, or nothing), the command shell's, then the door's 125 kHz reader (/dev/ttyS3).
            *(["-chardev", f"serial,id=r0,path={readers[0]}"] if readers else ["-chardev", "null,id=r0"]),
            "-device", "pci-serial,chardev=r0",
            *(["-chardev", f"serial,id=r1,path={readers[1]}"] if readers else ["-chardev", "null,id=r1"]),
            "-device", "pci-serial,chardev=r1",
            "-chardev", f"socket,id=cmd,path={self.cmd_path},server=on,wait=off",
            "-device", "pci-serial,chardev=cmd",
            *(["-chardev", f"serial,id=r3,path={readers[2]}"] if readers else ["-chardev", "null,id=r3"]),
            "-device", "pci-serial,chardev=r3",
            "-chardev", f"file,id=con,path={os.path.join(a.out, f'console-{n}.log')}",
            "-serial", "chardev:con",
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


class Run:
    """One run of the systemd board: the story, the two disks, the boots, the rebuilt packages'
    version and the boot-time figures (seconds since power-on)."""

    def __init__(self, a):
        self.a = a
        self.s = Story(a.out, a.work, a.phone, PACE, gateway=(GW, "journalctl -b -u gateway-sim -o cat"),
                       sms=SMS_LOG, sms_fifo=SMS_IN)
        self.readers = None
        self.owed_events = []   # history events of the broker's outage before the cut
        self.geo_link = {}      # the form of a panel without users with a link's line
        self.disk = os.path.join(a.work, "root.qcow2")
        self.debs_img = os.path.join(a.work, "debs.img")
        self.upgrade = None
        self.protected = []
        self.multi_user = []

    def boot(self, n):
        """Boot n of the same disk, the readers on their UARTs; False (and a failed check) when
        its shell did not answer."""
        b = Board(self.a, self.disk, self.debs_img, n, self.readers)
        self.s.procs.append(b.proc)
        self.s.guest = b
        if b.ready() is None:
            self.s.checks.fail(f"boot {n}", "no command shell within 240 s (see console-*.log)")
            return False
        return True

    def reboot(self, n):
        self.s.sh("systemctl poweroff", timeout=5)
        self.s.guest.wait()
        return self.boot(n)

    def stored(self):
        """The phone number the panel stored."""
        st, o = self.s.sh(f"sed -n 's/^phone=//p' {CONF}")
        return (o or "").strip()

    def warnings(self):
        st, o = self.s.sh("journalctl -b -u alarmpanel -p warning -o cat --no-pager")
        return (o or "").strip()

    def multi_user_time(self):
        """(system state, multi-user.target's time since power-on or None) of this boot."""
        st, o = self.s.sh("systemctl is-system-running --wait;"
                          " systemctl show -p ActiveEnterTimestampMonotonic --value multi-user.target", timeout=180)
        words = (o or "").split()
        state = words[0] if words else "?"
        t = int(words[-1]) / 1e6 + self.s.guest.offset if len(words) >= 2 and words[-1].isdigit() else None
        return state, t

    def protected_time(self):
        """Notes this boot's power-on to the panel's registration at the gateway, once it registered."""
        st, o = self.s.sh("journalctl -b -o short-monotonic --no-pager -u gateway-sim | grep -m1 -e '< \\['")
        m = re.match(r"\[\s*([0-9.]+)\]", (o or "").strip())
        if m:
            self.protected.append(float(m.group(1)) + self.s.guest.offset)


def texts(records):
    """The texts of SMS records, on one line."""
    return " ".join(x.get("text", "") for x in records)[:300]


# --- the steps -------------------------------------------------------------------------------------

def make_disks(r):
    """An overlay of the cached image; the packages, their next revision and the run's helpers on
    a small second disk."""
    a = r.a
    if os.path.exists(r.disk):
        os.remove(r.disk)
    subprocess.run(["qemu-img", "create", "-q", "-f", "qcow2", "-F", "raw", "-b",
                    os.path.join(a.image, "root.img"), r.disk], check=True)
    tree = os.path.join(a.work, "debs-tree")
    shutil.rmtree(tree, ignore_errors=True)
    for d in ("debs", "board", "upgrade"):
        os.makedirs(os.path.join(tree, d))
    for d in a.debs:
        shutil.copy(d, os.path.join(tree, "debs"))
    r.upgrade = rebuilt_debs(a.debs, os.path.join(tree, "upgrade"), os.path.join(a.work, "repack"))
    shutil.copy(a.geometry, os.path.join(tree, "board", "alarmpanel-geometry"))
    shutil.copy(a.network, os.path.join(tree, "board", "sample.net"))
    for helper in ("first-frame", "empty-widget"):
        if a.helpers and os.path.exists(os.path.join(a.helpers, helper)):
            shutil.copy(os.path.join(a.helpers, helper), os.path.join(tree, "board", helper))
    if os.path.exists(r.debs_img):
        os.remove(r.debs_img)
    subprocess.run(["mkfs.ext4", "-q", "-L", "debs", "-d", tree, r.debs_img, "128M"], check=True,
                   stdout=subprocess.DEVNULL)
    r.s.checks.ok("disks", f"overlay of {os.path.join(a.image, 'root.img')}; {len(a.debs)} packages on the"
                  f" second disk, and the same rebuilt as {r.upgrade} for the upgrade")


def first_boot(r):
    """The image as built, no panel yet."""
    if not r.boot(1):
        return False
    state, t = r.multi_user_time()
    r.s.checks.check(state == "running", "system without the panel",
                     f"is-system-running: {state}; multi-user.target at {t:.1f} s after power-on" if t else state)
    if t:
        r.multi_user.append(t)
    return True


def install_packages(r):
    """dpkg -i of every package, as an integrator installs them; the run's helpers beside."""
    s = r.s
    st, o = s.sh("mkdir -p /mnt/debs && mount -o ro LABEL=debs /mnt/debs && ls /mnt/debs/debs", timeout=30)
    names = [x for x in (o or "").split() if x.endswith(".deb")]
    t0 = time.monotonic()
    st, o = s.sh("dpkg -i /mnt/debs/debs/*.deb >/tmp/dpkg.log 2>&1; r=$?; tail -n 5 /tmp/dpkg.log; [ $r = 0 ]",
                 timeout=600)
    s.checks.check(st == 0, "dpkg -i", f"{len(names)} packages in {time.monotonic() - t0:.0f} s:"
                   f" {' '.join(n.split('_')[0] for n in names)}" if st == 0 else (o or "").strip()[-300:])
    s.sh("install -D -m 755 /mnt/debs/board/alarmpanel-geometry /usr/local/bin/alarmpanel-geometry;"
         " install -D -m 644 /mnt/debs/board/sample.net /etc/board/sample.net;"
         " echo 'GATEWAY_SIM_ARGS=\"--network /etc/board/sample.net\"' >/etc/default/gateway-sim;"
         f" mkdir -p /etc/systemd/system/sms-sim.service.d; printf \"{SMS_DROP_IN}\""
         " >/etc/systemd/system/sms-sim.service.d/board-commands.conf; systemctl daemon-reload")


def check_geometry_link(r):
    """Where the form puts the keys once a link's line takes its row (alarmpanel-geometry
    --with-link): the panel's window from the centre's first answer on, while it has no users.
    False when the line or a key the run taps is missing."""
    s = r.s
    st, o = s.sh("env QT_QPA_PLATFORM=linuxfb XDG_RUNTIME_DIR=/run/geo alarmpanel-geometry --with-link --screen"
                 " -platform linuxfb 2>/dev/null", timeout=90)
    r.geo_link = parse_geometry(o or "")
    wanted = ["linksState", "backBtn", "pushButton"] + [f"num{c}Btn" for c in sorted(set(r.a.phone2))]
    missing = [w for w in wanted if w not in r.geo_link]
    moved = r.geo_link.get("num1Btn", (0, 0))[:2], s.geo.get("num1Btn", (0, 0))[:2]
    return s.checks.check(st == 0 and not missing, "geometry with a link",
                          f"the links line at {r.geo_link.get('linksState')}, the key 1 at {moved[0]} (without"
                          f" the line at {moved[1]})" if not missing
                          else f"missing {' '.join(missing)}: " + (o or "").strip()[-200:])


def enable_panel(r):
    """The simulator units and the panel's unit enabled and started: the daemons' unit names left
    to the daemons, registered, the system running, nothing at warning in the panel's journal,
    no cursor block over the panel."""
    s = r.s
    # The panel's unit wants the real daemons' units; the simulators must not answer to them.
    st, o = s.sh("systemctl show -p LoadState sensor-gateway.service sms-daemon.service"
                 " | sed -n 's/^LoadState=//p' | sort | uniq -c")
    s.checks.check((o or "").split() == ["2", "not-found"], "daemons' names",
                   "sensor-gateway.service and sms-daemon.service: " + one_line(o))
    st, o = s.sh("systemctl enable --now gateway-sim.service sms-sim.service 2>&1"
                 " && systemctl enable --now alarmpanel.service 2>&1", timeout=120)
    s.checks.check(st == 0, "enable --now", one_line(o))
    s.checks.check(s.gateway.registered(), "registered", "the panel registered with gateway-sim (gateway-sim.service)")
    st, o = s.sh("systemctl is-system-running --wait", timeout=120)
    s.checks.check((o or "").strip() == "running", "is-system-running", (o or "").strip())
    w = r.warnings()
    s.checks.check(w == "", "no warnings", "journalctl -u alarmpanel -p warning: empty" if not w
                   else w.replace("\n", " / ")[:400])
    cursor = picture_shown(s.screenshot("00-startup.png"), CURSOR_CELL)
    s.checks.check(not cursor, "screen", "00-startup.png: the panel, no cursor block at the top left"
                   if not cursor else "something drawn in the first character cell (cursor block?)")


def number_and_episodes(r):
    """The number typed by touch and stored; both alarm episodes through the real units."""
    s = r.s
    type_number(s, s.phone)
    s.screenshot("01-number-applied.png")
    stored = r.stored()
    s.checks.check(stored == s.phone, "touch", f"typed {s.phone} and Apply: stored {stored!r}")
    alarm_episodes(s, lambda n, kind: f"0{1 + n}-{kind}.png")


def stop_and_crash(r):
    """systemctl stop ends the panel cleanly; a state folder made again by hand as root is
    handed to the service's user at the next start; after a SIGSEGV systemd restarts it."""
    s = r.s
    stop_panel(s, "systemctl stop", "systemctl stop alarmpanel;"
               " echo status=$(systemctl show -p ExecMainStatus --value alarmpanel)")
    # A state folder made by hand as root while the panel is stopped (a reset done by hand); its
    # settings get the arming act's short exit delay, read at the next start (it changes nothing
    # until a user exists).
    s.sh(f"cp {CONF} /tmp/conf; printf '[arming]\\nexitDelay={EXIT_DELAY_S}\\n' >>/tmp/conf;"
         f" rm -rf {STATE}/alarmpanel; mkdir {STATE}/alarmpanel; cp /tmp/conf {CONF}")
    s.sh("systemctl start alarmpanel", timeout=60)
    s.gateway.registered()
    st, o = s.sh(f"stat -c '%U %n' {STATE}/alarmpanel {CONF}")
    s.checks.check(st == 0 and "root" not in (o or ""), "root-owned state",
                   "made as root, owned by the service's user after the start: " + (o or "").strip().replace("\n", ", "))
    st, o = s.sh("p=$(systemctl show -p MainPID --value alarmpanel); systemctl kill -s SEGV alarmpanel;"
                 " for i in $(seq 200); do q=$(systemctl show -p MainPID --value alarmpanel);"
                 " [ \"$q\" != 0 ] && [ \"$q\" != \"$p\" ] && break; sleep 0.1; done;"
                 " echo restarts=$(systemctl show -p NRestarts --value alarmpanel) pid=$p/$q", timeout=60)
    restarts = re.search(r"restarts=(\d+)", o or "")
    again = s.gateway.registered()
    s.checks.check(restarts and int(restarts.group(1)) >= 1 and again, "SIGSEGV",
                   f"restarted by systemd ({(o or '').strip()}), registered again: {again}")


def priorities(r):
    """With the SMS daemon stopped, a new number by touch and an alarm: the failure at priority
    warning, the info lines at info, and every SMS to the new number owed."""
    s, phone2 = r.s, r.a.phone2
    s.sh("systemctl stop sms-sim")
    # The centre's line has taken a row of the form: the keys are where the form with a link
    # puts them.
    plain, s.geo = s.geo, r.geo_link
    type_number(s, phone2, erase=len(s.phone))
    s.geo = plain
    stored = r.stored()
    s.checks.check(stored == phone2, "new number by touch", f"stored {stored!r} with the SMS daemon stopped")
    s.gateway.report("presence", "on")
    time.sleep(6)
    w = "\n".join(x for x in r.warnings().splitlines()
                  if x.startswith("alarmpanel.") and not x.startswith("alarmpanel.service"))
    s.checks.check(w != "", "warning priority", "journalctl -p warning -u alarmpanel: " + one_line(w))
    st, o = s.sh("journalctl -b -u alarmpanel -p info -o cat --no-pager | tail -n 3")
    s.checks.check(st == 0 and (o or "").strip() != "", "info priority", one_line(o))
    # Every SMS to the new number is owed: the SMS daemon was stopped while it was set. They are
    # counted by number, not by their place in the simulator's log: the log is not synced before
    # the cut either, so its last lines from before it may be gone after it.
    early = s.sms.records(phone2)
    s.checks.check(not early, "nothing sent before the cut", f"{len(early)} SMS to {phone2}")


def arming(r):
    """The first user added as the service's user while the panel runs, then disarmed and armed
    away by touch with the code: the power cut comes while the panel is armed away. The presence
    sensor's all-clear comes first (its alarm SMS stays owed in the outbox), so that no report
    starts an entry delay once armed."""
    s = r.s
    s.gateway.report("presence", "off")
    if add_user(s, f"{AS_PANEL} --user add", CLI):
        check_window(s, "window with a user", "15-window-with-user.png")
        arming_act(s, CLI)
    broker_outage(r)


def broker_outage(r):
    """The panel restarted with the board's broker (read at the start; without users its line
    would take a row of the form, and with users it changes the window from the layout the taps
    above were measured on); then the broker stopped and an event caused (a second user added):
    what the panel owes the broker at the cut. The door's 125 kHz reader is configured for the
    next start, after the cut, likewise."""
    s = r.s
    # The centre stays down until after the cut, but this run must not count it as lost: its
    # trouble SMS, owed with the SMS daemon stopped, would hold the trouble SMS's place that the
    # report of the unexpected stop takes after the cut. The file is rewritten in place (its
    # owner stays).
    s.sh(f"sed 's/^failAfter=.*/failAfter=600/' {CONF} >/tmp/conf; cat /tmp/conf >{CONF};"
         f" printf '[mqtt]\\nhost=127.0.0.1\\nid={MQTT_ID}\\n' >>{CONF}; systemctl restart alarmpanel", timeout=60)
    s.gateway.registered()
    mqtt_up(r)
    outage = mqtt_outage(r)
    st, o = s.sh(f"echo 1357 | {AS_PANEL} --user add bob", timeout=60)
    if outage is not None and st == 0:
        r.owed_events = history(s, CLI)[outage:]
    s.checks.check(st == 0 and r.owed_events, "event owed to the broker",
                   f"alarmpanel --user add bob with the broker stopped: {len(r.owed_events)} event(s) owed: "
                   + " / ".join(e.get("event", "") for e in r.owed_events) if st == 0 else one_line(o))
    s.sh(f"sed 's/^failAfter=.*/failAfter={CENTRE_FAIL_S}/' {CONF} >/tmp/conf; cat /tmp/conf >{CONF};"
         f" printf '[tags]\\nreader=125k\\ndevice=/dev/ttyS3\\n' >>{CONF}; sync {CONF}")


def link_state(s, field, words, seconds):
    """The panel's line of a link (`field` of its status: "mqtt", "centre") once it starts with
    one of `words`, or the last one after `seconds`."""
    end = time.monotonic() + seconds
    while True:
        line = panel_status(s, CLI).get(field) or ""
        if line.startswith(words) or time.monotonic() > end:
            return line
        time.sleep(0.5)


def mqtt_up(r):
    """The panel publishes to the board's broker (Debian's mosquitto, its own unit): connected,
    `online` and the state word retained for an independent client (mosquitto_sub); the run's
    watcher then opens its session."""
    s = r.s
    line = link_state(s, "mqtt", ("MQTT: connected",), 60)
    st, o = s.sh(f"systemctl is-active mosquitto; mosquitto_sub -h 127.0.0.1 -v -W 15 -C 2"
                 f" -t alarmpanel/{MQTT_ID}/availability -t alarmpanel/{MQTT_ID}/state", timeout=60)
    got = dict(x.split(" ", 1) for x in (o or "").splitlines()[1:] if " " in x)
    s.checks.check((o or "").startswith("active") and got.get(f"alarmpanel/{MQTT_ID}/availability") == "online"
                   and got.get(f"alarmpanel/{MQTT_ID}/state") in ("disarmed", "armed_away", "armed_home"),
                   "MQTT", f"--status: {line!r}; mosquitto.service {one_line(o)}")
    s.sh(f"{WATCH} -W 2 >/dev/null", timeout=30)


def mqtt_outage(r):
    """The broker stopped (its persistence file, with the watcher's session, written and
    synced): the panel says so, and every event from here on is owed to it. The history's length
    then, or None when the broker did not stop."""
    s = r.s
    st, o = s.sh("systemctl stop mosquitto; sync /var/lib/mosquitto/mosquitto.db /var/lib/mosquitto;"
                 " systemctl is-active mosquitto; ls /var/lib/mosquitto", timeout=60)
    line = link_state(s, "mqtt", ("MQTT: not connected",), 30)
    if not s.checks.check("mosquitto.db" in (o or "") and line.startswith("MQTT: not connected"),
                          "broker stopped", f"{one_line(o)}; --status: {line!r}"):
        return None
    return len(history(s, CLI))


def mqtt_after_cut(r):
    """After the boot, each event owed at the cut reaches the watcher exactly once; no event
    comes twice (by its history id)."""
    s = r.s
    line = link_state(s, "mqtt", ("MQTT: connected",), 90)
    st, o = s.sh(f"{WATCH} -W 15", timeout=60)
    events = [v for v in json_objects(o) if "id" in v]
    counts = [sum(1 for e in events if e.get("time") == w.get("time") and e.get("event") == w.get("event"))
              for w in r.owed_events]
    ids = [e["id"] for e in events]
    twice = sorted({i for i in ids if ids.count(i) > 1})
    s.checks.check(r.owed_events and all(c == 1 for c in counts) and not twice, "MQTT after the cut",
                   f"--status: {line!r}; {len(r.owed_events)} events owed at the cut, each received"
                   f" {'/'.join(str(c) for c in counts)} time(s); {len(events)} events at the watcher,"
                   f" ids {ids[0] if ids else '-'}..{ids[-1] if ids else '-'}, twice: {twice or 'none'};"
                   f" owed: {' / '.join(w.get('event', '') for w in r.owed_events)[:200]}")


def centre_lines(s, until, seconds):
    """centre-sim's lines since its unit started (CENTRE_LOG), once one holds each of `until`,
    or the last ones after `seconds`."""
    end = time.monotonic() + seconds
    while True:
        st, o = s.sh(CENTRE_LOG)
        lines = (o or "").splitlines()
        if any(all(u in x for u in until) for x in lines) or time.monotonic() > end:
            return lines
        time.sleep(0.5)


def sms_wait(s, phone, text, seconds, since=0):
    """The SMS to `phone` after its first `since` whose text starts with `text`, once there is
    one, or none after `seconds`."""
    end = time.monotonic() + seconds
    while True:
        got = [x for x in s.sms.records(phone)[since:] if x.get("text", "").startswith(text)]
        if got or time.monotonic() > end:
            return got
        time.sleep(0.5)


def centre_up(r):
    """centre-sim's unit enabled and started, and the panel restarted with the centre in its
    settings (without users its line takes a row of the form: the taps after this one are
    measured on the form with a link); a gas alarm then reaches the centre, ACKed, and the panel
    says so. The episode's restore goes too."""
    s = r.s
    st, o = s.sh("systemctl enable --now centre-sim.service >/dev/null 2>&1;"
                 " echo $(systemctl is-enabled centre-sim) $(systemctl is-active centre-sim)", timeout=60)
    s.sh(f"printf '{CENTRE_CONF}' >>{CONF}; systemctl restart alarmpanel", timeout=60)
    s.gateway.registered()
    s.gateway.report("gas", "on")
    lines = centre_lines(s, (GAS_ALARM, "-> ACK"), 30)
    line = link_state(s, "centre", ("Centre: connected, last ACK",), 30)
    acked = [x for x in lines if GAS_ALARM in x and x.endswith("-> ACK")]
    s.checks.check((o or "").split() == ["enabled", "active"] and len(acked) == 1
                   and line.startswith("Centre: connected, last ACK"), "centre",
                   f"centre-sim.service {one_line(o)}; --status: {line!r}; the gas alarm at centre-sim:"
                   f" {' / '.join(acked) or 'none'}")
    s.gateway.report("gas", "off")
    centre_lines(s, (GAS_RESTORE, "-> ACK"), 30)


def centre_outage(r):
    """centre-sim stopped (and disabled: it stays down across the power cut's boot), then a gas
    alarm: its SMS goes all the same, the panel counts the centre as not reachable after
    failAfter and says so by SMS and in its status. The alarm and its restore stay owed to the
    centre until after the cut."""
    s = r.s
    sent = len(s.sms.records(s.phone))
    st, o = s.sh("systemctl stop centre-sim; systemctl disable centre-sim 2>/dev/null;"
                 " sync /etc/systemd/system/multi-user.target.wants;"
                 " echo $(systemctl is-enabled centre-sim) $(systemctl is-active centre-sim)", timeout=60)
    s.gateway.report("gas", "on")
    gas = sms_wait(s, s.phone, SENSORS["gas"].text, 30, since=sent)
    s.checks.check(len(gas) == 1 and (o or "").split() == ["disabled", "inactive"], "alarm SMS beside the centre",
                   f"centre-sim.service {one_line(o)}; {len(gas)} gas alarm SMS to {s.phone}: {texts(gas)}")
    line = link_state(s, "centre", ("Centre: not reachable since",), CENTRE_FAIL_S + 30)
    down = sms_wait(s, s.phone, CENTRE_DOWN, 30, since=sent)
    s.checks.check(line.startswith("Centre: not reachable since") and len(down) == 1, "centre not reachable",
                   f"--status: {line!r}; {len(down)} trouble SMS to {s.phone}: {texts(down)}")
    s.gateway.report("gas", "off")


def centre_after_cut(r):
    """centre-sim stayed down across the boot, and this run counts the centre as not reachable
    too; once centre-sim starts, the gas alarm owed at the cut reaches it exactly once, ACKed
    (a second send would be a duplicate), after it the path's failure and, last, its restore;
    the panel says connected again and sends the restore's SMS."""
    s, phone2 = r.s, r.a.phone2
    st, o = s.sh("echo $(systemctl is-enabled centre-sim) $(systemctl is-active centre-sim)")
    line = link_state(s, "centre", ("Centre: not reachable since",), CENTRE_FAIL_S + 60)
    s.checks.check(line.startswith("Centre: not reachable since"), "centre down after the cut",
                   f"centre-sim.service {one_line(o)}; --status: {line!r}")
    s.sh("systemctl enable --now centre-sim.service", timeout=60)
    lines = centre_lines(s, (" path-restored ", "-> ACK"), 90)
    gas = [x for x in lines if GAS_ALARM in x]
    taken = [x for x in gas if x.endswith("-> ACK")]
    failed = [n for n, x in enumerate(lines) if " path-failed " in x and x.endswith("-> ACK")]
    restored = [n for n, x in enumerate(lines) if " path-restored " in x and x.endswith("-> ACK")]
    first = lines.index(gas[0]) if gas else None
    s.checks.check(len(taken) == 1 and all(x in taken or x.endswith("(duplicate)") for x in gas)
                   and failed and failed[0] > first and restored and restored[-1] > failed[-1], "owed to the centre",
                   f"{len(lines)} events at centre-sim since its start: the gas alarm {len(taken)} time(s) taken,"
                   f" {len(gas) - len(taken)} duplicate(s): {' / '.join(gas) or 'none'}; path-failed at"
                   f" {failed or '-'}, path-restored at {restored or '-'}:"
                   f" {' / '.join(x.split('] ')[-1].split(' _')[0] for x in lines)[:300]}")
    line = link_state(s, "centre", ("Centre: connected, last ACK",), 30)
    back = sms_wait(s, phone2, CENTRE_BACK, 60)
    s.checks.check(line.startswith("Centre: connected, last ACK") and len(back) == 1, "centre after the cut",
                   f"--status: {line!r}; {len(back)} SMS to {phone2}: {texts(back)}")
    down = [x for x in s.sms.records(phone2) if x.get("text", "").startswith(CENTRE_DOWN)]
    s.checks.note(f"trouble SMS of the centre to {phone2} after the cut: {texts(down) or 'none'}")


def power_cut(r):
    """QMP quit with the alarm SMS owed and the panel armed away, then the same disk again: the
    file system recovers, the number and the arming state are kept, the owed SMS goes out once
    and the unexpected stop is reported once."""
    s, phone2 = r.s, r.a.phone2
    s.guest.cut()
    s.checks.ok("power cut", "QMP quit with an SMS owed, nothing synced")
    if not r.boot(2):
        return False
    st, o = s.sh(r"dmesg | grep -i -e 'recovery' -e 'orphan' | sed 's/^\[[^]]*\] *//'")
    s.checks.check("recovery complete" in (o or ""), "file system", (o or "").strip().replace("\n", " / ")[:300])
    if s.gateway.registered():
        r.protected_time()
    stored = r.stored()
    s.checks.check(stored == phone2, "number after the cut", f"stored {stored!r}")
    v = panel_status(s, CLI)
    s.checks.check(v.get("state") == "armed_away", "armed away after the cut",
                   f"--status --json: {said(v)} (05-after-power-cut.png)")
    s.screenshot("05-after-power-cut.png")
    # Owed: the presence alarm raised before the cut, and the report of the unexpected stop.
    # Both once; a few seconds more show that nothing goes twice.
    s.sms.wait(2, 60, phone=phone2)
    time.sleep(5)
    new = s.sms.records(phone2)
    owed = [x for x in new if SENSORS["presence"].text in x.get("text", "")]
    report = [x for x in new if "after an unexpected stop" in x.get("text", "")]
    s.checks.check(len(owed) == 1, "owed SMS", f"{len(owed)} alarm SMS to {phone2} after the cut: {texts(owed)}")
    s.checks.check(len(report) == 1, "unexpected-stop report", f"{len(report)} to {phone2}: {texts(report)}")
    others = [x for x in new if x not in owed and x not in report]
    if others:
        s.checks.note(f"other SMS to {phone2} after the cut: {texts(others)}")
    return True


def watchdog(r):
    """SIGSTOP: the stopped panel sends no keep-alive, systemd ends it when its watchdog runs out
    and starts it again; the new panel registers and reports the unexpected stop by SMS."""
    s, phone2 = r.s, r.a.phone2
    sent = len(s.sms.records(phone2))
    st, o = s.sh("p=$(systemctl show -p MainPID --value alarmpanel); n=$(systemctl show -p NRestarts --value alarmpanel);"
                 " w=$(journalctl -b -u alarmpanel -o cat --no-pager | grep -c 'Watchdog timeout');"
                 " systemctl kill -s SIGSTOP alarmpanel; end=$(($(date +%s) + 120));"
                 " while [ $(date +%s) -lt $end ]; do q=$(systemctl show -p MainPID --value alarmpanel);"
                 " [ \"$q\" != 0 ] && [ \"$q\" != \"$p\" ] && break; sleep 0.5; done;"
                 " echo pid=$p/$q restarts=$n/$(systemctl show -p NRestarts --value alarmpanel)"
                 " timeouts=$(($(journalctl -b -u alarmpanel -o cat --no-pager | grep -c 'Watchdog timeout') - w))",
                 timeout=180)
    v = report_values(o or "")
    pids = (v.get("pid") or "/").split("/")
    restarts = (v.get("restarts") or "/").split("/")
    restarted = (len(pids) == 2 and pids[1] not in ("", "0", pids[0]) and len(restarts) == 2
                 and restarts[0].isdigit() and restarts[1].isdigit() and int(restarts[1]) > int(restarts[0]))
    again = s.gateway.registered()
    s.checks.check(restarted and v.get("timeouts") == "1" and again, "watchdog",
                   f"SIGSTOP: {one_line(o)}, registered again: {again}")
    new = s.sms.wait(sent + 1, 60, phone=phone2)[sent:]
    report = [x for x in new if "after an unexpected stop" in x.get("text", "")]
    s.checks.check(len(report) == 1, "watchdog restart reported", f"{len(report)} to {phone2}: {texts(report)}")


def systemd_view(r):
    s = r.s
    for unit in ("alarmpanel", "gateway-sim", "sms-sim", "centre-sim"):
        st, o = s.sh(f"systemd-analyze security {unit}.service --no-pager | tail -n 1", timeout=60)
        s.checks.note(f"systemd-analyze security: {(o or '').strip()}")
    st, o = s.sh("systemd-analyze critical-chain alarmpanel.service --no-pager | tail -n +4 | sed 's/^ *//'", timeout=60)
    s.checks.note("critical chain: " + " <- ".join(x.strip() for x in (o or "").strip().splitlines()))


def start_under_unit(s, program):
    """Starts `program` by a copy of the panel's unit whose command line is wrapped in
    first-frame: (first-frame's report, RSS in MiB 2 s after the first frame), or None with the
    shell's output. The copy is of Type=simple without a watchdog: its main process is
    first-frame, and the empty program tells systemd nothing."""
    st, o = s.sh("sed -e 's|^ExecStart=.*|ExecStart=/usr/local/bin/first-frame /dev/fb0 /run/alarmpanel/ff "
                 f"{program}|' -e 's|^Restart=.*|Restart=no|' -e 's|^Type=.*|Type=simple|'"
                 " -e '/^WatchdogSec=/d' -e '/^NotifyAccess=/d' /lib/systemd/system/alarmpanel.service"
                 " >/run/systemd/system/board-measure.service; systemctl daemon-reload;"
                 " systemctl start board-measure;"
                 " for i in $(seq 600); do grep -q first_frame /run/alarmpanel/ff 2>/dev/null && break; sleep 0.05; done;"
                 " cat /run/alarmpanel/ff; sleep 2;"
                 " grep VmRSS /proc/$(sed -n 's/^pid=//p' /run/alarmpanel/ff)/status", timeout=60)
    return first_frame_values(o), o


def measure_under_unit(s, name, program):
    """(start-up to first frame: median of 3, RSS, idle CPU, wake-ups/s) of `program` under the
    unit; None when a start showed no first frame."""
    starts = []
    for run in range(3):
        got, o = start_under_unit(s, program)
        if not got:
            s.checks.fail(f"{name} under the unit", (o or "").strip()[-300:])
            return None
        starts.append(float(got[0]["first_frame_ms"]))
        rss, pid = got[1], got[0]["pid"]
        if run < 2:
            s.sh("systemctl stop board-measure", timeout=60)
    if name == "panel":
        # An idle panel is a guarded house: registered, both sensors all-clear (until then the
        # presence picture keeps its start-up blink).
        ok = s.gateway.registered(30)
        s.gateway.all_clear()
        s.checks.note(f"panel under the unit: {'registered' if ok else 'NOT registered'}, both sensors all-clear")
    # Idle from 11 s after the first frame: the number field's cursor blinks until 10 s after
    # the last input.
    s.sh("sleep 9", timeout=60)
    idle, wakeups = cpu_share(s, pid, f"{name} under the unit, idle") or (None, None)
    s.checks.note(f"{name} under the unit: first frame {first_frames(starts)} ms, RSS {rss:.1f} MiB")
    return median(starts), rss, idle, wakeups


def under_unit(r):
    """Start-up to the first frame, memory and idle CPU of the panel and of the empty Qt program,
    each run by a copy of the panel's installed unit (same user, sandbox, console and screen)."""
    s = r.s
    st, _ = s.sh("mkdir -p /mnt/debs; mountpoint -q /mnt/debs || mount -o ro LABEL=debs /mnt/debs;"
                 " install -m 755 /mnt/debs/board/first-frame /mnt/debs/board/empty-widget /usr/local/bin/")
    if st != 0:
        s.checks.note("panel under the unit: no first-frame / empty-widget helpers on the disk")
        return
    s.sh("systemctl stop alarmpanel", timeout=60)
    results = {}
    for name, program in (("panel", "/usr/bin/alarmpanel -platform linuxfb"),
                          ("empty", "/usr/local/bin/empty-widget -platform linuxfb")):
        results[name] = measure_under_unit(s, name, program)
        s.sh("systemctl stop board-measure; rm /run/systemd/system/board-measure.service; systemctl daemon-reload",
             timeout=60)
    p, e = results["panel"], results["empty"]
    if p and e:
        s.checks.figure("start-up to first frame (unit)", p[0], "ms", "empty program", e[0])
        s.checks.figure("RSS after start (unit)", p[1], "MiB", "empty program", e[1])
        s.checks.figure("CPU, 10 s idle (unit)", p[2], "%", "empty program", e[2])
        s.checks.figure("wake-ups per second, idle (unit)", p[3], "/s", "empty program", e[3])
    s.sh("systemctl start alarmpanel", timeout=60)


def console_control(r):
    """The control: the same unit without its console shows the console's cursor."""
    s = r.s
    st, o = s.sh("mkdir -p /run/systemd/system/alarmpanel.service.d; printf '[Service]\\nStandardInput=null\\nTTYPath=\\n'"
                 " >/run/systemd/system/alarmpanel.service.d/no-tty.conf; systemctl daemon-reload;"
                 " systemctl restart alarmpanel; sleep 8;"
                 " journalctl -u alarmpanel -p warning -o cat --since=-10s | grep -m1 tty", timeout=60)
    drawn = picture_shown(s.screenshot("06-without-console.png"), CURSOR_CELL)
    s.checks.note(f"control, the unit without its console: cursor cell drawn: {drawn};"
                  f" journal: {(o or '').strip()} (06-without-console.png)")
    s.sh("rm -r /run/systemd/system/alarmpanel.service.d; systemctl daemon-reload; systemctl restart alarmpanel",
         timeout=60)
    s.gateway.registered()


def upgrade_and_purge(r):
    """dpkg -i of the packages rebuilt as the next revision restarts the panel, which keeps its
    number; dpkg --purge removes its state and its unit, and the simulators' with theirs (the
    SMS sms-sim took among them)."""
    s = r.s
    st, o = s.sh("p=$(systemctl show -p MainPID --value alarmpanel); mount -o ro LABEL=debs /mnt/debs 2>/dev/null;"
                 " dpkg -i /mnt/debs/upgrade/*.deb >/tmp/up.log 2>&1; echo rc=$?;"
                 " for i in $(seq 100); do q=$(systemctl show -p MainPID --value alarmpanel);"
                 " [ \"$q\" != 0 ] && [ \"$q\" != \"$p\" ] && break; sleep 0.1; done;"
                 " echo pid=$p/$q version=$(dpkg-query -W -f='${Version}' alarmpanel)", timeout=180)
    pids = re.search(r"pid=(\d+)/(\d+)", o or "")
    upgraded = ("rc=0" in (o or "") and pids is not None and pids.group(1) != pids.group(2)
                and pids.group(2) != "0" and f"version={r.upgrade}" in (o or ""))
    again = s.gateway.registered()
    stored = r.stored()
    s.checks.check(upgraded and again and stored == r.a.phone2, "upgrade",
                   f"dpkg -i of {r.upgrade}: {(o or '').strip()}, registered again: {again}, number {stored!r}")
    st, o = s.sh(f"dpkg --purge alarmpanel >/tmp/purge.log 2>&1; echo rc=$?; ls -d {STATE} /var/lib/alarmpanel"
                 " /lib/systemd/system/alarmpanel.service 2>&1 | grep -c 'No such'; systemctl cat alarmpanel 2>&1 | head -n1",
                 timeout=120)
    gone = (o or "").split()
    s.checks.check("rc=0" in (o or "") and "3" in gone, "purge", (o or "").strip().replace("\n", " / "))
    state = (f"{SMS_LOG} /var/lib/private/sms-sim /var/lib/sms-sim /run/gateway-sim"
             " /lib/systemd/system/gateway-sim.service /lib/systemd/system/sms-sim.service"
             " /lib/systemd/system/centre-sim.service")
    st, o = s.sh(f"before=$(ls -d {state} 2>/dev/null | wc -l);"
                 " dpkg --purge wireless-alarm-simulators >/tmp/purge-sims.log 2>&1; echo rc=$?;"
                 f" echo before=$before after=$(ls -d {state} 2>/dev/null | wc -l)"
                 " active=$(systemctl is-active gateway-sim sms-sim centre-sim | grep -cx active)", timeout=120)
    v = report_values(o or "")
    s.checks.check("rc=0" in (o or "") and v.get("before") == "7" and v.get("after") == "0"
                   and v.get("active") == "0", "purge simulators",
                   f"dpkg --purge wireless-alarm-simulators: {one_line(o)} (of the SMS log, the state and"
                   " runtime folders and the units)")


def boot_figures(r):
    """Power-on to protected beside power-on to multi-user.target without the panel."""
    p, m = median(r.protected), median(r.multi_user)
    r.s.checks.note(f"power-on to protected: {' '.join(f'{x:.1f}' for x in r.protected)} s;"
                    f" multi-user.target without the panel: {' '.join(f'{x:.1f}' for x in r.multi_user)} s")
    boots = len(r.protected)
    label = f"power-on to protected (median of {boots})" if boots > 1 else "power-on to protected (1 boot)"
    r.s.checks.figure(label, p, "s", "multi-user", m)


def scenario(r):
    a, s = r.a, r.s
    make_disks(r)
    r.readers = start_readers(s, a.reader_sim) if a.reader_sim else None
    if not first_boot(r):
        return s.report()
    install_packages(r)
    if r.readers:
        check_readers(s, *r.readers)
    # Where the form puts the keys on this screen (before the panel owns it).
    if not check_geometry(s, "env QT_QPA_PLATFORM=linuxfb XDG_RUNTIME_DIR=/run/geo alarmpanel-geometry --screen"
                          " -platform linuxfb 2>/dev/null", 90):
        return s.report()
    if not check_geometry_users(s, "env QT_QPA_PLATFORM=linuxfb XDG_RUNTIME_DIR=/run/geo alarmpanel-geometry"
                                " --with-users --screen -platform linuxfb 2>/dev/null", 90):
        return s.report()
    if not check_geometry_link(r):
        return s.report()
    enable_panel(r)
    number_and_episodes(r)
    stop_and_crash(r)
    # The monitoring centre, with the SMS daemon still running: its alarm ACKed, then the centre
    # stopped; what it is owed waits until after the cut.
    centre_up(r)
    centre_outage(r)
    priorities(r)
    arming(r)
    if not power_cut(r):
        return s.report()
    check_window(s, "window after the cut", "05-window-after-cut.png")
    mqtt_after_cut(r)
    centre_after_cut(r)
    # SMS commands and the tag at the door, on the panel that started with its user.
    sms_act(s, CLI, a.phone2)
    tag_act(s, f"{AS_PANEL} --user", CLI, "07-tag-disarmed.png")
    watchdog(r)
    systemd_view(r)
    under_unit(r)
    # More boots with the panel for the figures (--boots), then the control, upgrade and purge.
    for n in range(3, 2 + a.boots):
        if not r.reboot(n):
            return s.report()
        if s.gateway.registered():
            r.protected_time()
    console_control(r)
    upgrade_and_purge(r)
    # multi-user.target of the same image without the panel
    for n in range(2 + a.boots, 2 + 2 * a.boots - 1):
        if not r.reboot(n):
            return s.report()
        state, t = r.multi_user_time()
        if t:
            r.multi_user.append(t)
    s.sh("systemctl poweroff", timeout=5)
    s.guest.wait()
    boot_figures(r)
    return s.report()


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
    fresh_out(a.out, (".png", ".log", ".txt"))
    r = Run(a)
    return run_guarded(r.s, a.timeout, lambda: scenario(r))


if __name__ == "__main__":
    sys.exit(main())
