# SPDX-License-Identifier: MIT
"""The alarm scenario as both emulated boards play it, told once: the checks and their report,
the figures, the two sensors, the gateway and SMS simulators in the guest, and the steps the
boards share (where the keys are, the number typed by touch, an alarm episode, the readers
through the UARTs, a clean stop, the arming act: a user added, disarmed and armed away by touch
with the code). run_board.py (busybox initramfs) and run_systemd.py (Debian
with systemd from a disk) keep only how their guest boots, installs and runs the panel.

`python3 story.py sensors` prints the sensor table (kind, address, picture label, alarm SMS
text; tab-separated) for the host demo, scripts/demo.sh.
"""
import collections
import json
import os
import re
import signal
import sys
import threading
import time

from board_io import ReaderSim, line_settings, picture_shown, ppm_rect, report_values, stop_process

# Seconds already spent by scripts/board.sh (BOARD_ELAPSED), so the step times run on.
START = time.monotonic() - float(os.environ.get("BOARD_ELAPSED", "0"))

Sensor = collections.namedtuple("Sensor", "kind address label text")
# The sample network's alarm sensors: the kind as the gateway simulator's commands name it, the
# node address, the panel's picture label and the alarm SMS of an episode.
SENSORS = {s.kind: s for s in (
    Sensor("presence", "0002", "irSensorLabel", "Some body crack into your house!!!"),
    Sensor("gas", "0003", "gasSensorLabel", "Gas leaking!!!"),
)}
# The readers' simulated card and tag stream.
CARD = "C0FFEE42"
TAGS = ["E20000172211011718905A1B", "300833B2DDD9014000000001", "E28011606000020A4B5C6D7E"]
# The arming act's user and code: the board's test code, typed by touch as the number is.
USER = "anna"
CODE = "2468"
# Her tag at the 125 kHz reader: the five bytes the reader sends, and the id the driver reports.
TAG_BYTES = "0a 1b 2c 3d 4e"
TAG_ID = "0a:1b:2c:3d:4e"
# A number the panel does not know: its commands run nothing and get no answer.
STRANGER = "15550100999"
# Presentations of the tag for its figure: disarm, arm, disarm, arm, disarm.
TAG_PRESENTATIONS = 5
# The arming act's exit delay (arming/exitDelay, seconds): short, and long enough under TCG for
# a status and a screenshot while it runs.
EXIT_DELAY_S = 5
# The console's first character cell, where its cursor block would show over the panel.
CURSOR_CELL = (0, 0, 12, 20)

# How long a board waits for the panel: the alarm SMS after the first report, more SMS after
# the repeated reports, the picture to stay blank after the all-clear, the form after Apply.
Pace = collections.namedtuple("Pace", "sms_wait sms_settle blank_wait applied")


def stamp():
    return f"[{time.monotonic() - START:6.1f}]"


def json_objects(text):
    """The JSON objects among the lines of `text`; any other line is left out."""
    got = []
    for line in (text or "").splitlines():
        try:
            v = json.loads(line)
        except ValueError:
            continue
        if isinstance(v, dict):
            got.append(v)
    return got


def median(values):
    """The ordinary median: the middle value, or the mean of the two middle ones; None if empty."""
    v = sorted(values)
    n = len(v)
    return (v[n // 2] + v[(n - 1) // 2]) / 2 if n else None


class Checks:
    """The checks' verdicts, one line each as they come, and the figures for the report."""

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
        return bool(cond)

    def note(self, text):
        print(f"{stamp()}       {text}", flush=True)

    def figure(self, name, value, unit, ref_name=None, ref_value=None):
        self.figures.append((name, value, unit, ref_name, ref_value))

    def report(self, out):
        """Prints the figures and the summary; the exit status (0 when every check passed)."""
        print()
        print(f"{'figure on the board':34} {'value':>10}  {'reference':14} {'value':>10}  {'ratio':>6}")
        for name, value, unit, ref_name, ref_value in self.figures:
            v = f"{value:.1f} {unit}" if value is not None else "?"
            r = f"{ref_value:.1f} {unit}" if ref_value is not None else ""
            ratio = f"{value / ref_value:.2f}x" if value is not None and ref_value else ""
            print(f"{name:34} {v:>10}  {ref_name or '':14} {r:>10}  {ratio:>6}")
        print()
        total = len(self.passed) + len(self.failed)
        if self.failed:
            print(f"board: {len(self.failed)} of {total} checks failed: {', '.join(self.failed)}")
            print(f"board: logs and screenshots in {out}")
            return 1
        print(f"board: all {total} checks passed; screenshots and logs in {out}")
        return 0


class Story:
    """What the steps work with: the checks, the guest (anything with sh(command, timeout) and
    qmp; each boot plugs in its own), where the form's widgets are, the simulators in the guest,
    the output folders, the number to type and the board's pace."""

    def __init__(self, out, work, phone, pace, gateway, sms, sms_fifo):
        self.checks = Checks()
        self.out, self.work, self.phone, self.pace = out, work, phone, pace
        self.guest = None
        self.geo = {}
        self.geo_users = {}     # the window of a panel with a user, the code page open
        self.gateway = Gateway(self, *gateway)
        self.sms = Sms(self, sms, sms_fifo)
        self.procs = []     # ended at the end of the run, and by the watchdog
        self.readers = []
        self.tag_reader = None

    def sh(self, command, timeout=30):
        return self.guest.sh(command, timeout)

    @property
    def qmp(self):
        return self.guest.qmp

    def screenshot(self, name):
        """A screenshot into the output folder; its pixels."""
        return self.qmp.screendump(os.path.join(self.out, name))

    def shown(self, png, kind):
        return picture_shown(png, self.geo[SENSORS[kind].label])

    def report(self):
        return self.checks.report(self.out)


def fresh_out(out, suffixes):
    """Makes the output folder, without the files an earlier run left in it."""
    os.makedirs(out, exist_ok=True)
    for f in os.listdir(out):
        if f.endswith(suffixes):
            os.remove(os.path.join(out, f))


def run_guarded(s, timeout, body):
    """body()'s exit status, under a watchdog that kills the run's processes after `timeout`
    seconds; the readers and every process of the run are stopped at the end, also when the
    run is stopped from outside (SIGTERM)."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    def watchdog():
        print(f"{stamp()} FAIL  watchdog: the board run took more than {timeout:.0f} s; stopping it",
              flush=True)
        for p in s.procs:
            if p.poll() is None:
                p.kill()

    timer = threading.Timer(timeout, watchdog)
    timer.daemon = True
    timer.start()
    try:
        return body()
    finally:
        timer.cancel()
        for r in s.readers:
            r.stop()
        for p in s.procs:
            stop_process(p)


class Gateway:
    """The gateway simulator in the guest: commands go into its FIFO, its output is read back
    through `log`, a shell command that prints it."""

    def __init__(self, story, fifo, log):
        self.story, self.fifo, self.log = story, fifo, log

    def send(self, *commands):
        self.story.sh("; ".join(f"echo '{c}' >{self.fifo}" for c in commands))

    def report(self, kind, state):
        """The sensor of `kind` reports "on" (alarm) or "off" (all-clear)."""
        self.send(f"{kind} {SENSORS[kind].address} {state}")

    def all_clear(self):
        self.send(*(f"{s.kind} {s.address} off" for s in SENSORS.values()))

    def count(self, pattern):
        """A shell expression: how many lines of the simulator's output match `pattern`."""
        return f"$({self.log} | grep -c -e '{pattern}')"

    def registered(self, seconds=60):
        """True when the panel registers (again) within `seconds`: the simulator waits for a
        registration, then says "panel registered"; a time-out it reports counts as none.
        Right after a boot the simulator's service may not have made its FIFO yet, and a write
        before that would leave a plain file in its place: the commands wait for the FIFO. The
        wait for the answer is bounded by the clock, however slow each look at the log is."""
        said, late = self.count("^panel registered"), self.count("wait-register: timed out")
        st, o = self.story.sh(
            f"n={said}; t={late};"
            f" for i in $(seq {seconds * 5}); do [ -p {self.fifo} ] && break; sleep 0.2; done;"
            f" echo 'wait-register 1 {seconds * 1000}' >{self.fifo};"
            f" echo 'echo panel registered' >{self.fifo};"
            f" end=$(($(date +%s) + {seconds})); while [ $(date +%s) -lt $end ] && [ {said} -le $n ];"
            f" do sleep 0.2; done;"
            f" echo registered=$(({said} - n)) timed_out=$(({late} - t))", timeout=2 * seconds + 30)
        v = report_values(o or "")
        return v.get("registered", "0") not in ("0", "") and v.get("timed_out") == "0"

    def stop_panel(self, stop):
        """Runs `stop`, shell commands that end the panel and echo status=N, and waits up to 5 s
        for its good-bye ($WC:03:) here. (the panel's exit status or None, good-bye seen)"""
        bye = self.count("\\$WC:03:")
        st, o = self.story.sh(f"b={bye}; {stop}; for i in $(seq 50); do [ {bye} -gt $b ] && break;"
                              f" sleep 0.1; done; echo byes=$(({bye} - b))", timeout=60)
        v = report_values(o or "")
        status = v.get("status") if (v.get("status") or "").isdigit() else None
        return status, v.get("byes", "0") not in ("0", "")


class Sms:
    """The SMS simulator in the guest: its log, one JSON line per SMS (phone, text, time), and
    the FIFO its commands go into."""

    def __init__(self, story, path, fifo):
        self.story, self.path, self.fifo = story, path, fifo

    def receive(self, number, text):
        """An SMS from `number` reaches the panel, as the board's daemon hands it on."""
        self.story.sh(f"echo 'sms {number} now {text}' >{self.fifo}")

    def records(self, phone=None):
        """The SMS logged so far (to `phone` only, when given). A line torn by a power cut is
        left out, and so are the NUL bytes a cut may leave where appended lines never reached
        the disk: the lines written after them are read."""
        st, o = self.story.sh(f"cat {self.path} 2>/dev/null")
        return [r for r in json_objects((o or "").replace("\0", "\n"))
                if phone is None or r.get("phone") == phone]

    def wait(self, count, seconds, phone=None):
        """The SMS logged once there are `count` of them, or after `seconds`."""
        end = time.monotonic() + seconds
        while True:
            got = self.records(phone)
            if len(got) >= count or time.monotonic() > end:
                return got
            time.sleep(0.3)


# --- the steps both boards take -----------------------------------------------------------------

def parse_geometry(text):
    """{widget: (x, y, w, h)} of alarmpanel-geometry's lines "name x y w h"."""
    geo = {}
    for line in text.splitlines():
        p = line.split()
        if len(p) == 5 and all(x.lstrip("-").isdigit() for x in p[1:]):
            geo[p[0]] = tuple(int(x) for x in p[1:])
    return geo


def check_geometry(s, command, timeout):
    """Where the form puts its widgets on this screen, from `command` (alarmpanel-geometry
    --screen); False when the keypad is not among them."""
    st, o = s.sh(command, timeout=timeout)
    s.geo = parse_geometry(o or "")
    return s.checks.check(st == 0 and "pushButton" in s.geo and "num0Btn" in s.geo, "geometry",
                          f"{len(s.geo)} widgets, the window at {s.geo.get('window')} on linuxfb"
                          if s.geo else (o or "").strip()[-200:])


def check_geometry_users(s, command, timeout):
    """Where a panel with a user puts the arming bar and the code page's keys, from `command`
    (alarmpanel-geometry --with-users --screen); False when they are not among them."""
    st, o = s.sh(command, timeout=timeout)
    s.geo_users = parse_geometry(o or "")
    wanted = ["armingState", "armAwayButton", "disarmButton", "codeKeyOK"] + [f"codeKey{d}" for d in CODE]
    missing = [w for w in wanted if w not in s.geo_users]
    # The code page covers the window: a window taller than the screen hides its lowest row.
    window, pad = s.geo.get("window"), s.geo_users.get("codePad")
    if window and pad and pad[3] > window[3]:
        s.checks.note(f"the window with a user is {pad[2]}x{pad[3]}, taller than the screen"
                      f" ({window[2]}x{window[3]}): its lowest {pad[3] - window[3]} px are off the screen")
    return s.checks.check(st == 0 and not missing, "geometry with a user",
                          f"{len(s.geo_users)} widgets, the arming bar at {s.geo_users.get('armingBar')},"
                          f" the code page at {s.geo_users.get('codePad')}" if not missing
                          else f"missing {' '.join(missing)}: " + (o or "").strip()[-200:])


def tap(s, widget, geo=None):
    x, y, w, h = (geo or s.geo)[widget]
    s.qmp.tap(x + w // 2, y + h // 2)


def type_number(s, number, erase=0):
    """Erases `erase` characters of the number field, types `number` on the keypad and presses
    Apply, a tap each at the key's centre."""
    for _ in range(erase):
        tap(s, "backBtn")
        time.sleep(0.25)
    for c in number:
        tap(s, "numPlusBtn" if c == "+" else f"num{c}Btn")
        time.sleep(0.25)
    tap(s, "pushButton")
    time.sleep(s.pace.applied)


def alarm_episode(s, n, kind, shot, while_blinking=None):
    """The n-th alarm episode of the run: the sensor alarms, the picture blinks (screenshot
    `shot` in its shown phase), then three more alarm reports; exactly one SMS with the number
    and the episode's text reaches the SMS simulator; after the all-clear the picture stays
    blank. while_blinking(kind) runs while the picture blinks."""
    sensor = SENSORS[kind]
    s.gateway.report(kind, "on")
    s.sms.wait(n, s.pace.sms_wait)
    shown = False
    for _ in range(25):
        if s.shown(s.screenshot(shot), kind):
            shown = True
            break
        time.sleep(0.1)
    s.checks.check(shown, f"{kind} blinking", f"screenshot {shot}")
    if while_blinking:
        while_blinking(kind)
    for _ in range(3):
        s.gateway.report(kind, "on")
        time.sleep(0.5)
    got = s.sms.wait(n + 1, s.pace.sms_settle)
    mine = got[n - 1] if len(got) >= n else {}
    s.checks.check(len(got) == n and mine.get("phone") == s.phone and mine.get("text") == sensor.text,
                   f"{kind} SMS", f"{len(got) - (n - 1)} SMS in the episode: "
                   + (f"to {mine.get('phone')}: {mine.get('text')}" if mine else "none"))
    s.gateway.report(kind, "off")
    s.checks.check(stays_blank(s, [kind], s.pace.blank_wait), f"{kind} all-clear", "the picture is blank again")


def alarm_episodes(s, shot_name, while_blinking=None):
    """A presence episode, then a gas episode; shot_name(n, kind) names each one's screenshot."""
    for n, kind in enumerate(("presence", "gas"), start=1):
        alarm_episode(s, n, kind, shot_name(n, kind), while_blinking)


def stays_blank(s, kinds, seconds, path=None):
    """True once the pictures of `kinds` are blank in screenshots spanning 1.2 s (longer than a
    blink's blank phase), within `seconds`. The screenshots go to `path` (default a scratch
    file of the work folder)."""
    path = path or os.path.join(s.work, "now.png")
    end = time.monotonic() + seconds
    since = None
    while time.monotonic() < end:
        png = s.qmp.screendump(path)
        if any(s.shown(png, k) for k in kinds):
            since = None
        else:
            since = since or time.monotonic()
            if time.monotonic() - since >= 1.2:
                return True
        time.sleep(0.2)
    return False


def start_readers(s, reader_sim):
    """Three reader-sim on host pseudo-terminals: the 13.56 MHz card reader with CARD, the 900
    MHz reader with the TAGS stream, and the 125 kHz reader at the panel's door, which sends a
    tag's bytes when told (tag_act). Their terminals' paths (for the board's reader UARTs)."""
    tags_file = os.path.join(s.work, "tags.txt")
    with open(tags_file, "w") as fh:
        fh.write("\n".join(TAGS) + "\n")
    card = ReaderSim(reader_sim, ["--mode", "card1356", "--card", CARD],
                     os.path.join(s.out, "reader-card1356.log"))
    s.readers.append(card)
    uhf = ReaderSim(reader_sim, ["--mode", "uhf900", "--tags", tags_file, "--interval", "100"],
                    os.path.join(s.out, "reader-uhf900.log"))
    s.readers.append(uhf)
    door = ReaderSim(reader_sim, ["--mode", "raw", "--file", "/dev/null", "--chunk", "5", "--pace", "0"],
                     os.path.join(s.out, "reader-125k.log"))
    s.readers.append(door)
    s.tag_reader = door
    s.checks.ok("readers", f"13.56 MHz card reader on {card.path}, 900 MHz reader on {uhf.path},"
                f" 125 kHz reader on {door.path}")
    return card.path, uhf.path, door.path


def check_readers(s, card_path, uhf_path, *_):
    """tagreader in the guest reads the card on /dev/ttyS0 and the tag stream on /dev/ttyS1
    through the kernel's UART driver, at the line settings the host's terminals then have."""
    st, o = s.sh("tagreader card search --device /dev/ttyS0", timeout=30)
    o = (o or "").strip()
    settings = line_settings(card_path)
    s.checks.check(st == 0 and o.upper().endswith(CARD), "13.56 MHz card",
                   f"serial {o} through /dev/ttyS0 at {settings}")
    s.checks.check(settings == "19200, 8, 1, n", "13.56 MHz line settings", settings)
    st, o = s.sh(f"tagreader watch 900m --device /dev/ttyS1 --count {len(TAGS)}", timeout=30)
    settings = line_settings(uhf_path)
    # The driver writes each EPC byte as "%x": no leading zeros, no separators.
    expected = ["".join(f"{b:x}" for b in bytes.fromhex(t)) for t in TAGS]
    seen = [x.strip() for x in (o or "").splitlines() if x.strip()]
    s.checks.check(st == 0 and sorted(seen) == sorted(expected), "900 MHz tags",
                   f"{len(seen)} EPCs through /dev/ttyS1 at {settings}: {' '.join(seen)}")
    s.checks.check(settings == "9600, 8, 1, n", "900 MHz line settings", settings)


def panel_status(s, command):
    """The panel's status as `command --status --json` prints it (the running panel's answer,
    or its database's state when none runs); {} when there is none."""
    st, o = s.sh(f"{command} --status --json", timeout=30)
    got = json_objects(o)
    return got[-1] if got else {}


def wait_state(s, command, words, seconds):
    """The panel's status once its state is one of `words`, or the last one after `seconds`."""
    end = time.monotonic() + seconds
    while True:
        v = panel_status(s, command)
        if v.get("state") in words or time.monotonic() > end:
            return v
        time.sleep(0.3)


def said(v):
    """A status in a few words: the state, its countdown, who set it and how."""
    parts = [v.get("state") or "?"]
    if v.get("countdown") is not None:
        parts.append(f"{v['countdown']} s")
    if v.get("user"):
        parts.append(f"by {v['user']} via {v.get('via')}")
    return " ".join(str(x) for x in parts)


def enter_code(s, button, shot):
    """Taps `button` of the arming bar, then the code on the code page that opens; screenshot
    `shot` with the dots shown, then OK."""
    tap(s, button, s.geo_users)
    time.sleep(0.5)
    for digit in CODE:
        tap(s, f"codeKey{digit}", s.geo_users)
        time.sleep(0.25)
    time.sleep(0.25)
    s.screenshot(shot)
    tap(s, "codeKeyOK", s.geo_users)


def add_user(s, add, status):
    """`add NAME` (alarmpanel --user add as the panel's user, with its environment) adds the
    act's user, the code on its standard input; the running panel is then armed away, as a
    first user finds it. True when it is."""
    st, o = s.sh(f"echo {CODE} | {add} {USER}", timeout=60)
    if not s.checks.check(st == 0, "user added", f"alarmpanel --user add {USER}, the code on standard input"
                          if st == 0 else one_line(o)):
        return False
    v = wait_state(s, status, ("armed_away",), 30)
    return s.checks.check(v.get("state") == "armed_away", "armed away (first user)",
                          f"--status --json: {said(v)}")


# The arming act's screenshots, numbered after the scenario's.
ARMING_SHOTS = ["armed-away-first-user", "code-page", "disarmed", "arming", "armed-away"]


def shot(name):
    return f"{10 + ARMING_SHOTS.index(name)}-{name}.png"


def arming_act(s, status):
    """With the act's user: disarmed, then armed away, each by touch with the code on the code
    page; each state checked with `status --status --json` (bounded waits) and a screenshot
    (ARMING_SHOTS)."""
    s.screenshot(shot("armed-away-first-user"))
    enter_code(s, "disarmButton", shot("code-page"))
    v = wait_state(s, status, ("disarmed",), 30)
    s.checks.check(v.get("state") == "disarmed" and v.get("via") == "keypad", "disarm by touch",
                   f"the code on the code page ({len(CODE)} dots, {shot('code-page')}): {said(v)}")
    s.screenshot(shot("disarmed"))
    enter_code(s, "armAwayButton", os.path.join(s.work, "code-page-arm.png"))
    v = wait_state(s, status, ("arming", "armed_away"), 30)
    s.checks.check(v.get("state") == "arming" and (v.get("countdown") or 0) > 0, "arm away by touch",
                   f"exit delay {EXIT_DELAY_S} s: {said(v)}")
    s.screenshot(shot("arming"))
    v = wait_state(s, status, ("armed_away",), EXIT_DELAY_S + 30)
    s.checks.check(v.get("state") == "armed_away", "armed away", f"after the exit delay: {said(v)}")
    s.screenshot(shot("armed-away"))


def history(s, command):
    """The panel's history as `command --history --json` prints it: a list of objects."""
    st, o = s.sh(f"{command} --history --json", timeout=60)
    return json_objects(o)


def wait_history(s, command, match, seconds):
    """The history events `match(event)` picks, once there is one, or none after `seconds`."""
    end = time.monotonic() + seconds
    while True:
        got = [e for e in history(s, command) if match(e)]
        if got or time.monotonic() > end:
            return got
        time.sleep(0.5)


# The window's background and the frame of its group boxes on the board's screen.
WINDOW_BG = (239, 239, 239)
FRAME = (159, 159, 159)


def window_on_screen(png):
    """(width, height, cut) of the panel's window as a screenshot shows it: how far its
    background reaches from the top-left corner, and whether the frame of the form's lowest
    group box runs on through the screen's last row (its bottom edge beyond the screen)."""
    width, height, channels, rows = png

    def at(x, y):
        return tuple(rows[y][x * channels:x * channels + 3])

    mid_y, mid_x = height // 2, width // 2
    w = next((x + 1 for x in range(width - 1, -1, -1) if at(x, mid_y) in (WINDOW_BG, FRAME)), 0)
    h = next((y + 1 for y in range(height - 1, -1, -1) if at(mid_x, y) in (WINDOW_BG, FRAME)), 0)
    cut = h == height and any(at(x, height - 1) == FRAME for x in range(2, 30))
    return w, h, cut


def check_window(s, name, shot_name, seconds=10):
    """The window with a user fills the screen and nothing of it is cut: a screenshot of the
    live panel (`shot_name`, once the window's size holds for two screenshots, within
    `seconds`), its width and height as its background reaches, and the frame of the lowest
    group box ending on the screen. A size seen before it settles is noted."""
    png = s.screenshot(shot_name)
    first = seen = window_on_screen(png)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        time.sleep(0.5)
        png = s.screenshot(shot_name)
        now = window_on_screen(png)
        if now == seen:
            break
        seen = now
    w, h, cut = seen
    if first != seen:
        s.checks.note(f"{name}: the window was {first[0]}x{first[1]} at first, then {w}x{h}")
    s.checks.check((w, h) == (png[0], png[1]) and not cut, name,
                   f"{shot_name}: the window {w}x{h} on the {png[0]}x{png[1]} screen"
                   + (", its lowest group box running on below the screen's edge" if cut else ", nothing cut"))


def sms_act(s, status, phone):
    """SMS commands from the applied number `phone` with the code: DISARM disarms and ARM arms
    away (each answered by one SMS); then the same DISARM from a stranger: recorded in the
    history, the panel stays armed away, no answer. The panel is armed away before and after."""
    for command, words, wanted in (("DISARM", ("disarmed",), "disarmed"),
                                   ("ARM", ("arming", "armed_away"), "arming")):
        before = len(s.sms.records(phone))
        s.sms.receive(phone, f"{CODE} {command}")
        v = wait_state(s, status, words, 30)
        answers = s.sms.wait(before + 1, 30, phone)[before:]
        s.checks.check(v.get("state") in words and v.get("via") == "sms" and len(answers) == 1,
                       f"SMS {command}", f"'{CODE} {command}' from {phone}: {said(v)};"
                       f" {len(answers)} answer(s): {' / '.join(a.get('text', '') for a in answers)}")
    v = wait_state(s, status, ("armed_away",), EXIT_DELAY_S + 30)
    s.sms.receive(STRANGER, f"{CODE} DISARM")
    seen = wait_history(s, status, lambda e: e.get("via") == "sms" and e.get("user") == STRANGER, 30)
    v = panel_status(s, status)
    # An answer would come as soon as the two above did; a few seconds more show none goes.
    answers = s.sms.wait(1, 5, STRANGER)
    s.checks.check(seen and v.get("state") == "armed_away" and not answers, "SMS from a stranger",
                   f"'{CODE} DISARM' from {STRANGER}: history '{seen[-1].get('event') if seen else 'nothing'}',"
                   f" still {said(v)}, {len(answers)} answer(s)")


def state_colour(pixels):
    """The state label's colour among RGB pixels (bytes, three a pixel, every fourth one
    counted): the commonest of the coloured ones (the window around it is grey); None when none is."""
    counts = collections.Counter(pixels[i:i + 3] for i in range(0, len(pixels) - 2, 12)
                                 if max(pixels[i:i + 3]) - min(pixels[i:i + 3]) > 40)
    return counts.most_common(1)[0][0] if counts else None


def tag_act(s, enrol, status, shot_name):
    """The act's user gets the tag (`enrol` is alarmpanel --user as the panel's user); the reader
    at the door sends it TAG_PRESENTATIONS times: armed away -> disarmed, disarmed -> arming
    (then armed away after the exit delay), and so on. Each presentation is timed from the bytes
    sent to the state label of the arming bar in its new colour on the screen (QEMU's raw
    screenshots of the label's columns over the window's top 80 rows, where it is with and
    without the window's compact margins: its colour against the one before; the answer's text
    beside it comes and goes without changing it); the state is checked after each. The panel is armed away before and
    disarmed after."""
    st, o = s.sh(f"{enrol} tag {USER} {TAG_ID}", timeout=60)
    if not s.checks.check(st == 0, "tag enrolled", f"alarmpanel --user tag {USER} {TAG_ID}" if st == 0
                          else one_line(o)):
        return
    v = panel_status(s, status)
    s.checks.check(v.get("tags") == "Tag reader: reading", "tag reader", f"--status: {v.get('tags')!r}")
    x, _, w, _ = s.geo_users["armingState"]
    bar = (x, 0, w, 80)
    scratch = os.path.join(s.work, "bar.ppm")
    times, states = [], []
    for n in range(TAG_PRESENTATIONS):
        arming = n % 2 == 1
        words = ("arming", "armed_away") if arming else ("disarmed",)
        before = state_colour(ppm_rect(s.qmp.screen_bytes(scratch), bar))
        t0 = time.monotonic()
        s.tag_reader.send(f"hex {TAG_BYTES}")
        took = None
        while time.monotonic() - t0 < 10:
            if state_colour(ppm_rect(s.qmp.screen_bytes(scratch), bar)) != before:
                took = (time.monotonic() - t0) * 1000
                break
        v = wait_state(s, status, words, 30)
        states.append(said(v))
        if took is None or v.get("state") not in words or v.get("via") != "tag":
            s.checks.fail("tag", f"presentation {n + 1}: {said(v)}, bar redrawn after"
                          f" {'%.0f ms' % took if took else 'no change in 10 s'}")
            return
        times.append(took)
        if n == 0:
            s.screenshot(shot_name)
        # The same tag again within 3 s is the card still held: the next presentation comes
        # later, once the panel is armed (or stays disarmed).
        wait_state(s, status, ("armed_away",) if arming else ("disarmed",), EXIT_DELAY_S + 30)
        time.sleep(max(0.0, 3.5 - (time.monotonic() - t0)))
    s.checks.ok("tag", f"{TAG_PRESENTATIONS} presentations of {USER}'s tag: {'; '.join(states)}"
                f" ({shot_name} after the first)")
    s.checks.note(f"tag read -> state label in its new colour: {' / '.join(f'{x:.0f}' for x in times)} ms")
    s.checks.figure(f"tag read -> state shown p50 ({TAG_PRESENTATIONS})", median(times), "ms")


def one_line(text, limit=300):
    return (text or "").strip().replace("\n", " / ")[-limit:]


def stop_panel(s, name, stop):
    """`stop` ends the panel (see Gateway.stop_panel): check `name` wants exit status 0, and
    `good-bye` the panel's $WC:03: at the gateway simulator."""
    status, said = s.gateway.stop_panel(stop)
    s.checks.check(status == "0", name, f"alarmpanel exited with status {status or '?'}")
    s.checks.check(said, "good-bye", "the gateway simulator saw $WC:03: from the stopped panel"
                   if said else "no $WC:03: at the gateway simulator after the stop")


# --- figures ------------------------------------------------------------------------------------

def cpu_share(s, pid, title, seconds=10):
    """(percent of one CPU, wake-ups per second) of process `pid` over `seconds` of guest time;
    notes each thread's share and its wake-ups (voluntary context switches) per second. None
    (and a failed check) when the process could not be read."""
    snap = (f"for t in /proc/{pid}/task/*; do echo T $(cat $t/comm | tr ' ' _) $(cut -d' ' -f14,15 $t/stat)"
            f" $(grep ^voluntary_ctxt $t/status | cut -f2); done; echo U $(cut -d' ' -f1 /proc/uptime)")
    st, o = s.sh(f"{snap}; sleep {seconds}; {snap}", timeout=seconds + 15)
    rows, uptimes = {}, []
    for line in (o or "").splitlines():
        p = line.split()
        if p[:1] == ["T"] and len(p) == 5:
            rows.setdefault(p[1], []).append((int(p[2]) + int(p[3]), int(p[4])))
        elif p[:1] == ["U"] and len(p) == 2:
            uptimes.append(float(p[1]))
    if len(uptimes) != 2:
        s.checks.fail(f"CPU of {title}", (o or "").strip()[-200:])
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
    s.checks.note(f"CPU of {title} over {span:.1f} s: {total:.1f}%, {woken:.1f} wake-ups/s ({', '.join(parts)})")
    return total, woken


def first_frames(starts):
    return " / ".join(f"{t:.0f}" for t in starts)


def first_frame_values(o):
    """(first-frame report values, RSS in MiB) from a first-frame report followed by a grep of
    VmRSS; None when either is missing."""
    v = report_values(o or "")
    rss = re.search(r"VmRSS:\s*(\d+)", o or "")
    if v.get("first_frame_ms", "none") == "none" or "pid" not in v or not rss:
        return None
    return v, int(rss.group(1)) / 1024


def main():
    if sys.argv[1:] == ["sensors"]:
        for sensor in SENSORS.values():
            print("\t".join(sensor))
        return 0
    sys.stderr.write("usage: story.py sensors\n")
    return 2


if __name__ == "__main__":
    sys.exit(main())
