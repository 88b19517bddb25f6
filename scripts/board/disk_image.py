#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Builds (once) the systemd board's disk image: Debian 12 with systemd as PID 1.

    disk_image.py --arch armhf --cache DIR [--mirror URL]

Made only from Debian packages: `debootstrap --foreign --variant=minbase` with the package list
below unpacks them on the build machine (nothing of theirs runs there), the armmp kernel's
modules are copied beside them, `mkfs.ext4 -d` turns the tree into a disk image (label root)
without a loop mount, and the second stage (scripts/board/stage2.sh) runs once inside the
emulated board, where the packages' own scripts configure them. The boot initramfs is small:
busybox, the modules of the disk (virtio-mmio, virtio-blk, ext4) and a /init that mounts
LABEL=root and switches to it.

In CACHE (shared by every work tree of the machine): root.img (raw, sparse), vmlinuz,
boot.cpio, root.key (what the image was made from; a different package list, stage script
or board-shell unit makes it again) and build.log. Prints one summary line.
"""
import argparse
import fcntl
import glob
import hashlib
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from guest_root import ARCHES, Cpio, Debs, module_closure, unpack  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# The board's userland: systemd as PID 1, udev, D-Bus, the journal's user lookups, the Qt 6
# runtime the panel links with (libqt6gui6 brings the linuxfb platform and libinput), SQLite
# (the panel's outbox and history), libcrypto (the users' codes), libmosquitto (MQTT), fonts and
# keyboard layouts: every library the project's packages depend on, as dpkg -i fetches none.
# They are installed on top at each run by dpkg. Debian's mosquitto is the broker the panel
# publishes to on the board, and mosquitto-clients the board run's independent watcher of it.
PACKAGES = ["systemd", "systemd-sysv", "udev", "dbus", "libnss-systemd", "kmod", "procps",
            "libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6network6", "libsqlite3-0",
            "libssl3", "libmosquitto1", "mosquitto", "mosquitto-clients", "fonts-dejavu-core", "xkb-data"]
BOOT_MODULES = ["virtio_mmio", "virtio_blk", "crc32c_generic", "ext4"]
SUITE = "bookworm"
STAGE2_TIMEOUT = 60 * 60
NODOC = """path-exclude=/usr/share/doc/*
path-include=/usr/share/doc/*/copyright
path-exclude=/usr/share/man/*
path-exclude=/usr/share/info/*
path-exclude=/usr/share/locale/*
path-include=/usr/share/locale/locale.alias
path-exclude=/usr/share/lintian/*
"""
INIT = """#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
while read -r m; do insmod "$m" 2>/dev/null; done </modules
init=/sbin/init
for arg in $(cat /proc/cmdline); do
    case $arg in init=*) init=${arg#init=} ;; esac
done
for i in $(seq 100); do
    dev=$(findfs LABEL=root 2>/dev/null) && break
    sleep 0.1
done
[ -n "$dev" ] || { echo "boot: no disk labelled root"; exec sh; }
fsck.ext4 -p "$dev" >/dev/null 2>&1
mkdir -p /root
mount -t ext4 -o ro "$dev" /root || { echo "boot: cannot mount $dev"; exec sh; }
umount /proc /sys
mount --move /dev /root/dev
exec switch_root /root "$init"
"""


def log(text):
    print(f"  {text}", file=sys.stderr, flush=True)


def mirror_of_host():
    """The Debian mirror the build machine's apt uses."""
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*")):
        try:
            text = open(path).read()
        except OSError:
            continue
        for line in text.splitlines():
            words = line.split()
            if line.startswith("URIs:") and len(words) > 1 and "security" not in words[1] \
                    and "debian" in words[1]:
                return words[1]
            if words[:1] == ["deb"] and "security" not in line and "/debian" in line:
                return next(w for w in words[1:] if "://" in w)
    return "http://deb.debian.org/debian"


def kernel_package(arch):
    depends = subprocess.run(["apt-cache", "depends", "--important", f"{ARCHES[arch]['kernel']}:{arch}"],
                             check=True, stdout=subprocess.PIPE, text=True).stdout
    return next(line.split(":", 1)[1].strip().split(":")[0] for line in depends.splitlines()
                if line.strip().startswith("Depends:") and "linux-image-" in line)


def image_key(arch, kernel):
    h = hashlib.sha256()
    h.update(" ".join([arch, SUITE, kernel] + sorted(PACKAGES) + BOOT_MODULES).encode())
    for name in ("stage2.sh", "board-shell.service"):
        h.update(open(os.path.join(HERE, name), "rb").read())
    h.update(INIT.encode())
    h.update(NODOC.encode())
    return h.hexdigest()[:16]


def trim_package_index(tree):
    """Cuts the mirror's package index in the tree down to the packages debootstrap fetched.
    The second stage resolves dependencies again by reading the whole index (tens of MB, with
    grep and perl) for every step; under emulation that alone took minutes. Every package it
    can install is among those fetched, so nothing it looks up goes missing."""
    fetched = set()
    with open(os.path.join(tree, "debootstrap", "debpaths")) as fh:
        for line in fh:
            if line.split():
                fetched.add(line.split()[0])
    for index in glob.glob(os.path.join(tree, "var", "lib", "apt", "lists", "*_Packages")):
        with open(index, encoding="utf-8", errors="surrogateescape") as fh:
            stanzas = fh.read().split("\n\n")
        kept = [st for st in stanzas
                if st.startswith("Package: ") and st[9:].split("\n", 1)[0].strip() in fetched]
        with open(index, "w", encoding="utf-8", errors="surrogateescape") as fh:
            fh.write("\n\n".join(kept) + "\n\n")
        log(f"package index {os.path.basename(index)}: {len(kept)} of {len(stanzas)} entries kept")


def boot_initramfs(cache, debs, kernel_dir, release, path):
    tree = os.path.join(cache, "boot-root")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    unpack(debs.path("busybox-static"), tree)
    for d in ("usr/share", "etc"):
        shutil.rmtree(os.path.join(tree, d), ignore_errors=True)
    modules = module_closure(os.path.join(kernel_dir, "lib", "modules", release), BOOT_MODULES)
    lines = []
    for i, m in enumerate(modules):
        name = f"m/{i:02d}-{os.path.basename(m)}"
        os.makedirs(os.path.join(tree, "m"), exist_ok=True)
        shutil.copyfile(m, os.path.join(tree, name))
        lines.append("/" + name)
    with open(os.path.join(tree, "modules"), "w") as fh:
        fh.write("\n".join(lines) + "\n")
    with open(os.path.join(tree, "init"), "w") as fh:
        fh.write(INIT)
    os.chmod(os.path.join(tree, "init"), 0o755)
    for d in ("proc", "sys", "dev", "root"):
        os.makedirs(os.path.join(tree, d), exist_ok=True)
    c = Cpio(path)
    c.add_char_device("dev/console", 5, 1)
    c.add_tree(tree)
    c.close()
    shutil.rmtree(tree)


def stage2(arch, cache, logfile):
    """Boots the fresh image with init=/stage2.sh. Returns how the board ended (None when the
    stage did not say it was done): it powers itself off; panic=1 with -no-reboot ends QEMU
    should the script ever end without that."""
    machine = {"armhf": ["qemu-system-arm", "-M", "virt,highmem=off", "-cpu", "cortex-a15"],
               "arm64": ["qemu-system-aarch64", "-M", "virt", "-cpu", "cortex-a53"]}[arch]
    cmd = machine + ["-accel", "tcg", "-smp", "1", "-m", "1024", "-nic", "none", "-display", "none",
                     "-no-reboot", "-serial", "stdio", "-monitor", "none",
                     "-global", "virtio-mmio.force-legacy=false",
                     "-kernel", os.path.join(cache, "vmlinuz"),
                     "-initrd", os.path.join(cache, "boot.cpio"),
                     "-append", "console=ttyAMA0 rdinit=/init init=/stage2.sh panic=1",
                     "-drive", f"file={os.path.join(cache, 'root.img.new')},format=raw,if=none,id=d,cache=unsafe",
                     "-device", "virtio-blk-device,drive=d"]
    with open(logfile, "ab") as fh:
        try:
            subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=fh, stderr=subprocess.STDOUT,
                           timeout=STAGE2_TIMEOUT)
        except subprocess.TimeoutExpired:
            return False
    text = open(logfile, "rb").read().decode(errors="replace")
    if "stage2: done" not in text or "stage2: FAILED" in text:
        return None
    return ("powered off" if "reboot: Power down" in text else
            "kernel panic, panic=1" if "Kernel panic" in text else "reset")


def prepare_tree(tree, kernel_dir):
    """The debootstrapped tree made ready for the second stage: a cut package index, the kernel's
    modules, a real /proc, the dpkg settings, the stage script and the board's command shell."""
    trim_package_index(tree)
    # The kernel's modules (udev loads the devices' drivers from them), the stage script and
    # the board's command shell.
    shutil.copytree(os.path.join(kernel_dir, "lib", "modules"), os.path.join(tree, "usr", "lib", "modules"),
                    dirs_exist_ok=True)
    # debootstrap leaves /proc a link to itself for its second stage to replace; the stage
    # script wants the real /proc from its first line.
    proc = os.path.join(tree, "proc")
    if os.path.islink(proc):
        os.remove(proc)
        os.makedirs(proc)
    # A board keeps no manuals, documentation or translations (the copyright files stay).
    os.makedirs(os.path.join(tree, "etc", "dpkg", "dpkg.cfg.d"), exist_ok=True)
    with open(os.path.join(tree, "etc", "dpkg", "dpkg.cfg.d", "board-nodoc"), "w") as fh:
        fh.write(NODOC)
    shutil.copyfile(os.path.join(HERE, "stage2.sh"), os.path.join(tree, "stage2.sh"))
    os.chmod(os.path.join(tree, "stage2.sh"), 0o755)
    units = os.path.join(tree, "etc", "systemd", "system")
    os.makedirs(units, exist_ok=True)
    shutil.copyfile(os.path.join(HERE, "board-shell.service"), os.path.join(units, "board-shell.service"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--arch", default="armhf", choices=sorted(ARCHES))
    ap.add_argument("--cache", required=True)
    ap.add_argument("--mirror", default="")
    a = ap.parse_args()
    cache = a.cache
    os.makedirs(cache, exist_ok=True)
    # One builder per cache: a second run on the machine (another clone, CI beside a
    # contributor) waits here and then finds the image built.
    lock = open(os.path.join(cache, "build.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    debs = Debs(cache, a.arch)
    kernel = kernel_package(a.arch)
    key = image_key(a.arch, kernel)
    key_path = os.path.join(cache, "root.key")
    image = os.path.join(cache, "root.img")
    if os.path.exists(image) and os.path.exists(key_path) and open(key_path).read().strip() == key:
        print(f"cached image {image} ({key}, {kernel})")
        return
    t0 = time.monotonic()
    build_log = os.path.join(cache, "build.log")
    open(build_log, "w").close()

    kernel_dir = os.path.join(cache, "kernel")
    shutil.rmtree(kernel_dir, ignore_errors=True)
    unpack(debs.path(kernel), kernel_dir)
    release = os.path.basename(glob.glob(os.path.join(kernel_dir, "lib", "modules", "*"))[0])
    shutil.copyfile(glob.glob(os.path.join(kernel_dir, "boot", "vmlinuz-*"))[0],
                    os.path.join(cache, "vmlinuz"))
    boot_initramfs(cache, debs, kernel_dir, release, os.path.join(cache, "boot.cpio"))

    tree = os.path.join(cache, "root-tree")
    shutil.rmtree(tree, ignore_errors=True)
    mirror = a.mirror or mirror_of_host()
    log(f"debootstrap --foreign {SUITE} {a.arch} from {mirror}")
    with open(build_log, "ab") as fh:
        r = subprocess.run(["debootstrap", "--foreign", f"--arch={a.arch}", "--variant=minbase",
                            "--include=" + ",".join(PACKAGES), SUITE, tree, mirror],
                           stdout=fh, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        raise SystemExit(f"disk_image: debootstrap failed (see {build_log})")
    t1 = time.monotonic()
    prepare_tree(tree, kernel_dir)
    new = image + ".new"
    if os.path.exists(new):
        os.remove(new)
    with open(build_log, "ab") as fh:
        subprocess.run(["mkfs.ext4", "-q", "-L", "root", "-d", tree, new, "3G"], check=True,
                       stdout=fh, stderr=subprocess.STDOUT)
    shutil.rmtree(tree)
    log("second stage inside the emulated board (about 12 minutes under TCG)")
    ended = stage2(a.arch, cache, build_log)
    if not ended:
        raise SystemExit(f"disk_image: the second stage failed (see {build_log})")
    t2 = time.monotonic()
    os.replace(new, image)
    with open(key_path, "w") as fh:
        fh.write(key + "\n")
    print(f"built image {image} ({key}, {kernel}): debootstrap --foreign {t1 - t0:.0f} s, "
          f"second stage {t2 - t1:.0f} s, the board then {ended}")


if __name__ == "__main__":
    main()
