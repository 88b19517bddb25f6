// SPDX-License-Identifier: MIT
// Captures what a driver writes on one of the process's standard descriptors
// through a pipe, so a test can wait for a line with a bound.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

class FdCapture
{
public:
    explicit FdCapture(int fd) : fd_(fd)
    {
        saved_ = dup(fd_);
        if (pipe2(pipe_, O_CLOEXEC) == 0)
            dup2(pipe_[1], fd_);
    }
    ~FdCapture()
    {
        dup2(saved_, fd_);
        close(saved_);
        close(pipe_[0]);
        close(pipe_[1]);
    }
    FdCapture(const FdCapture &) = delete;
    FdCapture &operator=(const FdCapture &) = delete;

    // Waits until the captured text holds `text`; false after the bound.
    bool wait_for(const std::string &text,
                  std::chrono::milliseconds bound = std::chrono::seconds(5))
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (got_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{pipe_[0], POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buf[512];
            const ssize_t n = read(pipe_[0], buf, sizeof buf);
            if (n > 0)
                got_.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    const std::string &text() const { return got_; }

private:
    int fd_;
    int saved_ = -1;
    int pipe_[2] = {-1, -1};
    std::string got_;
};
