// SPDX-License-Identifier: MIT
#include "reader_monitor_p.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tagreader {

namespace {
thread_local MonitorRun *t_run = nullptr;

void wake(int fd) {
    const uint64_t one = 1;
    ssize_t w;
    do {
        w = write(fd, &one, sizeof one);
    } while (w < 0 && errno == EINTR);
}
}  // namespace

MonitorRun *ReaderMonitor::current_run() { return t_run; }

int MonitorRun::wait_readable(int device) const {
    if (device < 0) return -1;
    pollfd fds[2] = {{device, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    for (;;) {
        if (!running()) return 0;
        const int n = poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;  // the bound is kept across signals
            return -1;
        }
        if (fds[1].revents != 0 || !running()) return 0;
        if (fds[0].revents & POLLNVAL) return -1;
        // Readable, or hung up / in error: the read that follows tells.
        if (fds[0].revents != 0) return 1;
    }
}

// Ends every run but the caller's own; returns with the lock held, no run current and none
// ending (unless the caller is a run being ended: it must not wait for itself).
void ReaderMonitor::end_runs(std::unique_lock<std::mutex> &lock) {
    for (;;) {
        if (current_) {
            std::shared_ptr<MonitorRun> run = std::move(current_);
            run->stop_.store(true, std::memory_order_release);
            wake(run->wake_fd);
            ++ending_;
            if (run.get() == t_run) {
                // From the callback: the thread reads nothing more once it returns, so the
                // device may close now; the thread ends itself (thread_main counts it out).
                run->detached_ = true;
                run->thread_.detach();
                hooks_.close_device(*run);
                continue;
            }
            lock.unlock();
            run->thread_.join();  // no lock held: its callback may call in
            hooks_.close_device(*run);
            close(run->wake_fd);
            lock.lock();
            --ending_;
            ended_.notify_all();
            continue;  // a callback may have started another run meanwhile
        }
        if (ending_ > 0 && !(t_run != nullptr && !t_run->running())) {
            ended_.wait(lock);
            continue;
        }
        return;
    }
}

void ReaderMonitor::thread_main(std::shared_ptr<MonitorRun> run) {
    t_run = run.get();
    run->owner_->hooks_.body(*run);
    ReaderMonitor *owner = run->owner_;
    std::unique_lock<std::mutex> lock(owner->mutex_);
    if (owner->current_ == run) {
        // Ended on its own (the device failed): nobody joins it, it lets itself go.
        owner->current_.reset();
        run->stop_.store(true, std::memory_order_release);
        run->thread_.detach();
        owner->hooks_.close_device(*run);
        close(run->wake_fd);
    } else if (run->detached_) {
        // Stopped from its own callback: the device is closed already.
        close(run->wake_fd);
        --owner->ending_;
        owner->ended_.notify_all();
    }
    // Otherwise its stopper joins it, then closes and counts it out.
    lock.unlock();
    t_run = nullptr;
}

int ReaderMonitor::start(rfid_read_cb callback, uint32_t user_value, void *arg) {
    std::unique_lock<std::mutex> lock(mutex_);
    end_runs(lock);
    auto run = std::make_shared<MonitorRun>();
    run->callback = callback;
    run->user_value = user_value;
    run->arg = arg;
    run->owner_ = this;
    run->fd = hooks_.open_device();
    if (run->fd < 0) return -1;
    run->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (run->wake_fd < 0) {
        hooks_.close_device(*run);
        return -1;
    }
    if (hooks_.on_start != nullptr) hooks_.on_start(*run);
    run->thread_ = std::thread(&ReaderMonitor::thread_main, run);
    // Named before start() returns, so the thread shows under its name at once.
    pthread_setname_np(run->thread_.native_handle(), hooks_.thread_name);
    current_ = std::move(run);
    return current_->fd;
}

bool ReaderMonitor::active() {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_ != nullptr;
}

void ReaderMonitor::stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    end_runs(lock);
}

}  // namespace tagreader
