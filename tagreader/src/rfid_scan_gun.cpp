// SPDX-License-Identifier: MIT
// Scan gun: every burst of bytes that arrives is handed to a callback as text.
#include "tagreader/rfid_scan_gun.h"

#include "stream_driver_p.h"

namespace {

using RfidScanGunUserInfo = tagreader::StreamDriver;

RfidScanGunUserInfo &rfidScanGunUserInfo = *new RfidScanGunUserInfo(tagreader::kScanGunReader);

}  // namespace

extern "C" {

int crfid_scan_gun_set_device(const char *path)
{
    return rfidScanGunUserInfo.set_device(path);
}

int crfid_scan_gun_init(int *fd)
{
    return rfidScanGunUserInfo.init(fd);
}

int crfid_scan_gun_register(rfid_read_cb callback, uint32_t user_value)
{
    return rfidScanGunUserInfo.register_reader(callback, user_value);
}

int rfid_scan_gun_read_id(int fd, void *buf)
{
    return _read_from_serial_buf(fd, buf);
}

int crfid_scan_gun_running(void)
{
    return rfidScanGunUserInfo.running();
}

int crfid_scan_gun_unregister(void)
{
    return rfidScanGunUserInfo.unregister();
}

}  // extern "C"
