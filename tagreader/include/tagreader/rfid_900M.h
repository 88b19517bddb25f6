// SPDX-License-Identifier: MIT
/* Driver of the 900 MHz UHF tag reader/writer (9600 baud, 8 data bits, 1 stop bit, no parity).
 *
 * Register first: crfid_900M_multi_reader_register() opens the device, starts continuous
 * reading and a monitor thread that hands the EPC text of every tag record to the callback.
 * The commands below run on the caller's thread over the same device while registered; each
 * tries up to ten times and returns 1 for success, 0 after ten failed attempts (or when its
 * arguments are refused: nothing is sent then). Byte arguments are passed as int and only
 * their low eight bits are sent. */
#ifndef TAGREADER_RFID_900M_H
#define TAGREADER_RFID_900M_H

#include <stdint.h>

#include "rfid_basic.h"
#include "tagreader_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Ten EPC values of 12 bytes each, for client programs. */
TAGREADER_EXPORT extern const unsigned char RFID_ID_Const[120];

/* Device path of the reader, "/dev/ttyUSB0" by default. The path is copied; returns 0, or -1
 * for a null, empty or over-long path (the path in use stays). Takes effect at the next
 * registration or crfid_900M_init(). */
TAGREADER_EXPORT int crfid_900M_set_device(const char *path);

/* Opens the reader's device at "9600, 8, 1, n" into *fd. 0 on success; on failure prints
 * "<path>:<settings>:<error text>" and returns -1 with *fd at -1. */
TAGREADER_EXPORT int crfid_900M_init(int *fd);
/* Closes *fd and leaves -1 in it. Returns 0. */
TAGREADER_EXPORT int crfid_900M_uninit(int *fd);

/* Two's complement of the byte sum of the first len bytes (0 to 255). */
TAGREADER_EXPORT int check_sum(unsigned char *buf, int len);

/* Receives one answer frame (header 0xE4 or 0xE0) into buf of capacity size. 0 when a frame
 * completed; -1 when a byte did not come within about one second, the wait failed, or the
 * bytes did not complete a frame within 3 seconds. The last argument has no effect. */
TAGREADER_EXPORT int crfid_900M_read_serial(int fd, unsigned char *buf, int size, int unused);

/* Kept for compatibility: they do nothing. */
TAGREADER_EXPORT void crfid_900M_get_rfid_again(void);
TAGREADER_EXPORT void crfid_900M_receive_new_frame(void);
TAGREADER_EXPORT void check_lost(void);

/* Reader management. */
TAGREADER_EXPORT int crfid_900M_stop_reader(void);
TAGREADER_EXPORT int crfid_900M_reset_reader(void);
TAGREADER_EXPORT int crfid_900M_read_reader_version(int unused, unsigned char *version);
TAGREADER_EXPORT int crfid_900M_set_single_para(int a, int b, int c, int value);
TAGREADER_EXPORT int crfid_900M_inquire_single_para(int a, int b, int c, unsigned char *value);
/* n from 0 to 249 */
TAGREADER_EXPORT int crfid_900M_set_multi_para(int a, int n, int c, int d, unsigned char *values);
/* n from 0 to 255 */
TAGREADER_EXPORT int crfid_900M_inquire_multi_para(int a, int n, int c, int d,
                                                   unsigned char *values);
TAGREADER_EXPORT int crfid_900M_buzzer_ctrl(int a, int b);

/* Tag commands. */
TAGREADER_EXPORT int crfid_900M_epc_identify(unsigned char *epc);
TAGREADER_EXPORT int crfid_900M_reading_epc(void);
TAGREADER_EXPORT int rfid_900M_init_epc(void);
TAGREADER_EXPORT int rfid_900M_read_epc_single_data(int a, int b, int c, int d,
                                                    unsigned char *word);
TAGREADER_EXPORT int crfid_900M_get_tid_data(int a, int *epc, int *tid);
TAGREADER_EXPORT int crfid_900M_write_epc_single_word(int a, int b, int c, int d, int e, int f);
/* n from 0 to 124 words */
TAGREADER_EXPORT int crfid_900M_write_epc_multi_word(int a, int b, int c, int d, int n,
                                                     unsigned char *data);
/* n from 0 to 124 words */
TAGREADER_EXPORT int crfid_900M_write_epc_multi_word2(int a, int b, int c, int n,
                                                      unsigned char *data);
/* n from 0 to 125 words */
TAGREADER_EXPORT int crfid_900M_quick_write_epc(int a, int n, unsigned char *data);
TAGREADER_EXPORT int crfid_900M_lable_lock(int a, int b, int c, int d, int e, int f);
TAGREADER_EXPORT int crfid_900M_lable_unlock(int a, int b, int c, int d, int e, int f);
/* Sends the get-data request without reading an answer; the result of the write. */
TAGREADER_EXPORT int crfid_900M_get_rfid_data(void);
/* Fetches the reader's list of seen tags: the EPCs of up to ten records into epcs (120 bytes).
 * The list ends after the first all-zero record, which is copied; records that did not arrive
 * count as all-zero. Returns the number of zero bytes of the last record copied: 12 means the
 * list ended early. */
TAGREADER_EXPORT int crfid_900M_get_rfid_data_again(unsigned char *epcs);

/* Multi-tag monitor. The callback (may be null) gets the EPC of every tag record as lowercase
 * hexadecimal without leading zeros or separators. Registration replaces an earlier one.
 * Unregistration stops and joins the monitor thread. Both return 0.
 * Register and unregister may be called from any thread, several at once, and from the callback
 * itself: at most one monitor thread reads the device, and once a call made outside the
 * callback returns, no callback of an earlier registration runs. A call from the callback ends
 * its own registration when the callback returns. A call made from another streaming driver's
 * callback counts as made outside, unless this driver's callback waits (directly or through
 * others) for that callback to return: then it returns without waiting, as waiting could never
 * end, and the callback running then is the registration's last. A thread of another library
 * counts as outside, whatever it waits for (see rfid_read_cb for cycles through it). */
TAGREADER_EXPORT int crfid_900M_multi_reader_register(rfid_read_cb callback, uint32_t user_value);
TAGREADER_EXPORT void *rfid_900M_multi_monitor(void *unused);
TAGREADER_EXPORT int crfid_900M_multi_reader_unregister(void);

/* 1 while a registration's monitor thread reads the device; 0 before, after unregistering, or
 * once the thread ended on a read error (a hang-up). */
TAGREADER_EXPORT int crfid_900M_multi_reader_running(void);

#ifdef __cplusplus
}
#endif

#endif /* TAGREADER_RFID_900M_H */
