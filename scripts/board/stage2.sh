#!/bin/sh
# SPDX-License-Identifier: MIT
# First boot of the board's disk image (init=/stage2.sh): runs debootstrap's second stage
# (unpacks and configures every package with the guest's own dpkg), then sets the machine up
# as the board runs it and powers off. Its last console line tells the host how it went.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev 2>/dev/null
mount -o remount,rw /
echo "stage2: debootstrap second stage"
if ! /debootstrap/debootstrap --second-stage; then
    tail -n 30 /debootstrap/debootstrap.log 2>/dev/null
    echo "stage2: FAILED"
    sync
    echo o >/proc/sysrq-trigger
fi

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
echo "stage2: done"
sync
mount -o remount,ro / 2>/dev/null
echo o >/proc/sysrq-trigger
sleep 30
