#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Boots the emulated board and plays the scenario on it (called by scripts/board.sh).

    run_board.py --work DIR --out DIR --reader-sim PATH [--arch armhf] [--vnc N] [--phone NUMBER]
                 [--timeout S] [--panel-args ARGS] [--starts N] [--icount SHIFT] [--figures-only]

The host side: QEMU (`virt`, virtio-gpu 800x480, virtio-tablet, two PCI 16550 UARTs bridged to
the pseudo-terminals of two reader-sim processes, QMP on a unix socket, no network), the
serial console as the command channel into the guest shell, QMP for screenshots and touches.
Every step prints one line; the figures and a summary follow. Exit status 0 only when every
check passed. A watchdog ends QEMU and the simulators after --timeout seconds. The steps both
boards share are in story.py; here is how this board boots and runs the panel.

Start-up figures: the panel and the empty Qt program start in turn, --starts times each (default
5), and the figures are the medians; each pair's ratio is shown too, so its spread is seen.
--icount SHIFT runs the guest in QEMU's instruction-counting mode (`-icount shift=SHIFT,sleep=off`;
"auto" for shift=auto): guest time then follows the instructions the guest executed, not the
host's load, and the figures hold from run to run. Wall-clock waits of the scenario do not hold
in that mode, so it goes with --figures-only: boot, the start-up and idle figures, power off.
"""
import argparse
import os
import re
import subprocess
import sys
import time

from board_io import MACHINES, Console, Qmp, qemu_command, remove_sockets
from story import (CODE, EXIT_DELAY_S, USER, Pace, Story, add_user, alarm_episodes, arming_act,
                   check_geometry, check_geometry_users, check_readers, check_window, cpu_share,
                   first_frame_values, first_frames, fresh_out, median, run_guarded, sms_act, start_readers,
                   stays_blank, stop_panel, tag_act, type_number)

PACE = Pace(sms_wait=10, sms_settle=1.5, blank_wait=6.0, applied=0.5)
# The panel's text cursor blinks until this long after the last input (or the start).
CURSOR_BLINK_S = 10.0
# The reference program of the figures: an empty Qt window on the framebuffer.
EMPTY = "/opt/board/bin/empty-widget -platform linuxfb"
# The state and settings of the panel started with a user for the start-up figures, apart from
# the scenario's panel (which has none until its arming act).
USERS_STATE = "/var/lib/alarmpanel-users"


class Board:
    """The busybox board: QEMU booting the initramfs, its serial console as the guest's shell."""

    def __init__(self, a, s, card, uhf, door):
        qmp_path = os.path.join(s.work, "qmp.sock")
        con_path = os.path.join(s.work, "console.sock")
        remove_sockets(qmp_path, con_path)
        cmd = qemu_command(a.arch, a.memory, qmp_path, a.vnc) + [
            "-kernel", os.path.join(s.work, "vmlinuz"), "-initrd", os.path.join(s.work, "initrd.cpio"),
            "-append", "console=ttyAMA0 rdinit=/init quiet loglevel=1 vt.global_cursor_default=0",
            "-chardev", f"serial,id=card,path={card}", "-device", "pci-serial,chardev=card",
            "-chardev", f"serial,id=uhf,path={uhf}", "-device", "pci-serial,chardev=uhf",
            "-chardev", f"serial,id=door,path={door}", "-device", "pci-serial,chardev=door",
            "-chardev", f"socket,id=con,path={con_path},server=on,wait=off", "-serial", "chardev:con",
        ]
        if a.icount:
            cmd += ["-icount", f"shift={a.icount},sleep=off"]
            s.checks.note(f"guest time counts instructions: -icount shift={a.icount},sleep=off")
        deadline = time.monotonic() + 30
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=open(os.path.join(s.out, "qemu.log"), "w"),
                                     stderr=subprocess.STDOUT)
        s.procs.append(self.proc)
        self.con = Console(con_path, os.path.join(s.out, "console.log"), deadline)
        self.qmp = Qmp(qmp_path, deadline)

    def sh(self, command, timeout=30):
        return self.con.run(command, timeout)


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


# --- the steps -------------------------------------------------------------------------------------

def boot(a, s, readers):
    """QEMU up and the guest's shell answering; False (and a failed check) otherwise."""
    s.guest = Board(a, s, *readers)
    text, m = s.guest.con.read_until(rb"board: ready ([0-9.]+) (\S+)\n", 90)
    if m is None:
        s.checks.fail("boot", "no shell on the console within 90 s (see console.log)")
        return False
    s.checks.ok("boot", f"kernel {m.group(2).decode()}, shell at guest uptime {float(m.group(1)):.1f} s")
    return True


def check_devices(s):
    st, o = s.sh("cat /sys/class/graphics/fb0/virtual_size; ls /dev/fb0 /dev/ttyS0 /dev/ttyS1 /dev/ttyS2;"
                 " for e in /dev/input/event*; do udevadm info -q property $e | grep -q ID_INPUT_MOUSE=1"
                 " && echo touch=$e; done")
    touch = re.search(r"touch=(\S+)", o or "")
    s.checks.check(st == 0 and "800,480" in o and touch is not None, "devices",
                   f"/dev/fb0 800x480, UARTs /dev/ttyS0 /dev/ttyS1 /dev/ttyS2, touch screen {touch.group(1) if touch else '?'}"
                   if st == 0 else (o or "").strip())


def installed_unit(a, s):
    """(the environment as an `env` command, the panel's command line) of the installed unit,
    with --panel-args added; None when the unit has no ExecStart."""
    st, unit = s.sh("cat /lib/systemd/system/alarmpanel.service || cat /usr/lib/systemd/system/alarmpanel.service")
    exec_start, unit_env = parse_unit(unit or "")
    if not s.checks.check(st == 0 and exec_start, "unit", "ExecStart=" + " ".join(exec_start or ["?"])):
        return None
    s.sh("mkdir -p -m 700 /run/alarmpanel; mkdir -p /var/cache/alarmpanel")
    panel_command = " ".join(exec_start + a.panel_args.split())
    if a.panel_args:
        s.checks.note(f"panel command line: {panel_command}")
    return " ".join(["env"] + unit_env), panel_command


def start_simulators(s):
    """sms-sim and gateway-sim (from the packages) on 127.0.0.1; their commands come through the
    FIFOs /tmp/gw.in and /tmp/sms.in, each held open by a sleeping writer."""
    st, o = s.sh("mkfifo /tmp/gw.in /tmp/sms.in; (sleep 100000 >/tmp/gw.in &); (sleep 100000 >/tmp/sms.in &);"
                 " sms-sim --host 127.0.0.1 --log /tmp/sms.jsonl </tmp/sms.in >/tmp/sms-sim.log 2>&1 &"
                 " gateway-sim --host 127.0.0.1 --network /opt/board/sample.net </tmp/gw.in >/tmp/gateway-sim.log 2>&1 &"
                 " for i in $(seq 100); do grep -q listening /tmp/sms-sim.log && grep -q listening /tmp/gateway-sim.log"
                 " && break; sleep 0.1; done; head -n1 /tmp/sms-sim.log; grep -m1 listening /tmp/gateway-sim.log")
    s.checks.check(st == 0 and o.count("listening") == 2, "simulators", " / ".join(o.strip().splitlines()))


def first_frame_shell(name, command):
    """Shell commands that start `command` under first-frame in the background (its pid in $w,
    echoed as wrapper=) and print first-frame's report once the first frame is shown (or after
    30 s) and the program's resident memory then (its pid in $p)."""
    return (f"cd /tmp; rm -f /tmp/{name}.ff; first-frame /dev/fb0 /tmp/{name}.ff {command}"
            f" </dev/null >/tmp/{name}.log 2>&1 & w=$!; echo wrapper=$w;"
            f" for i in $(seq 600); do grep -q first_frame /tmp/{name}.ff 2>/dev/null && break; sleep 0.05; done;"
            f" cat /tmp/{name}.ff; p=$(sed -n 's/^pid=//p' /tmp/{name}.ff); grep VmRSS /proc/$p/status")


def end_program(s, values, signal="TERM"):
    s.sh(f"kill -{signal} {values['pid']}; wait {values['wrapper']}", timeout=20)


def measure_program(s, title, command, name):
    """Starts `command` and leaves it running: check "<title> shown" with its start-up to first
    frame, RSS and guest uptime then; its first-frame report (pid, wrapper, uptime), or None."""
    st, o = s.sh(first_frame_shell(name, command), timeout=60)
    got = first_frame_values(o) if st == 0 else None
    if not got:
        s.checks.fail(f"{title} shown", (o or "").strip()[-300:])
        return None
    v, rss = got
    s.checks.ok(f"{title} shown", f"first frame {float(v['first_frame_ms']):.0f} ms after start,"
                f" RSS {rss:.1f} MiB, first shown at guest uptime {float(v['uptime']):.1f} s")
    return v


def start_once(s, name, command):
    """(start-up to first frame in ms, RSS in MiB then) of one start of `command`, killed after."""
    st, o = s.sh(f"{first_frame_shell(name, command)}; kill -KILL $p; wait $w", timeout=60)
    got = first_frame_values(o)
    return (float(got[0]["first_frame_ms"]), got[1]) if got else None


def start_figures(s, programs, runs, ratios):
    """Starts each (name, command) of `programs` in turn, `runs` rounds, each start killed once
    shown: medians of start-up to first frame and RSS per program, and each round's ratio of
    each (name, reference) of `ratios`, so that the host's noise shows as their spread."""
    got = {name: {"start": [], "rss": []} for name, _ in programs}
    for _ in range(runs):
        for name, command in programs:
            one = start_once(s, name, command)
            if not one:
                s.checks.fail(f"{name} shown", "no first frame")
                return None
            got[name]["start"].append(one[0])
            got[name]["rss"].append(one[1])
    result = {}
    for name, values in got.items():
        result[name] = {"start_ms": median(values["start"]), "rss_mib": median(values["rss"])}
        s.checks.ok(f"{name} shown", f"first frame {first_frames(values['start'])} ms after start,"
                    f" RSS {result[name]['rss_mib']:.1f} MiB (medians of {runs})")
    for first, other in ratios:
        per_round = sorted(x / y for x, y in zip(got[first]["start"], got[other]["start"]) if y)
        if per_round:
            s.checks.note(f"start-up ratio {first}/{other} per round: "
                          f"{' '.join(f'{r:.2f}' for r in per_round)} (median {median(per_round):.2f})")
    return result


def users_database(s, env, panel_command):
    """The database of the panel started with a user for the start-up figures: one user added
    with `--user add`, as on a panel in use; False when it could not be made."""
    st, o = s.sh(f"echo {CODE} | {env} {panel_command.split()[0]} --user add {USER} >/dev/null")
    return s.checks.check(st == 0, "users' database", f"{USERS_STATE}: user {USER} added for the start-up"
                          " figures with a user" if st == 0 else (o or "").strip()[-300:])


def code_check_figure(s, env, panel_command):
    """How long one code check takes at the default cost (codes/kdfIterations unset): three
    `--user add` (one hash of the code each) timed beside three `--user list` (the same start
    without a hash), in a scratch state folder; the figure is the difference of the medians."""
    cli = f"{env} XDG_STATE_HOME=/tmp/kdf XDG_CONFIG_HOME=/tmp/kdf XDG_RUNTIME_DIR=/tmp/kdf {panel_command.split()[0]}"
    up = "$(cut -d' ' -f1 /proc/uptime)"
    st, o = s.sh(f"mkdir -p -m 700 /tmp/kdf; for i in 1 2 3; do a={up}; {cli} --user list >/dev/null;"
                 f" b={up}; echo {CODE} | {cli} --user add kdf$i >/dev/null; echo t=$a,$b,{up}; done", timeout=120)
    times = [tuple(float(x) for x in m) for m in re.findall(r"t=([0-9.]+),([0-9.]+),([0-9.]+)", o or "")]
    if not s.checks.check(st == 0 and len(times) == 3, "code check", "3 users added in /tmp/kdf"
                          if st == 0 else (o or "").strip()[-300:]):
        return
    listed = median([(b - a) * 1000 for a, b, _ in times])
    added = median([(c - b) * 1000 for _, b, c in times])
    s.checks.note(f"--user list {listed:.0f} ms, --user add {added:.0f} ms (medians of 3; guest uptime in 10 ms"
                  " steps): the difference is one PBKDF2 of the code at the default cost")
    s.checks.figure("code check (default KDF cost)", added - listed, "ms")


def startup_figures(a, s, env, panel_command):
    """The start-up figures: the panel, the panel with a user and the empty Qt program started
    in turn (with --figures-only also the empty program with a line edit, and with the panel's
    libraries linked too); False when one showed no first frame."""
    empty_command = f"{env} {EMPTY}"
    users_env = f"{env} XDG_STATE_HOME={USERS_STATE} XDG_CONFIG_HOME={USERS_STATE}"
    if not users_database(s, users_env, panel_command):
        return False
    programs = [("panel", f"{env} {panel_command}"), ("users", f"{users_env} {panel_command}"),
                ("empty", empty_command)]
    if a.figures_only:
        # The empty program draws no text; with one line edit it loads the font database as
        # every window with text does, the panel's biggest start-up cost beyond it.
        programs.append(("edit", f"{empty_command} --line-edit"))
        # ... and with the panel's libraries linked as well: what is left is the panel's own work.
        programs.append(("libs", f"{env} /opt/board/bin/empty-linked -platform linuxfb --line-edit"))
    ratios = [("panel", "empty"), ("users", "empty")] + [("panel", name) for name, _ in programs[3:]]
    starts = start_figures(s, programs, a.starts, ratios)
    if not starts:
        return False
    title = f"panel start-up to first frame, median of {a.starts}"
    s.checks.figure(title, starts["panel"]["start_ms"], "ms", "empty widget", starts["empty"]["start_ms"])
    s.checks.figure("the same, the panel with a user", starts["users"]["start_ms"], "ms", "empty widget",
                    starts["empty"]["start_ms"])
    s.checks.figure("panel RSS at first frame", starts["panel"]["rss_mib"], "MiB",
                    "empty widget", starts["empty"]["rss_mib"])
    for name, reference in (("edit", "+ line edit"), ("libs", "+ edit + panel's libs")):
        if name in starts:
            s.checks.figure(title, starts["panel"]["start_ms"], "ms", reference, starts[name]["start_ms"])
    return True


def wait_idle(s, program):
    """Waits, in guest time, until the program has been without input for longer than the text
    cursor blinks (measured from its first frame)."""
    st, o = s.sh("cut -d' ' -f1 /proc/uptime")
    try:
        left = float(program["uptime"]) + CURSOR_BLINK_S + 1.0 - float((o or "").split()[0])
    except (ValueError, IndexError):
        left = CURSOR_BLINK_S + 1.0
    if left > 0:
        s.checks.note(f"idle from {CURSOR_BLINK_S + 1:.0f} s after the first frame (the cursor's blink"
                      f" time-out): waiting {left:.1f} s")
        s.sh(f"sleep {left:.1f}", timeout=left + 30)


def idle_of(s, title, command, name, cpu_title):
    """(started, (CPU share, wake-ups/s) or None) of `command` left alone for 10 s, started for
    it and stopped after."""
    program = measure_program(s, title, command, name)
    if not program:
        return False, None
    share = cpu_share(s, program["pid"], cpu_title)
    end_program(s, program)
    return True, share


def add_idle_figures(s, idle, ref_idle):
    """The panel's idle CPU and wake-up figures beside the empty program's."""
    s.checks.figure("panel CPU, 10 s idle", idle[0] if idle else None, "%", "empty widget",
                    ref_idle[0] if ref_idle else None)
    s.checks.figure("panel wake-ups/s, 10 s idle", idle[1] if idle else None, "/s", "empty widget",
                    ref_idle[1] if ref_idle else None)


def figures_only(s, env, panel_command):
    """--figures-only after the start-up figures: idle CPU and wake-ups of the panel and of the
    empty program, each started for it and left alone."""
    panel = measure_program(s, "panel", f"{env} {panel_command}", "panel")
    if not panel:
        return
    # Registered, then both sensors all-clear: the start-up blink of the presence picture ends,
    # as on a board whose gateway reports.
    registered = s.gateway.registered(15)
    s.gateway.all_clear()
    s.checks.check(registered, "registered", "the panel registered; both sensors all-clear")
    wait_idle(s, panel)
    idle = cpu_share(s, panel["pid"], "panel idle")
    end_program(s, panel)
    started, ref_idle = idle_of(s, "empty widget", f"{env} {EMPTY}", "empty", "empty widget idle")
    if started:
        add_idle_figures(s, idle, ref_idle)


def panel_up(s, env, panel_command):
    """The panel that plays the scenario: shown, registered, idle after the all-clear of both
    sensors; its first-frame report (pid, wrapper, uptime), or None."""
    panel = measure_program(s, "panel", f"{env} {panel_command}", "panel")
    if not panel:
        return None
    s.checks.figure("guest uptime at panel shown", float(panel["uptime"]), "s")
    s.checks.check(s.gateway.registered(15), "registered", "the panel registered with the gateway simulator")
    s.screenshot("00-startup.png")
    s.gateway.all_clear()
    blank = stays_blank(s, ["presence", "gas"], s.pace.blank_wait, os.path.join(s.out, "01-idle.png"))
    s.checks.check(blank, "all-clear", "both pictures blank after the all-clear reports")
    return panel


def alarm_latency(s):
    """20 alarms, each timed from the command to the gateway simulator to the SMS simulator's
    request: p50 and maximum."""
    st, o = s.sh("sh /opt/board/latency.sh 20", timeout=120)
    lat = [float(x) for x in re.findall(r"latency_ms=([0-9.]+)", o or "")]
    if s.checks.check(len(lat) == 20, "alarm latency", f"{len(lat)} of 20 alarms reached the SMS daemon"):
        s.checks.figure("alarm latency p50 (20 alarms)", median(lat), "ms")
        s.checks.figure("alarm latency max", max(lat), "ms")


def reference_figures(s, env, idle, blink):
    """The empty Qt program on the same screen after the panel, idle, beside the panel's idle
    and blinking figures; then the same program with one focused line edit, whose text cursor
    blinks as the one in the panel's number field does: what the panel's idle CPU goes to."""
    started, ref_idle = idle_of(s, "empty widget", f"{env} {EMPTY}", "empty", "empty widget idle")
    if started:
        add_idle_figures(s, idle, ref_idle)
        s.checks.figure("panel CPU, 10 s blinking", blink[0] if blink else None, "%",
                        "empty widget", ref_idle[0] if ref_idle else None)
    started, edit_idle = idle_of(s, "empty widget + line edit", f"{env} {EMPTY} --line-edit", "edit",
                                 "empty widget with a focused line edit")
    if started:
        s.checks.figure("panel CPU, 10 s idle", idle[0] if idle else None, "%", "+ line edit",
                        edit_idle[0] if edit_idle else None)


def door_act(s, env, panel_command, cli):
    """The panel started again with its user and the 125 kHz reader at the door on the third UART
    (read at the start; its line would take a row of the form the taps above were measured on):
    the window with a user at the start, then the tag act; stopped after."""
    s.sh(f"{env} sh -c 'printf \"[tags]\\nreader=125k\\ndevice=/dev/ttyS2\\n\""
         f" >>\"$XDG_CONFIG_HOME/alarmpanel/alarmpanel.conf\"'")
    panel = measure_program(s, "panel with the tag reader", f"{env} {panel_command}", "panel")
    if not panel:
        return
    s.gateway.registered(15)
    check_window(s, "window at a start with a user", "16-start-with-user.png")
    tag_act(s, f"{cli} --user", cli, "17-tag-disarmed.png")
    end_program(s, panel)


def collect_logs(s):
    for name in ("sms-sim.log", "gateway-sim.log", "panel.log", "empty.log", "sms.jsonl"):
        st, o = s.sh(f"cat /tmp/{name}")
        with open(os.path.join(s.out, f"guest-{name}"), "w") as fh:
            fh.write(o or "")


def scenario(a, s):
    readers = start_readers(s, a.reader_sim)
    if not boot(a, s, readers):
        return s.report()
    check_devices(s)
    unit = installed_unit(a, s)
    # alarmpanel-geometry is the first Qt program of the boot: it also fills fontconfig's cache,
    # as installing the fonts does on a real board, so the programs measured below start warm.
    if not unit or not check_geometry(s, f"{unit[0]} /opt/board/bin/alarmpanel-geometry --screen -platform linuxfb", 30):
        return s.report()
    # ... and as a panel with a user shows it: the arming bar, the code page's keys.
    if not check_geometry_users(s, f"{unit[0]} /opt/board/bin/alarmpanel-geometry --with-users --screen"
                                " -platform linuxfb", 30):
        return s.report()
    env, panel_command = unit
    code_check_figure(s, env, panel_command)
    start_simulators(s)
    if not startup_figures(a, s, env, panel_command):
        return s.report()
    if a.figures_only:
        figures_only(s, env, panel_command)
    else:
        play(a, s, env, panel_command, readers)
    s.sh("poweroff -f", timeout=3)
    return s.report()


def play(a, s, env, panel_command, readers):
    """The scenario with the panel run by the unit's command line."""
    # The latency figure takes twenty gas alarms in a minute, beyond the hour's cap of alarm SMS
    # (alarms/perKindPerHour, 6): raised for this run, as an installer testing a board would.
    # The arming act's short exit delay: read at the start, it changes nothing until a user exists.
    s.sh(f"{env} sh -c 'mkdir -p -m 700 \"$XDG_CONFIG_HOME/alarmpanel\" && printf "
         f"\"[alarms]\\nperKindPerHour=100\\n[arming]\\nexitDelay={EXIT_DELAY_S}\\n\""
         f" >\"$XDG_CONFIG_HOME/alarmpanel/alarmpanel.conf\"'")
    panel = panel_up(s, env, panel_command)
    if not panel:
        return
    # CPU while idle, beside the empty program: from the time the text cursor stops blinking,
    # 10 s after the last input (none yet: the panel's start).
    wait_idle(s, panel)
    idle = cpu_share(s, panel["pid"], "panel idle")
    type_number(s, a.phone)
    s.screenshot("02-number-applied.png")
    s.checks.ok("touch", f"typed {a.phone} on the keypad and pressed Apply ({len(a.phone) + 1} taps)")
    blink = {}

    def while_blinking(kind):
        if kind == "presence":
            blink["cpu"] = cpu_share(s, panel["pid"], "panel blinking")

    alarm_episodes(s, lambda n, kind: f"0{2 + n}-{kind}-alarm.png", while_blinking)
    alarm_latency(s)
    check_readers(s, *readers)
    # The arming act: the first user added while the panel runs, then disarmed and armed away by
    # touch with the code.
    cli = f"{env} {panel_command.split()[0]}"
    if add_user(s, f"{cli} --user add", cli):
        arming_act(s, cli)
        check_window(s, "window with a user", "15-window-with-user.png")
        # SMS commands from the applied number and a stranger.
        sms_act(s, cli, a.phone)
    stop_panel(s, "clean stop", f"kill -TERM {panel['pid']}; wait {panel['wrapper']}; echo status=$?")
    door_act(s, env, panel_command, cli)
    reference_figures(s, env, idle, blink.get("cpu"))
    collect_logs(s)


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
    s = Story(os.path.abspath(a.out), os.path.abspath(a.work), a.phone, PACE,
              gateway=("/tmp/gw.in", "cat /tmp/gateway-sim.log"), sms="/tmp/sms.jsonl", sms_fifo="/tmp/sms.in")
    fresh_out(s.out, (".png", ".log", ".jsonl"))
    return run_guarded(s, a.timeout, lambda: scenario(a, s))


if __name__ == "__main__":
    sys.exit(main())
