// SPDX-License-Identifier: MIT
// 125 kHz card reader: five raw bytes per card, handed to a callback as text.
#include "tagreader/rfid_125K.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "device_path_p.h"
#include "reader_monitor_p.h"

namespace {

const char kSettings[] = "19200, 8, 1, n";
constexpr int kIdBytes = 5;

struct Rfid125kUserInfo {
    std::atomic<rfid_read_cb> callback{nullptr};
    std::atomic<uint32_t> user_value{0};
    std::atomic<int> running{0};
    std::atomic<int> fd{-1};
};

Rfid125kUserInfo rfid125kUserInfo;
int ret = -1;  // result of the last crfid_125K_init
char g_device[tagreader::kDevicePathRoom] = "/dev/ttyUSB0";

void format_id(const unsigned char (&id)[kIdBytes], char *text) {
    std::snprintf(text, 15, "%02x:%02x:%02x:%02x:%02x", id[0], id[1], id[2], id[3], id[4]);
}

// Reads one identifier; 1 done, 0 the run ends, -1 read failure.
int monitor_read_id(const tagreader::MonitorRun &run, unsigned char (&id)[kIdBytes]) {
    int have = 0;
    while (have < kIdBytes) {
        const int w = run.wait_readable(run.fd);
        if (w <= 0) return w;
        const ssize_t n = read(run.fd, id + have, static_cast<std::size_t>(kIdBytes - have));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return -1;
        have += static_cast<int>(n);
    }
    return 1;
}

void rfid_125K_monitor(tagreader::MonitorRun &run) {
    char text[15];
    while (run.running()) {
        unsigned char id[kIdBytes];
        const int r = monitor_read_id(run, id);
        if (r == 0) return;
        if (r < 0) {
            std::printf("read the serial error\n");
            std::fflush(stdout);
            return;
        }
        format_id(id, text);
        run.deliver(text);
    }
}

int open_device() {
    int fd = -1;
    crfid_125K_init(&fd);
    return fd;
}

void on_start(tagreader::MonitorRun &run) {
    rfid125kUserInfo.fd.store(run.fd);
    rfid125kUserInfo.running.store(1);
}

void close_device(tagreader::MonitorRun &run) {
    rfid125kUserInfo.fd.store(-1);
    rfid125kUserInfo.running.store(0);
    serial_stop(&run.fd);
}

const tagreader::MonitorHooks kHooks = {"rfid125k", open_device, on_start, rfid_125K_monitor,
                                        close_device};
tagreader::ReaderMonitor &g_monitor = *new tagreader::ReaderMonitor(kHooks);

}  // namespace

extern "C" {

int crfid_125K_set_device(const char *path) { return tagreader::set_device_path(g_device, path); }

int crfid_125K_init(int *fd) {
    ret = serial_start(fd, g_device, kSettings);
    if (ret != 0) {
        const int err = errno;
        std::printf("%s:%s:%s\n", g_device, kSettings, std::strerror(err));
        std::fflush(stdout);
        ret = -2;
        return -2;
    }
    return 0;
}

int crfid_125K_register(rfid_read_cb callback, uint32_t user_value) {
    Rfid125kUserInfo &info = rfid125kUserInfo;
    info.callback.store(callback);
    info.user_value.store(user_value);
    g_monitor.start(callback, user_value);
    return 0;
}

int rfid_125K_read_id(int fd, char *text) {
    unsigned char id[kIdBytes];
    for (unsigned char &b : id) {
        if (_read_from_serial(fd, &b) != 0) return -1;
    }
    if (text != nullptr) format_id(id, text);
    return 1;
}

int crfid_125K_running(void) { return g_monitor.active() ? 1 : 0; }

int crfid_125K_unregister(void) {
    // The thread is joined before the descriptor closes, so it never reads a closed or
    // reused descriptor; from the callback, the thread ends when the callback returns.
    g_monitor.stop();
    return 0;
}

}  // extern "C"
