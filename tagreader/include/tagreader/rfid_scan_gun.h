// SPDX-License-Identifier: MIT
/* Hand-held scan gun: raw bursts of bytes at "115200, 8, 1, n".
 *
 * A monitor thread reads whatever has arrived (up to 1024 bytes) and calls the
 * registered rfid_read_cb with that burst as a NUL-terminated text and the user
 * value. No delimiter is looked for: a scan split over two reads arrives in two
 * calls; a zero byte inside a burst ends the text as the callback sees it. The
 * callback runs on the monitor thread; the text lives only during the call.
 * Messages go to standard error.
 */
#ifndef TAGREADER_RFID_SCAN_GUN_H
#define TAGREADER_RFID_SCAN_GUN_H

#include <stdint.h>

#include "rfid_basic.h"
#include "tagreader_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the device the next registration opens ("/dev/ttyUSB0" by default).
 * The path is copied. Returns 0, or -1 for a null, empty or over-long path. */
TAGREADER_EXPORT int crfid_scan_gun_set_device(const char *path);

/* Opens the device into *fd. Returns 0, or -2 after printing "path:settings:error"
 * on stderr. */
TAGREADER_EXPORT int crfid_scan_gun_init(int *fd);

/* Opens the device and starts the monitor thread. callback may be null. Always
 * returns 0. A registration still active is ended first.
 * Register and unregister may be called from any thread, several at once, and from
 * the callback itself: at most one monitor thread reads the device, and once a call
 * made outside the callback returns, no callback of an earlier registration runs. A
 * call from the callback ends its own registration when the callback returns.
 * A call made from another streaming driver's callback counts as made outside, unless
 * this driver's callback waits (directly or through others) for that callback to
 * return: then it returns without waiting, as waiting could never end, and the
 * callback running then is the registration's last. A thread of another library counts
 * as outside, whatever it waits for (see rfid_read_cb for cycles through it). */
TAGREADER_EXPORT int crfid_scan_gun_register(rfid_read_cb callback, uint32_t user_value);

/* One read of whatever is available (no time limit) into buf (>= 1024 bytes).
 * Returns the count read (1 to 1024) or -1. */
TAGREADER_EXPORT int rfid_scan_gun_read_id(int fd, void *buf);

/* Wakes and joins the monitor thread, then closes the device. After it returns
 * no callback runs. Always returns 0. */
TAGREADER_EXPORT int crfid_scan_gun_unregister(void);

/* 1 while a registration's monitor thread reads the device; 0 before, after
 * unregistering, or once the thread ended on a read error (a hang-up). */
TAGREADER_EXPORT int crfid_scan_gun_running(void);

#ifdef __cplusplus
}
#endif

#endif
