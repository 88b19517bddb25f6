// SPDX-License-Identifier: MIT
/* The public headers compile as plain C, and the card records have the sizes
 * the readers' data layout gives them. */
#include "tagreader/tagreader.h"

_Static_assert(sizeof(Rfid1356MBlock) == 24, "block record is 24 bytes");
_Static_assert(sizeof(Rfid1356MPurse) == 13, "purse record is 13 bytes");
_Static_assert(sizeof(Rfid1356MBackup) == 9, "backup record is 9 bytes");

int tagreader_header_check(void);
int tagreader_header_check(void)
{
    rfid_read_cb cb = 0;
    return cb == 0 ? crfid_13_56M_uninit() : 0;
}
