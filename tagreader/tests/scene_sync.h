// SPDX-License-Identifier: MIT
// What two callbacks on two monitor threads tell each other in a test: a mutex, a condition
// variable, a bounded wait for a condition and a change that wakes every waiter.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

struct SceneSync {
    std::mutex m;
    std::condition_variable cv;
    // The bound of a wait without one of its own: a hang is a failure, never a stuck test.
    std::chrono::milliseconds default_bound{5000};

    template <class Pred>
    bool wait(Pred pred)
    {
        return wait(pred, default_bound);
    }
    template <class Pred>
    bool wait(Pred pred, std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, bound, pred);
    }
    template <class F>
    void set(F f)
    {
        std::lock_guard<std::mutex> lock(m);
        f();
        cv.notify_all();
    }
};
