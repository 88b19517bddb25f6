// SPDX-License-Identifier: MIT
// 125 kHz card reader: five raw bytes per card, handed to a callback as text.
#include "tagreader/rfid_125K.h"

#include "stream_driver_p.h"

namespace {

using Rfid125kUserInfo = tagreader::StreamDriver;

// Allocated and never deleted, so no destructor runs at exit while a monitor thread may still be
// using it.
Rfid125kUserInfo &rfid125kUserInfo = *new Rfid125kUserInfo(tagreader::kRfid125kReader);

}  // namespace

extern "C" {

int crfid_125K_set_device(const char *path)
{
    return rfid125kUserInfo.set_device(path);
}

int crfid_125K_init(int *fd)
{
    return rfid125kUserInfo.init(fd);
}

int crfid_125K_register(rfid_read_cb callback, uint32_t user_value)
{
    return rfid125kUserInfo.register_reader(callback, user_value);
}

int rfid_125K_read_id(int fd, char *text)
{
    constexpr int kIdBytes = tagreader::kRfid125kReader.record_bytes;
    unsigned char id[kIdBytes];
    for (unsigned char &b : id) {
        // Each byte is waited for without a time limit. A failure partway discards the bytes
        // already read and leaves text untouched.
        if (_read_from_serial(fd, &b) != 0)
            return -1;
    }
    // A null text still consumes one whole record from the line.
    if (text != nullptr)
        tagreader::format_record(id, kIdBytes, text);
    // Success is 1 here, unlike the 0 of the serial call above.
    return 1;
}

int crfid_125K_running(void)
{
    return rfid125kUserInfo.running();
}

int crfid_125K_unregister(void)
{
    return rfid125kUserInfo.unregister();
}

}  // extern "C"
