// SPDX-License-Identifier: MIT
#include "sim.h"

#include "card1356.h"
#include "raw.h"
#include "uhf900.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace reader_sim {

// Runs one simulated reader behind a pseudo-terminal. create() builds the device for the mode,
// opens the line and starts the thread in run(). That thread passes input from the master to the
// device's on_input() and collects answers and produce() output in one buffer, written back as the
// line takes it. command() and feed_raw() enter the device under mutex_, then write the eventfd to
// end the thread's poll. Callers only request a hang-up; the I/O thread carries it out.
std::unique_ptr<ReaderSim> ReaderSim::create(const Options &opt, std::string *error)
{
    std::unique_ptr<ReaderSim> sim(new ReaderSim());
    std::string err;
    std::string settings = opt.settings;
    if (opt.mode == "uhf900") {
        auto dev = std::make_unique<Uhf900>();
        dev->set_interval_ms(opt.interval_ms);
        if (!opt.tags_file.empty() && !dev->load_tags(opt.tags_file, &err)) {
            if (error)
                *error = err;
            return nullptr;
        }
        // A borrowed pointer, taken before the move; device_ owns the object.
        sim->uhf900_ = dev.get();
        sim->device_ = std::move(dev);
        if (settings.empty())
            settings = "9600, 8, 1, n";
    } else if (opt.mode == "raw") {
        auto dev = std::make_unique<RawStream>(opt.pace_ms, opt.chunk, opt.loop);
        if (!opt.raw_file.empty() && !dev->load_file(opt.raw_file, &err)) {
            if (error)
                *error = err;
            return nullptr;
        }
        sim->raw_ = dev.get();
        sim->device_ = std::move(dev);
        if (settings.empty())
            settings = "19200, 8, 1, n";
    } else if (opt.mode == "card1356") {
        auto dev = std::make_unique<Card1356Reader>();
        if (!dev->apply_settings(opt.cards, &err)) {
            if (error)
                *error = err;
            return nullptr;
        }
        sim->card1356_ = dev.get();
        sim->device_ = std::move(dev);
        if (settings.empty())
            settings = "19200, 8, 1, n";
    } else {
        if (error)
            *error = "unknown mode " + opt.mode;
        return nullptr;
    }
    if (!sim->pty_.open(settings)) {
        if (error)
            *error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return nullptr;
    }
    const int fl = fcntl(sim->pty_.master(), F_GETFL);
    // Non-blocking, so a read or write in run() can't stall the thread and hold up commands and
    // hang-ups.
    fcntl(sim->pty_.master(), F_SETFL, fl | O_NONBLOCK);
    sim->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (sim->wake_fd_ < 0) {
        if (error)
            *error = std::string("eventfd: ") + std::strerror(errno);
        return nullptr;
    }
    // The eventfd and this hook must be in place before the thread starts, since run() polls
    // wake_fd_ from its first pass.
    sim->device_->wake = [s = sim.get()] { s->wake(); };
    sim->thread_ = std::thread([s = sim.get()] { s->run(); });
    return sim;
}

ReaderSim::~ReaderSim()
{
    // Set before the wake, so the thread sees it when poll returns. The eventfd is closed only
    // after the join, because run() uses it until then.
    stop_ = true;
    wake();
    if (thread_.joinable())
        thread_.join();
    if (wake_fd_ >= 0)
        close(wake_fd_);
}

// Takes no lock, so it may be called with mutex_ held. Several wakes before the thread reads add
// up in the eventfd's counter, and one read clears them all.
void ReaderSim::wake()
{
    if (wake_fd_ < 0)
        return;
    const uint64_t one = 1;
    ssize_t r = write(wake_fd_, &one, sizeof one);
    (void)r;
}

bool ReaderSim::command(const std::string &line, std::string &reply)
{
    // Handled before mutex_ is taken, because hang_up() locks it itself.
    if (line == "hangup") {
        hang_up();
        return true;
    }
    bool ok;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ok = device_->on_command(line, reply);
    }
    wake();
    return ok;
}

void ReaderSim::feed_raw(const uint8_t *data, size_t len)
{
    if (!raw_)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        raw_->append(data, len);
    }
    wake();
}

void ReaderSim::hang_up()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hang_up_requested_ = true;
    }
    wake();
    // Wait until the I/O thread has closed the line, so callers can count on the hang-up.
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait releases mutex_, which run() needs to close the line. It gives up after five
    // seconds and returns at once if the line is closed already.
    finished_cv_.wait_for(lock, std::chrono::seconds(5), [this] { return finished_.load(); });
}

void ReaderSim::on_finished(std::function<void()> fn)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // run() sets finished_ and looks for the callback under this same mutex, so a callback is
    // either called here or stored in time for the hang-up.
    if (finished_)
        fn();
    else
        on_finished_ = std::move(fn);
}

void ReaderSim::run()
{
    pthread_setname_np(pthread_self(), "reader-sim");
    const int master = pty_.master();
    Bytes out;
    size_t out_pos = 0;
    Bytes in(4096);
    using clock = std::chrono::steady_clock;
    clock::time_point next_produce = clock::now();
    bool producing = true;

    while (!stop_) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (hang_up_requested_ || device_->take_hang_up()) {
                // Until the destructor has joined this thread, the line is closed only here, so
                // the master descriptor copied above stays valid through the loop.
                pty_.hang_up();
                finished_ = true;
                finished_cv_.notify_all();
                if (on_finished_)
                    on_finished_();
                return;
            }
            // The device is asked for more only when all earlier bytes are written, so a slow line
            // holds the stream back.
            if (out_pos >= out.size()) {
                out.clear();
                out_pos = 0;
                // A device that returned a negative delay is asked again on every pass, so new
                // data needs no deadline to get going.
                if (clock::now() >= next_produce || !producing) {
                    const long long delay = device_->produce(out);
                    producing = delay >= 0;
                    next_produce = clock::now() + std::chrono::nanoseconds(delay < 0 ? 0 : delay);
                }
            }
        }
        int timeout_ms = -1;
        if (out_pos >= out.size()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(next_produce - clock::now())
                    .count();
            // The cast above drops the fraction, so 1 is added: 4.6 ms left gives 5 rather than a
            // wake-up before the deadline. An idle device is asked again after 200 ms even if
            // nothing wakes the thread.
            timeout_ms = producing ? static_cast<int>(left < 0 ? 0 : left + 1) : 200;
        }
        // POLLOUT is requested only with bytes pending; otherwise a line with room would end each
        // poll at once and the loop would spin.
        pollfd fds[2] = {
            {master, static_cast<short>(POLLIN | (out_pos < out.size() ? POLLOUT : 0)), 0},
            {wake_fd_, POLLIN, 0}};
        const int r = poll(fds, 2, timeout_ms);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t v;
            ssize_t n = read(wake_fd_, &v, sizeof v);
            (void)n;
        }
        if (fds[0].revents & POLLIN) {
            const ssize_t n = read(master, in.data(), in.size());
            if (n > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                // Answers go behind the bytes not yet written, so out_pos stays right and a
                // half-sent record is not split.
                device_->on_input(in.data(), static_cast<size_t>(n), out);
            }
        }
        if ((fds[0].revents & POLLOUT) && out_pos < out.size()) {
            const ssize_t n = write(master, out.data() + out_pos, out.size() - out_pos);
            if (n > 0) {
                out_pos += static_cast<size_t>(n);
                bytes_out_ += static_cast<unsigned long long>(n);
            }
        }
    }
}

}  // namespace reader_sim
