// SPDX-License-Identifier: MIT
// Monitor lifecycle shared by the streaming readers (125 kHz reader, scan gun, 900 MHz
// multi-tag monitor): one registration at a time per driver, each with its own thread, device
// descriptor, callback and wake-up descriptor.
//
// Guarantees, whatever thread calls and whatever the callback does:
//  - at most one monitor thread per driver reads the device;
//  - when stop() or start() returns on a thread that is not a monitor thread, no callback of an
//    earlier registration runs or will run;
//  - stop() and start() may be called from the callback, and from several threads at once,
//    without deadlock: a thread is only ever joined with no lock held, and a callback never
//    waits for the end of its own thread.
// A device descriptor is closed only after its thread stopped reading it (joined, or the
// stopping call runs on that very thread between two reads).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "tagreader/rfid_basic.h"

namespace tagreader {

class ReaderMonitor;

// One registration: what its thread needs.
struct MonitorRun {
    int fd = -1;       // the device, open for the life of the run
    int wake_fd = -1;  // eventfd: readable once the run is to end
    rfid_read_cb callback = nullptr;
    uint32_t user_value = 0;
    void *arg = nullptr;  // the driver's

    // On the thread: true while it is to go on.
    bool running() const { return !stop_.load(std::memory_order_acquire); }
    // On the thread: waits, without a time limit, until device is readable (or hung up) or the
    // run is to end. 1 readable, 0 to end, -1 the wait failed. Signals do not end the wait.
    int wait_readable(int device) const;
    // Calls the callback unless the run is to end.
    void deliver(const char *text) const {
        if (callback != nullptr && running()) callback(text, user_value);
    }

private:
    friend class ReaderMonitor;
    std::atomic<bool> stop_{false};
    bool detached_ = false;  // stopped from its own callback (guarded by the owner's mutex)
    std::thread thread_;
    ReaderMonitor *owner_ = nullptr;
};

// What a driver plugs into the lifecycle.
struct MonitorHooks {
    const char *thread_name;
    // Opens the device; returns the descriptor or -1. Runs with no monitor alive.
    int (*open_device)();
    // Optional: runs before the thread starts (the run's descriptor is open).
    void (*on_start)(MonitorRun &run);
    // The thread's body: reads run.fd until !run.running() or the device fails.
    void (*body)(MonitorRun &run);
    // Closes the run's descriptor once no thread reads it (and undoes on_start).
    void (*close_device)(MonitorRun &run);
};

class ReaderMonitor {
public:
    // Drivers keep theirs for the life of the process (never destroyed: a program may exit
    // while registered, and its monitor thread must not meet a destroyed lifecycle).
    explicit ReaderMonitor(const MonitorHooks &hooks) : hooks_(hooks) {}
    ReaderMonitor(const ReaderMonitor &) = delete;
    ReaderMonitor &operator=(const ReaderMonitor &) = delete;

    // Ends the current registration (as stop()), opens the device and starts a thread for the
    // new one. Returns the descriptor (-1 when the device did not open: no thread then).
    int start(rfid_read_cb callback, uint32_t user_value, void *arg = nullptr);
    // Ends the current registration: wakes its thread and joins it. Called from the callback,
    // the thread ends when the callback returns, and no callback follows.
    void stop();
    // True while a registration's thread runs (not stopped, not ended on a read error).
    bool active();

    // The run whose thread calls, or nullptr off the monitor threads.
    static MonitorRun *current_run();

private:
    void end_runs(std::unique_lock<std::mutex> &lock);
    static void thread_main(std::shared_ptr<MonitorRun> run);

    const MonitorHooks hooks_;
    std::mutex mutex_;
    std::condition_variable ended_;
    std::shared_ptr<MonitorRun> current_;
    int ending_ = 0;  // runs stopped whose thread has not ended yet
};

}  // namespace tagreader
