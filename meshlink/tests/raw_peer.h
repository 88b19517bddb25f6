// SPDX-License-Identifier: MIT
// A gateway stand-in that answers every request connection with fixed bytes
// (or not at all) and records, byte for byte, everything each client sent
// until it closed. Listens on port 17239 of a private loopback address.
#pragma once

#include "loopback/loopback.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace meshlink_test {

class RawPeer
{
public:
    enum class Mode {
        reply,  // after the first NUL, write the reply bytes and keep reading
        silent,  // never answer; read until the client closes
        close,  // close the connection after the first NUL
        trickle,  // after the first NUL write the reply bytes (if any); from the
                  // trickle_after-th NUL on, write one byte of a message that
                  // never ends every 20 ms
    };

    RawPeer(Mode mode, std::string reply = {}, int trickle_after = 1)
        : mode_(mode), reply_(std::move(reply)), trickle_after_(trickle_after)
    {
        listener_ = loopback::listen_tcp("auto", 17239);
        if (listener_.fd >= 0 && pipe(wake_) == 0)
            accept_thread_ = std::thread([this] { accept_loop(); });
    }

    ~RawPeer()
    {
        if (accept_thread_.joinable()) {
            char c = 0;
            (void)!write(wake_[1], &c, 1);
            accept_thread_.join();
        }
        for (std::thread &t : conn_threads_)
            t.join();
        for (int fd : {listener_.fd, wake_[0], wake_[1]})
            if (fd >= 0)
                ::close(fd);
    }

    bool ok() const { return accept_thread_.joinable(); }
    const std::string &host() const { return listener_.host; }

    // Waits until `n` connections have ended (the client closed, or this
    // side did), at most `timeout`; returns the bytes each one carried.
    std::vector<std::string> finished(size_t n,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait_for(lock, timeout, [&] { return finished_.size() >= n; });
        return finished_;
    }

    int accepted() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return accepted_;
    }

private:
    void accept_loop()
    {
        for (;;) {
            pollfd p[2] = {{listener_.fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0 && errno != EINTR)
                return;
            if (p[1].revents)
                return;
            if (!(p[0].revents & POLLIN))
                continue;
            const int fd = accept(listener_.fd, nullptr, nullptr);
            if (fd < 0)
                continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++accepted_;
            }
            conn_threads_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Reads with a bound so that a stuck client cannot hang the test.
    void serve(int fd)
    {
        std::string bytes;
        int nuls = 0;
        bool trickling = false;
        size_t trickled = 0;
        const std::string trickle_text = "$WC:80:" + std::string(4096, '0');
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            if (std::chrono::steady_clock::now() > give_up)
                break;
            pollfd p = {fd, POLLIN, 0};
            const int w = poll(&p, 1, trickling ? 20 : 10000);
            if (w < 0 && errno == EINTR)
                continue;
            if (w == 0 && trickling) {
                const char c = trickle_text[trickled++ % trickle_text.size()];
                if (send(fd, &c, 1, MSG_NOSIGNAL) != 1)
                    break;
                continue;
            }
            if (w <= 0)
                break;
            char buf[4096];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            bytes.append(buf, static_cast<size_t>(n));
            const int before = nuls;
            for (ssize_t i = 0; i < n; ++i)
                nuls += buf[i] == '\0' ? 1 : 0;
            if (before == 0 && nuls > 0) {
                if (mode_ == Mode::close)
                    break;
                if (mode_ == Mode::reply || mode_ == Mode::trickle)
                    (void)!send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            }
            if (mode_ == Mode::trickle && nuls >= trickle_after_)
                trickling = true;
        }
        ::close(fd);
        std::lock_guard<std::mutex> lock(mutex_);
        finished_.push_back(bytes);
        done_.notify_all();
    }

    Mode mode_;
    std::string reply_;
    int trickle_after_;
    loopback::Listener listener_;
    int wake_[2] = {-1, -1};
    std::thread accept_thread_;
    std::vector<std::thread> conn_threads_;  // used by the accept thread only until it is joined

    mutable std::mutex mutex_;
    std::condition_variable done_;
    std::vector<std::string> finished_;
    int accepted_ = 0;
};

// A message as it goes on the wire: the text and its NUL.
inline std::string wire(const std::string &text)
{
    return text + std::string(1, '\0');
}

}  // namespace meshlink_test
