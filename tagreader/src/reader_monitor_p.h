// SPDX-License-Identifier: MIT
// Monitor lifecycle shared by the streaming readers (125 kHz reader, scan gun, 900 MHz
// multi-tag monitor): one registration at a time per driver, each with its own thread, device
// descriptor, callback and wake-up descriptor.
//
// Guarantees, whatever thread calls and whatever the callback does:
//  - at most one monitor thread per driver reads the device;
//  - when stop() or start() returns on a thread that runs no callback, no callback of an
//    earlier registration runs or will run; called from a callback (of any driver), the same
//    holds except for a callback that waits, directly or through others, for the caller's own
//    callback to end: waiting for it could never end, so its run is stopped and left to end
//    by itself (two callbacks that unregister each other's driver both return);
//  - stop() and start() may be called from the callback, and from several threads at once,
//    without deadlock: a thread is only ever joined with no lock held, and never by a thread
//    it waits for.
// A device descriptor is closed only after its thread stopped reading it: by the thread that
// joined it, by the thread itself when it ends unjoined, or by the thread itself from its own
// callback once it is stopped (it reads nothing more after the callback returns), so that the
// callback may register again on the same device.
// All drivers' lifecycles share one lock, so a wait between two drivers can be checked for a
// cycle before it starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tagreader/rfid_basic.h"

namespace tagreader {

class ReaderMonitor;

// One registration: what its thread needs.
struct MonitorRun {
    int fd = -1;  // the device, open for the life of the run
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
    void deliver(const char *text) const
    {
        if (callback != nullptr && running())
            callback(text, user_value);
    }

private:
    friend class ReaderMonitor;
    // Who ends the thread (guarded by the shared lock): nobody yet, a stopper that joins it,
    // or the thread itself, which then closes what is open and lets itself go.
    enum class Ender {
        None,
        Joiner,
        Self
    };
    std::atomic<bool> stop_{false};
    Ender ender_ = Ender::None;
    bool device_open_ = false;
    ReaderMonitor *waiting_in_ = nullptr;  // the lifecycle whose runs this thread waits for
    std::thread thread_;
    ReaderMonitor *owner_ = nullptr;
};

// What a driver plugs into the lifecycle.
struct MonitorHooks {
    const char *thread_name;
    // Opens the device for start()'s arg; returns the descriptor or -1. Runs with no monitor
    // alive.
    int (*open_device)(void *arg);
    // Optional: runs before the thread starts (the run's descriptor is open).
    void (*on_start)(MonitorRun &run);
    // The thread's body: reads run.fd until !run.running() or the device fails.
    void (*body)(MonitorRun &run);
    // Closes the run's descriptor once no thread reads it (and undoes on_start).
    void (*close_device)(MonitorRun &run);
};

class ReaderMonitor
{
public:
    // Drivers keep theirs for the life of the process (never destroyed: a program may exit
    // while registered, and its monitor thread must not meet a destroyed lifecycle).
    explicit ReaderMonitor(const MonitorHooks &hooks) : hooks_(hooks) { }
    ReaderMonitor(const ReaderMonitor &) = delete;
    ReaderMonitor &operator=(const ReaderMonitor &) = delete;

    // Ends the current registration (as stop()), opens the device and starts a thread for the
    // new one. Returns the descriptor (-1 when the device did not open: no thread then).
    int start(rfid_read_cb callback, uint32_t user_value, void *arg = nullptr);
    // Ends the current registration: wakes its thread and waits until it ended. Called from
    // the callback, the thread ends when the callback returns, and no callback follows.
    void stop();
    // True while a registration's thread runs (not stopped, not ended on a read error).
    bool active();

    // The run whose thread calls, or nullptr off the monitor threads.
    static MonitorRun *current_run();

private:
    void end_runs(std::unique_lock<std::mutex> &lock);
    void close_run_device(MonitorRun &run);
    bool wait_would_cycle(const MonitorRun *self) const;
    static void thread_main(std::shared_ptr<MonitorRun> run);

    const MonitorHooks hooks_;
    std::shared_ptr<MonitorRun> current_;
    std::vector<std::shared_ptr<MonitorRun>> ending_;  // stopped, thread not ended yet
};

}  // namespace tagreader
