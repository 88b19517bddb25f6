// SPDX-License-Identifier: MIT
/* 13.56 MHz card reader/writer: the framed command link and the card operations.
 *
 * The reader answers each framed command with one framed reply. Every call runs
 * on the caller's thread; the link serves one thread at a time (the descriptor
 * and the receive state are library-wide and unlocked).
 *
 * Card operations and wrappers return:
 *   0  success: the reader answered with status 0
 *   1  no reply: nothing, or no frame with a good checksum, within the time limits
 *   2  the reader refused: its reply carried a nonzero status byte
 *   3  crfid_13_56M_write_purse only: the operation letter is none of 'M', 'O', 'P'
 * Outputs are written only on success; after 1 or 2 they keep what they held.
 */
#ifndef TAGREADER_RFID_13_56M_H
#define TAGREADER_RFID_13_56M_H

#include <stdint.h>

#include "rfid_basic.h"
#include "tagreader_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Block record of crfid_13_56M_read_block / crfid_13_56M_write_block (24 bytes). */
typedef struct Rfid1356MBlock {
    unsigned char key_type; /* key selector byte sent in the authentication */
    unsigned char block; /* block number */
    unsigned char key[6]; /* card key of that block, sent as given */
    unsigned char data[16]; /* filled by a read, sent by a write */
} Rfid1356MBlock;

/* Value-block ("purse") record of crfid_13_56M_read_purse / _write_purse (13 bytes). */
typedef struct Rfid1356MPurse {
    unsigned char op; /* 'M' initialise, 'O' decrement, 'P' increment (write only) */
    unsigned char key_type;
    unsigned char block;
    unsigned char key[6];
    unsigned char value[4]; /* sent by a write, filled by a read; bytes as the card keeps them */
} Rfid1356MPurse;

/* Record of crfid_13_56M_backup_purse (9 bytes): copies source's value into target. */
typedef struct Rfid1356MBackup {
    unsigned char key_type; /* used for both blocks */
    unsigned char source;
    unsigned char target;
    unsigned char key[6]; /* used for both blocks */
} Rfid1356MBackup;

/* Receive state of the link, one byte each. A frame cut short by a time-out
 * continues in the next receive until the next start byte. */
TAGREADER_EXPORT extern unsigned char g_cPackageStarted; /* 1 inside a frame */
TAGREADER_EXPORT extern unsigned char g_b0x10Received; /* 1 right after an escape byte */
TAGREADER_EXPORT extern unsigned char g_cReceiveCounter; /* bytes stored for the current frame */
TAGREADER_EXPORT extern unsigned char g_cCheckSum; /* checksum of the last command sent */
TAGREADER_EXPORT extern unsigned char g_cCheckSum0; /* sum of the stored reply bytes but the last */
TAGREADER_EXPORT extern unsigned char g_bReceiveOK; /* set to 1 when a frame is accepted */

/* Sets the device the next crfid_13_56M_init opens ("/dev/ttyUSB0" by default).
 * The path is copied. Returns 0, or -1 for a null, empty or over-long path. */
TAGREADER_EXPORT int crfid_13_56M_set_device(const char *path);

/* Opens the reader's device at "19200, 8, 1, n" (a device still open is closed
 * first). Returns 0, or -1 after printing "path:settings:error" on stdout. */
TAGREADER_EXPORT int crfid_13_56M_init(void);
/* Closes the device; returns 0. */
TAGREADER_EXPORT int crfid_13_56M_uninit(void);

/* Writes the frame of a command buffer: cmd[0] is the count N, cmd[1..N-2] the
 * content (0x00, 0x00, length byte, code, parameters). The frame is 0x02, the
 * content and its sum, each 0x02/0x03/0x10 escaped by 0x10, then 0x03. */
TAGREADER_EXPORT void crfid_13_56M_send_cmd(const unsigned char *cmd);

/* Receives one reply frame into reply (unstuffed, checksum last), waiting at most
 * 1 s + usec for each byte and 3 s in all. A frame whose checksum does not match,
 * an empty one and one of more than 23 bytes are dropped and the wait goes on.
 * Returns 0 for a frame, -1 on time-out, read failure or a capacity below 24. */
TAGREADER_EXPORT int crfid_13_56M_from_serial_timeout(unsigned char *reply, int capacity, int usec);

/* Card operations: one command exchange each. */
TAGREADER_EXPORT int
crfid_13_56M_search_cmd(int flag); /* request: 0x26 if flag, else wake-up 0x52 */
TAGREADER_EXPORT int crfid_13_56M_anti_cmd(unsigned char *serial); /* serial[4] out */
TAGREADER_EXPORT int crfid_13_56M_select_cmd(const unsigned char *serial, unsigned char *answer);
TAGREADER_EXPORT int crfid_13_56M_auth_cmd(int key_type, int block, const unsigned char *key);
TAGREADER_EXPORT int crfid_13_56M_read_cmd(int block, unsigned char *data); /* data[16] out */
TAGREADER_EXPORT int crfid_13_56M_write_cmd(int block, const unsigned char *data);
TAGREADER_EXPORT int crfid_13_56M_purse_init_cmd(int block, const unsigned char *value);
TAGREADER_EXPORT int crfid_13_56M_purse_read_cmd(int block,
                                                 unsigned char *value); /* value[4] out */
TAGREADER_EXPORT int crfid_13_56M_purse_dec_cmd(int block, const unsigned char *value);
TAGREADER_EXPORT int crfid_13_56M_purse_inc_cmd(int block, const unsigned char *value);
TAGREADER_EXPORT int crfid_13_56M_purse2buf_cmd(int block); /* value block -> reader's buffer */
TAGREADER_EXPORT int crfid_13_56M_buf2purse_cmd(int block); /* reader's buffer -> value block */
TAGREADER_EXPORT int crfid_13_56M_halt_card(void);
TAGREADER_EXPORT int crfid_13_56M_set_antenna(int setting);
TAGREADER_EXPORT int crfid_13_56M_set_leds(int setting);

/* Wrappers: each stops at its first step that does not give 0 and returns it. */
/* Search, anti-collision into serial[4], select. */
TAGREADER_EXPORT int crfid_13_56M_search_card(int flag, unsigned char *serial);
TAGREADER_EXPORT int crfid_13_56M_read_block(Rfid1356MBlock *rec); /* authenticate, read */
TAGREADER_EXPORT int crfid_13_56M_write_block(Rfid1356MBlock *rec); /* authenticate, write */
TAGREADER_EXPORT int crfid_13_56M_read_purse(Rfid1356MPurse *rec); /* authenticate, read value */
/* Authenticate, then initialise/decrement/increment by rec->op; 3 for another letter. */
TAGREADER_EXPORT int crfid_13_56M_write_purse(Rfid1356MPurse *rec);
/* Authenticate source, copy it to the reader's buffer, authenticate target, write it. */
TAGREADER_EXPORT int crfid_13_56M_backup_purse(Rfid1356MBackup *rec);

#ifdef __cplusplus
}
#endif

#endif
