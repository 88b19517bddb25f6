// SPDX-License-Identifier: MIT
/* Serial line layer of libtagreader: open a reader's terminal device from a settings text
 * such as "19200, 8, 1, n", write bytes, and read them with or without a time limit.
 *
 * Descriptors are plain ints owned by the caller; -1 means "no device open".
 * Results: 0 success, -1 failure, -2 time-out (timed reads only). */
#ifndef TAGREADER_RFID_BASIC_H
#define TAGREADER_RFID_BASIC_H

#include <stdint.h>

#include "tagreader_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Callback of the reader drivers that run a monitor thread (125 kHz reader, 900 MHz reader,
 * scan gun). Called on the driver's monitor thread with a NUL-terminated text that lives only
 * during the call, and the user value given at registration.
 *
 * Waits through other libraries: the drivers see only their own monitor threads. A thread of
 * another library, also one inside that library's callback (e.g. a gateway registration's
 * event thread), counts as outside: a driver's register or unregister called there waits for
 * the driver's running callback to return. If that callback in turn waits for the other
 * thread (e.g. it unregisters the registration whose callback made the call, which waits for
 * its own callback to return), neither wait ever ends. Break such a cycle on one side: hand
 * the unregister to another thread (e.g. a queued call to the program's main loop) and do not
 * wait for it inside the callback. Once that call returns, its usual promise holds. */
typedef void (*rfid_read_cb)(const char *text, uint32_t user_value);

/* Opens path and configures it from settings ("baud, data bits, stop bits, parity"):
 * baud from 50 to 230400 (standard rates only), data bits 5/6/7 (anything else gives 8),
 * stop bits 1 only, parity E/e even, O/o odd, anything else none. The line is put in raw mode
 * (receiver on, modem lines ignored, one byte at a time). A descriptor still held in *fd is
 * closed first. The line is taken for this descriptor alone (TIOCEXCL and an exclusive
 * flock): while it is open, another serial_start() on the same device fails with errno EBUSY.
 * Returns 0 with the descriptor in *fd, or -1 with *fd at -1. */
TAGREADER_EXPORT int serial_start(int *fd, const char *path, const char *settings);

/* Closes *fd when it is 0 or more (giving the line back) and sets it to -1. Returns 0. */
TAGREADER_EXPORT int serial_stop(int *fd);

/* One write() of one byte; returns its result (1, or -1). */
TAGREADER_EXPORT int serial_write(int fd, unsigned char byte);

/* One write() of len bytes; returns its result (the count written, or -1). */
TAGREADER_EXPORT int serial_write_buf(int fd, const void *buf, int len);

/* Waits without a time limit, then reads one byte. 0 on success, -1 on failure or hang-up. */
TAGREADER_EXPORT int _read_from_serial(int fd, unsigned char *byte);

/* Waits without a time limit, then reads what is available, at most 1024 bytes, into buf
 * (which holds at least 1024 bytes). Returns the count (1 to 1024) or -1. */
TAGREADER_EXPORT int _read_from_serial_buf(int fd, void *buf);

/* Waits at most 1 s plus usec microseconds (usec below one million), then reads one byte.
 * 0 on success; -2 when the wait ended without data: nothing came in time, a signal
 * interrupted the wait, or fd is not an open descriptor; -1 when the read failed (hang-up
 * included) or fd is negative. A caller with a longer bound waits again after a -2. */
TAGREADER_EXPORT int _read_from_serial_timeout(int fd, unsigned char *byte, int usec);

/* Waits as _read_from_serial_timeout does and reads at most size bytes when data came.
 * Returns 0 after a read or a time-out, -1 when the read failed or fd is negative. The count
 * read is not reported. */
TAGREADER_EXPORT int _read_from_serial_timeout_buf(int fd, void *buf, int size, int usec);

#ifdef __cplusplus
}
#endif

#endif /* TAGREADER_RFID_BASIC_H */
