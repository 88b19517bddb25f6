// SPDX-License-Identifier: MIT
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
    std::atomic<rfid_read_cb> callback{nullptr};
    std::atomic<uint32_t> user_value{0};
    std::atomic<int> running{0};
    std::atomic<int> fd{-1};
};

RfidScanGunUserInfo rfidScanGunUserInfo;
int ret = -1;  // result of the last crfid_scan_gun_init
char g_device[tagreader::kDevicePathRoom] = "/dev/ttyUSB0";

void rfid_scan_gun_monitor(tagreader::MonitorRun &run) {
    // The largest burst one read returns, and its NUL.
    char buffer[kBurstMax + 1];
    while (run.running()) {
        std::memset(buffer, 0, sizeof buffer);
        const int w = run.wait_readable(run.fd);
        if (w == 0) return;
        ssize_t n = -1;
        if (w > 0) {
            n = read(run.fd, buffer, kBurstMax);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        }
        if (n <= 0) {
            std::fprintf(stderr, "read the serial error\n");
            return;
        }
        run.deliver(buffer);
    }
}

int open_device() {
    int fd = -1;
    crfid_scan_gun_init(&fd);
    return fd;
}

void on_start(tagreader::MonitorRun &run) {
    rfidScanGunUserInfo.fd.store(run.fd);
    rfidScanGunUserInfo.running.store(1);
}

void close_device(tagreader::MonitorRun &run) {
    rfidScanGunUserInfo.fd.store(-1);
    rfidScanGunUserInfo.running.store(0);
    serial_stop(&run.fd);
}

const tagreader::MonitorHooks kHooks = {"scangun", open_device, on_start, rfid_scan_gun_monitor,
                                        close_device};
tagreader::ReaderMonitor &g_monitor = *new tagreader::ReaderMonitor(kHooks);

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
    rfidScanGunUserInfo.callback.store(callback);
    rfidScanGunUserInfo.user_value.store(user_value);
    g_monitor.start(callback, user_value);
    return 0;
}

int rfid_scan_gun_read_id(int fd, void *buf) { return _read_from_serial_buf(fd, buf); }

int crfid_scan_gun_running(void) { return g_monitor.active() ? 1 : 0; }

int crfid_scan_gun_unregister(void) {
    // Joined before the descriptor closes: never a read of a closed descriptor.
    g_monitor.stop();
    return 0;
}

}  // extern "C"
