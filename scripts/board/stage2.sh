#!/bin/sh
# SPDX-License-Identifier: MIT
# First boot of the board's disk image (init=/stage2.sh): runs debootstrap's second stage
# (unpacks and configures every package with the guest's own dpkg), then sets the machine up
# as the board runs it and powers off. Every line it prints carries the guest's uptime, so the
# build log shows where the time goes; its last line tells the host how it went.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev 2>/dev/null
mount -o remount,rw /

# stamped: the lines of standard input with the uptime in front (no process per line).
stamped() {
    while IFS= read -r line; do
        read -r up _ </proc/uptime
        echo "[$up] $line"
    done
}

# off: the file system clean and read-only, then power off (reboot when that does not take:
# QEMU runs with -no-reboot, and panic=1 ends it should this script ever end).
off() {
    sync
    mount -o remount,ro / 2>/dev/null
    echo o >/proc/sysrq-trigger
    sleep 5
    echo b >/proc/sysrq-trigger
    sleep 30
}

echo "stage2: debootstrap second stage" | stamped
# Each package's files unpacked without an fsync per file: a half-made image is thrown away
# anyway (the host keeps it under another name until the end). Only for this first boot.
echo force-unsafe-io >/etc/dpkg/dpkg.cfg.d/zz-first-boot
{ /debootstrap/debootstrap --second-stage; echo $? >/tmp/stage2.rc; } 2>&1 | stamped
# debootstrap unmounts /proc when it ends.
mountpoint -q /proc || mount -t proc proc /proc
if [ "$(cat /tmp/stage2.rc)" != 0 ]; then
    tail -n 30 /debootstrap/debootstrap.log 2>/dev/null
    echo "stage2: FAILED"
    off
fi
rm -f /etc/dpkg/dpkg.cfg.d/zz-first-boot

{
echo board >/etc/hostname
printf '127.0.0.1\tlocalhost\n127.0.1.1\tboard\n' >/etc/hosts
printf 'LABEL=root\t/\text4\terrors=remount-ro\t0\t1\n' >/etc/fstab
passwd -d root >/dev/null
# The console carries the kernel's and systemd's lines only; the host talks to the board's
# command shell (board-shell.service) on its own UART.
systemctl mask serial-getty@ttyAMA0.service getty@tty1.service >/dev/null 2>&1
systemctl enable board-shell.service >/dev/null 2>&1
# The modules of the armmp kernel copied in beside the packages.
for release in /lib/modules/*; do depmod -a "${release##*/}"; done
# The journal on the disk, as a board keeps it, and no wait for a network nobody has.
mkdir -p /var/log/journal
systemctl mask systemd-networkd-wait-online.service >/dev/null 2>&1
apt-get clean
rm -rf /var/lib/apt/lists/* /debootstrap
echo "stage2: set up"
} 2>&1 | stamped
echo "stage2: done"
off
