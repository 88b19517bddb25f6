// SPDX-License-Identifier: MIT
/* libtagreader: drivers for serial RFID readers. Include this header for all of them, or the
 * header of one layer or reader. */
#ifndef TAGREADER_TAGREADER_H
#define TAGREADER_TAGREADER_H

#include "rfid_125K.h"
#include "rfid_13_56M.h"
#include "rfid_900M.h"
#include "rfid_basic.h"
#include "rfid_scan_gun.h"

#endif /* TAGREADER_TAGREADER_H */
