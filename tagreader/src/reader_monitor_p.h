// Monitor thread of a streaming reader (125 kHz reader, scan gun): a named
// thread that waits on the device and on a wake-up descriptor, so stopping it
// wakes and joins it instead of cancelling it.
#pragma once

#include <pthread.h>

#include <atomic>

namespace tagreader {

class ReaderMonitor {
public:
    ReaderMonitor() = default;
    ReaderMonitor(const ReaderMonitor &) = delete;
    ReaderMonitor &operator=(const ReaderMonitor &) = delete;

    // Starts body(arg) on a new thread called name. false if it did not start.
    bool start(const char *name, void (*body)(void *), void *arg);
    // Wakes the thread and joins it. From the thread itself (a callback) it only
    // asks it to end. Safe when nothing runs.
    void stop();
    // On the thread: true while it is to go on.
    bool running() const { return running_.load(std::memory_order_acquire); }

    // On the thread: waits until fd is readable. 1 readable, 0 woken (stop),
    // -1 the wait failed.
    int wait_readable(int fd) const;

private:
    static void *trampoline(void *self);

    std::atomic<bool> running_{false};
    bool started_ = false;
    pthread_t thread_{};
    int wake_fd_ = -1;
    std::atomic<int> orphan_wake_fd_{-1};  // closed by a thread stopped from its callback
    char name_[16] = {};
    void (*body_)(void *) = nullptr;
    void *arg_ = nullptr;
};

}  // namespace tagreader
