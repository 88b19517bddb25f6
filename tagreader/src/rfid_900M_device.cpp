// SPDX-License-Identifier: MIT
// 900 MHz UHF reader: the device, the checksum and the receive of one answer frame.
#include "tagreader/rfid_900M.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "device_path_p.h"
#include "rfid_900M_decoder_p.h"
#include "rfid_900M_line_p.h"

extern "C" {
const unsigned char RFID_ID_Const[120] = {
    0xE2, 0x00, 0x44, 0x69, 0x69, 0x07, 0x00, 0x70, 0x05, 0x80, 0xD6, 0x16, 0x55, 0x55, 0xAA,
    0xAA, 0x82, 0x13, 0x00, 0x56, 0x06, 0x20, 0xD6, 0xD8, 0xE2, 0x00, 0x53, 0x82, 0x82, 0x13,
    0x00, 0x51, 0x06, 0x00, 0xD6, 0xC2, 0xE3, 0x2A, 0x77, 0xDD, 0x93, 0xEA, 0xDC, 0x7B, 0x00,
    0x00, 0x29, 0x9E, 0xE3, 0x2A, 0x77, 0xDD, 0x93, 0xEA, 0xDC, 0x7B, 0x00, 0x00, 0x29, 0x9F,
    0xE3, 0x2A, 0x77, 0xDD, 0x93, 0xEA, 0xDC, 0x7B, 0x00, 0x00, 0x29, 0x9D, 0x03, 0xB8, 0x80,
    0x24, 0x90, 0x01, 0x20, 0x86, 0x00, 0x42, 0x94, 0x51, 0x03, 0xB8, 0x80, 0x24, 0x90, 0x01,
    0x20, 0x86, 0x00, 0x55, 0x86, 0x48, 0xE2, 0x00, 0x44, 0x69, 0x69, 0x07, 0x00, 0x79, 0x05,
    0x70, 0xD6, 0x39, 0xE2, 0x00, 0x68, 0x63, 0x63, 0x0F, 0x01, 0x04, 0x27, 0x20, 0x06, 0xEE,
};
}

namespace {

// Guards g_path.text, which one thread may set while another starts the device.
std::mutex g_path_mutex;
tagreader::DevicePath g_path;

}  // namespace

extern "C" {

int crfid_900M_set_device(const char *path)
{
    if (!path || !*path)
        return -1;
    std::lock_guard<std::mutex> lock(g_path_mutex);
    // Tested before the copy, so a path that is too long is refused whole and the earlier one
    // stays. A length equal to the array size is refused too, as the terminating zero needs a
    // place.
    if (std::strlen(path) >= sizeof g_path.text)
        return -1;
    std::snprintf(g_path.text, sizeof g_path.text, "%s", path);
    return 0;
}

int crfid_900M_init(int *fd)
{
    char path[256];
    {
        // Copying the path lets the lock go before the device is opened; a path set after this
        // counts from the next init.
        std::lock_guard<std::mutex> lock(g_path_mutex);
        std::snprintf(path, sizeof path, "%s", g_path.text);
    }
    const char *settings = tagreader::uhf::kSettings;
    if (!fd) {
        std::printf("%s:%s:%s\n", path, settings, std::strerror(EINVAL));
        std::fflush(stdout);
        return -1;
    }
    // serial_start closes a descriptor still held in *fd before it opens the device.
    if (serial_start(fd, path, settings) != 0) {
        // printf and fflush may change errno, so it is saved first and put back for the caller.
        const int err = errno;
        std::printf("%s:%s:%s\n", path, settings, std::strerror(err));
        std::fflush(stdout);
        errno = err;
        return -1;
    }
    return 0;
}

int crfid_900M_uninit(int *fd)
{
    return serial_stop(fd);
}

int check_sum(unsigned char *buf, int len)
{
    // A negative len has to stop here, since the cast to size_t would turn it into a huge length.
    if (!buf || len <= 0)
        return 0;
    // For A0 03 50 the byte sum is 0xF3 and the result 0x0D; with that byte appended the sum is 0
    // modulo 256, which is what uhf_whole_answer tests.
    return tagreader::uhf_checksum(buf, static_cast<size_t>(len));
}

int crfid_900M_read_serial(int fd, unsigned char *buf, int size, int unused)
{
    (void)unused;
    // A size of 0 is let through to the receive; only a negative one is refused.
    if (!buf || size < 0)
        return -1;
    return tagreader::uhf::receive_direct(fd, buf, size, nullptr);
}

void crfid_900M_get_rfid_again(void) { }
void crfid_900M_receive_new_frame(void) { }
void check_lost(void) { }

}  // extern "C"
