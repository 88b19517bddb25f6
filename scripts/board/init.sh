#!/bin/busybox sh
# shellcheck shell=dash  # busybox's ash
# SPDX-License-Identifier: MIT
# /init of the emulated board (first process of the kernel, from the initramfs).
# Mounts the kernel's file systems, loads the drivers of the board's devices, starts udev (so
# programs see device properties as on a Debian board), frees the framebuffer from the text
# console and leaves a shell on the serial console for the host, without echo.
/bin/busybox mkdir -p /usr/bin /usr/sbin /sbin
/bin/busybox --install -s
export PATH=/opt/board/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /tmp
mount -t tmpfs -o mode=755 tmpfs /run
dmesg -n 1

while read -r module; do
    insmod "$module" 2>/dev/null || echo "board: cannot load $module"
done </etc/board/modules
ifconfig lo 127.0.0.1 netmask 255.0.0.0 up

/lib/systemd/systemd-udevd --daemon 2>/dev/null
udevadm trigger --action=add
udevadm settle --timeout=20

for bind in /sys/class/vtconsole/vtcon*/bind; do
    grep -q 'frame buffer' "${bind%/bind}/name" 2>/dev/null && echo 0 >"$bind"
done

stty -echo -onlcr 2>/dev/null
echo "board: ready $(cut -d' ' -f1 /proc/uptime) $(uname -r)"
# A shell that reads its commands as a script from the console is not interactive: no prompt,
# no line editing.
sh /dev/console
echo "board: the console shell ended"
exec poweroff -f
