#include "reader_monitor_p.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tagreader {

bool ReaderMonitor::start(const char *name, void (*body)(void *), void *arg) {
    stop();
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return false;
    std::strncpy(name_, name, sizeof name_ - 1);
    body_ = body;
    arg_ = arg;
    running_.store(true, std::memory_order_release);
    if (pthread_create(&thread_, nullptr, &ReaderMonitor::trampoline, this) != 0) {
        running_.store(false, std::memory_order_release);
        close(wake_fd_);
        wake_fd_ = -1;
        return false;
    }
    started_ = true;
    return true;
}

void *ReaderMonitor::trampoline(void *self) {
    auto *m = static_cast<ReaderMonitor *>(self);
    pthread_setname_np(pthread_self(), m->name_);
    m->body_(m->arg_);
    const int orphan = m->orphan_wake_fd_.exchange(-1);
    if (orphan >= 0) close(orphan);
    return nullptr;
}

void ReaderMonitor::stop() {
    running_.store(false, std::memory_order_release);
    if (!started_) return;
    const uint64_t one = 1;
    ssize_t w;
    do {
        w = write(wake_fd_, &one, sizeof one);
    } while (w < 0 && errno == EINTR);
    if (pthread_equal(pthread_self(), thread_)) {
        // Called from the callback: the thread ends when the callback returns.
        pthread_detach(thread_);
        orphan_wake_fd_.store(wake_fd_);
    } else {
        pthread_join(thread_, nullptr);
        close(wake_fd_);
    }
    started_ = false;
    wake_fd_ = -1;
}

int ReaderMonitor::wait_readable(int fd) const {
    if (fd < 0) return -1;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    for (;;) {
        if (!running()) return 0;
        const int n = poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (fds[1].revents != 0 || !running()) return 0;
        if (fds[0].revents & POLLNVAL) return -1;
        // Readable, or hung up / in error: the read that follows tells.
        if (fds[0].revents != 0) return 1;
    }
}

}  // namespace tagreader
