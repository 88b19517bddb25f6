// SPDX-License-Identifier: MIT
// One worker thread that runs jobs in the order posted: the panel's disk
// writes, which may wait hundreds of milliseconds for an SD card's fsync,
// never run on the GUI thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class JobThread
{
public:
    explicit JobThread(std::string name);
    // Runs the jobs still queued, then joins the thread.
    ~JobThread();

    JobThread(const JobThread &) = delete;
    JobThread &operator=(const JobThread &) = delete;

    // Queues one job; returns at once. False once the destructor has begun.
    bool post(std::function<void()> job);

private:
    void run();

    const std::string name;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::thread worker;
};
