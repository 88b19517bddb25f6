// Scan gun: every burst of bytes that arrives is handed to a callback as text.
#include "tagreader/rfid_scan_gun.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "device_path_p.h"
#include "reader_monitor_p.h"

namespace {

const char kSettings[] = "115200, 8, 1, n";
constexpr int kBurstMax = 1024;

struct RfidScanGunUserInfo {
    rfid_read_cb callback = nullptr;
    uint32_t user_value = 0;
    std::atomic<int> running{0};
    int fd = -1;
    tagreader::ReaderMonitor thread;
};

RfidScanGunUserInfo rfidScanGunUserInfo;
int ret = -1;  // result of the last crfid_scan_gun_init
char g_device[tagreader::kDevicePathRoom] = "/dev/ttyUSB0";

void rfid_scan_gun_monitor(void *) {
    RfidScanGunUserInfo &info = rfidScanGunUserInfo;
    // The largest burst one read returns, and its NUL.
    char buffer[kBurstMax + 1];
    for (;;) {
        if (info.running.load() != 1 || ret != 0 || !info.thread.running()) return;
        std::memset(buffer, 0, sizeof buffer);
        const int w = info.thread.wait_readable(info.fd);
        if (w == 0) return;
        ssize_t n = -1;
        if (w > 0) {
            n = read(info.fd, buffer, kBurstMax);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        }
        if (n <= 0) {
            std::fprintf(stderr, "read the serial error\n");
            return;
        }
        if (info.callback != nullptr) info.callback(buffer, info.user_value);
    }
}

}  // namespace

extern "C" {

int crfid_scan_gun_set_device(const char *path) { return tagreader::set_device_path(g_device, path); }

int crfid_scan_gun_init(int *fd) {
    ret = serial_start(fd, g_device, kSettings);
    if (ret != 0) {
        const int err = errno;
        std::fprintf(stderr, "%s:%s:%s\n", g_device, kSettings, std::strerror(err));
        ret = -2;
        return -2;
    }
    return 0;
}

int crfid_scan_gun_register(rfid_read_cb callback, uint32_t user_value) {
    RfidScanGunUserInfo &info = rfidScanGunUserInfo;
    if (info.running.load() != 0 || info.fd >= 0) crfid_scan_gun_unregister();
    info.callback = callback;
    info.user_value = user_value;
    info.running.store(1);
    int fd = -1;
    crfid_scan_gun_init(&fd);
    info.fd = fd;
    if (ret == 0) info.thread.start("scangun", rfid_scan_gun_monitor, nullptr);
    return 0;
}

int rfid_scan_gun_read_id(int fd, void *buf) { return _read_from_serial_buf(fd, buf); }

int crfid_scan_gun_unregister(void) {
    RfidScanGunUserInfo &info = rfidScanGunUserInfo;
    info.running.store(0);
    // Joined before the descriptor closes: never a read of a closed descriptor.
    info.thread.stop();
    serial_stop(&info.fd);
    return 0;
}

}  // extern "C"
