// SPDX-License-Identifier: MIT
#include "jobthread.h"

#include <pthread.h>

// Feeds one worker through a queue guarded by the mutex: post() appends and signals, run() takes
// the oldest job. The worker is the last member declared, so the queue and its flag exist before
// the thread starts.
JobThread::JobThread(std::string name_) : name(std::move(name_)), worker(&JobThread::run, this) { }

JobThread::~JobThread()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_one();
    worker.join();
}

bool JobThread::post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping)
            return false;
        jobs.push_back(std::move(job));
    }
    wake.notify_one();
    return true;
}

void JobThread::run()
{
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (jobs.empty())
                return;  // stopping, and nothing left to run
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        // Runs with the mutex released, so a slow job does not block post().
        job();
    }
}
