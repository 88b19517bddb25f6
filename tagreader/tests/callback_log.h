// SPDX-License-Identifier: MIT
// Records what a reader driver's callback receives, for tests that wait for it
// with a bound instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct CallbackLog {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> texts;
    std::vector<uint32_t> values;

    static void record(const char *text, uint32_t value);  // the rfid_read_cb
    static CallbackLog *current;  // where record() writes

    // Waits until at least n texts came; false after the bound.
    bool wait_for(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, bound, [&] { return texts.size() >= n; });
    }
    std::vector<std::string> snapshot()
    {
        std::lock_guard<std::mutex> lock(mu);
        return texts;
    }
    std::vector<uint32_t> values_snapshot()
    {
        std::lock_guard<std::mutex> lock(mu);
        return values;
    }
};

inline CallbackLog *CallbackLog::current = nullptr;

inline void CallbackLog::record(const char *text, uint32_t value)
{
    CallbackLog *log = current;
    if (log == nullptr)
        return;
    std::lock_guard<std::mutex> lock(log->mu);
    log->texts.emplace_back(text);
    log->values.push_back(value);
    log->cv.notify_all();
}

// Polls cond every millisecond until it holds; false after the bound.
template <class Cond>
bool eventually(Cond cond, std::chrono::milliseconds bound = std::chrono::seconds(5))
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
