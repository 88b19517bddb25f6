// SPDX-License-Identifier: MIT
/* 125 kHz card reader: five raw identifier bytes per card at "19200, 8, 1, n".
 *
 * A monitor thread groups the byte stream in fives and calls the registered
 * rfid_read_cb with a text such as "0a:1b:2c:3d:4e" and the user value. The
 * callback runs on the monitor thread; the text lives only during the call.
 * One registration exists at a time. The 125 kHz reader and the scan gun share
 * the default device path, so a program uses one of them at a time.
 */
#ifndef TAGREADER_RFID_125K_H
#define TAGREADER_RFID_125K_H

#include <stdint.h>

#include "rfid_basic.h"
#include "tagreader_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the device the next registration opens ("/dev/ttyUSB0" by default).
 * The path is copied. Returns 0, or -1 for a null, empty or over-long path. */
TAGREADER_EXPORT int crfid_125K_set_device(const char *path);

/* Opens the device into *fd. Returns 0, or -2 after printing "path:settings:error"
 * on stdout. */
TAGREADER_EXPORT int crfid_125K_init(int *fd);

/* Opens the device and starts the monitor thread. callback may be null (the
 * identifiers are read and discarded). Always returns 0; a device that does not
 * open is reported only by the printed line. A registration still active is
 * ended first.
 * Register and unregister may be called from any thread, several at once, and from
 * the callback itself: at most one monitor thread reads the device, and once a call
 * made outside the callback returns, no callback of an earlier registration runs. A
 * call from the callback ends its own registration when the callback returns.
 * A call made from another streaming driver's callback counts as made outside, unless
 * this driver's callback waits (directly or through others) for that callback to
 * return: then it returns without waiting, as waiting could never end, and the
 * callback running then is the registration's last. A thread of another library counts
 * as outside, whatever it waits for (see rfid_read_cb for cycles through it). */
TAGREADER_EXPORT int crfid_125K_register(rfid_read_cb callback, uint32_t user_value);

/* Reads five bytes from fd (no time limit) and writes their text (15 bytes with
 * the NUL) into text. Returns 1, or -1 when a read fails. */
TAGREADER_EXPORT int rfid_125K_read_id(int fd, char *text);

/* Wakes and joins the monitor thread, then closes the device. After it returns
 * no callback runs. Always returns 0. */
TAGREADER_EXPORT int crfid_125K_unregister(void);

/* 1 while a registration's monitor thread reads the device; 0 before, after
 * unregistering, or once the thread ended on a read error (a hang-up). */
TAGREADER_EXPORT int crfid_125K_running(void);

#ifdef __cplusplus
}
#endif

#endif
