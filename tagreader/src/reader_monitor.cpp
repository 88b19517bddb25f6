// SPDX-License-Identifier: MIT
#include "reader_monitor_p.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tagreader {

namespace {
// Every lifecycle's state, and what each monitor thread waits for: one lock for all drivers,
// so that a wait of one driver's callback for another driver's thread is seen whole.
std::mutex &g_mutex = *new std::mutex;
std::condition_variable &g_ended = *new std::condition_variable;  // a stopped run ended
thread_local MonitorRun *t_run = nullptr;

void wake(int fd)
{
    const uint64_t one = 1;
    ssize_t w;
    do {
        w = write(fd, &one, sizeof one);
    } while (w < 0 && errno == EINTR);
}
}  // namespace

MonitorRun *ReaderMonitor::current_run()
{
    return t_run;
}

int MonitorRun::wait_readable(int device) const
{
    if (device < 0)
        return -1;
    pollfd fds[2] = {{device, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    for (;;) {
        if (!running())
            return 0;
        const int n = poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;  // the bound is kept across signals
            return -1;
        }
        if (fds[1].revents != 0 || !running())
            return 0;
        if (fds[0].revents & POLLNVAL)
            return -1;
        // Readable, or hung up / in error: the read that follows tells.
        if (fds[0].revents != 0)
            return 1;
    }
}

void ReaderMonitor::close_run_device(MonitorRun &run)
{
    if (!run.device_open_)
        return;
    run.device_open_ = false;
    hooks_.close_device(run);
}

// Whether self's thread, waiting for this lifecycle's runs, could end up waiting for itself:
// a run it would wait for waits in turn (perhaps through others) for self. A thread waiting in
// a lifecycle waits for every run of it but its own, the current one included.
bool ReaderMonitor::wait_would_cycle(const MonitorRun *self) const
{
    if (self == nullptr)
        return false;  // a thread that runs no callback: nobody waits for it
    struct Wait {
        const ReaderMonitor *in;
        const MonitorRun *waiter;
    };
    std::vector<Wait> todo{{this, self}};
    std::vector<const MonitorRun *> seen;
    while (!todo.empty()) {
        const Wait w = todo.back();
        todo.pop_back();
        std::vector<const MonitorRun *> runs;
        if (w.in->current_)
            runs.push_back(w.in->current_.get());
        for (const auto &r : w.in->ending_)
            runs.push_back(r.get());
        for (const MonitorRun *r : runs) {
            if (r == w.waiter)
                continue;  // nobody waits for itself
            if (r == self)
                return true;
            if (r->waiting_in_ == nullptr)
                continue;
            bool known = false;
            for (const MonitorRun *k : seen)
                known = known || k == r;
            if (known)
                continue;
            seen.push_back(r);
            todo.push_back({r->waiting_in_, r});
        }
    }
    return false;
}

// Stops every run and waits until each has ended but the caller's own (it must not wait for
// itself) and those that wait for the caller. Returns with the lock held.
void ReaderMonitor::end_runs(std::unique_lock<std::mutex> &lock)
{
    MonitorRun *const self = t_run;
    for (;;) {
        if (current_) {
            current_->stop_.store(true, std::memory_order_release);
            wake(current_->wake_fd);
            ending_.push_back(std::move(current_));
            current_.reset();
        }
        std::shared_ptr<MonitorRun> target;
        for (const auto &r : ending_) {
            if (r.get() == self) {
                // Called from this run's callback: the thread reads nothing more once the
                // callback returns, so the device closes now (the callback may open it
                // again), and the thread ends itself unless another thread joins it.
                close_run_device(*r);
                if (r->ender_ == MonitorRun::Ender::None)
                    r->ender_ = MonitorRun::Ender::Self;
            } else if (!target) {
                target = r;
            }
        }
        if (!target)
            return;
        if (wait_would_cycle(self)) {
            // The runs left wait for this callback to return: they are stopped and end by
            // themselves once it did.
            for (const auto &r : ending_)
                if (r.get() != self && r->ender_ == MonitorRun::Ender::None)
                    r->ender_ = MonitorRun::Ender::Self;
            return;
        }
        if (self != nullptr)
            self->waiting_in_ = this;
        if (target->ender_ == MonitorRun::Ender::None) {
            target->ender_ = MonitorRun::Ender::Joiner;
            lock.unlock();
            target->thread_.join();  // no lock held: its callback may call in
            lock.lock();
            close_run_device(*target);
            close(target->wake_fd);
            for (auto it = ending_.begin(); it != ending_.end(); ++it) {
                if (*it == target) {
                    ending_.erase(it);
                    break;
                }
            }
            g_ended.notify_all();
        } else {
            g_ended.wait(lock);  // its joiner, or the thread itself, counts it out
        }
        if (self != nullptr)
            self->waiting_in_ = nullptr;
        // Again: a callback may have started another run meanwhile.
    }
}

void ReaderMonitor::thread_main(std::shared_ptr<MonitorRun> run)
{
    t_run = run.get();
    ReaderMonitor *owner = run->owner_;
    owner->hooks_.body(*run);
    std::unique_lock<std::mutex> lock(g_mutex);
    if (owner->current_ == run) {
        // Ended on its own (the device failed).
        owner->current_.reset();
        run->stop_.store(true, std::memory_order_release);
    }
    if (run->ender_ == MonitorRun::Ender::None)
        run->ender_ = MonitorRun::Ender::Self;
    if (run->ender_ == MonitorRun::Ender::Self) {
        // Nobody joins it: it closes what is still open and lets itself go.
        run->thread_.detach();
        owner->close_run_device(*run);
        close(run->wake_fd);
        for (auto it = owner->ending_.begin(); it != owner->ending_.end(); ++it) {
            if (*it == run) {
                owner->ending_.erase(it);
                break;
            }
        }
        g_ended.notify_all();
    }
    // Otherwise its joiner closes and counts it out.
    lock.unlock();
    t_run = nullptr;
}

int ReaderMonitor::start(rfid_read_cb callback, uint32_t user_value, void *arg)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    end_runs(lock);
    auto run = std::make_shared<MonitorRun>();
    run->callback = callback;
    run->user_value = user_value;
    run->arg = arg;
    run->owner_ = this;
    run->fd = hooks_.open_device(arg);
    if (run->fd < 0)
        return -1;
    run->device_open_ = true;
    run->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (run->wake_fd < 0) {
        close_run_device(*run);
        return -1;
    }
    if (hooks_.on_start != nullptr)
        hooks_.on_start(*run);
    run->thread_ = std::thread(&ReaderMonitor::thread_main, run);
    // Named before start() returns, so the thread shows under its name at once.
    pthread_setname_np(run->thread_.native_handle(), hooks_.thread_name);
    current_ = std::move(run);
    return current_->fd;
}

bool ReaderMonitor::active()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return current_ != nullptr;
}

void ReaderMonitor::stop()
{
    std::unique_lock<std::mutex> lock(g_mutex);
    end_runs(lock);
}

}  // namespace tagreader
