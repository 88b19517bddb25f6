// SPDX-License-Identifier: MIT
#include "scenario.h"

#include <algorithm>

namespace gateway_sim {

// The options are copied before the thread exists, so run() can read them without taking the lock.
void Scenario::start(const ScenarioOptions &options)
{
    // A running scenario must be joined first: assigning to a std::thread that is still joinable
    // ends the program.
    stop();
    options_ = options;
    stop_ = false;
    thread_ = std::thread([this] { run(); });
}

// Does nothing when no thread is running, so it can be called repeatedly. It must not be called
// from the scenario thread, which would be joining itself.
void Scenario::stop()
{
    if (!thread_.joinable())
        return;
    {
        // Setting the flag under the mutex keeps run() from missing the wake-up between testing it
        // and going to sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void Scenario::run()
{
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    struct State {
        bool alarming = false;
        clock::time_point next;  // next report or state change
    };
    std::vector<State> states(options_.sensors.size());

    for (size_t i = 0; i < states.size(); ++i) {
        const AlarmSensor &s = options_.sensors[i];
        sim_.send_data(s.addr, s.point, s.node_type, 0x00, {0x00});
        states[i].next = start + s.offset;
    }
    // At least 1 ms, because the phase below is a remainder by period and zero would be a division
    // by zero.
    const auto period = std::max(options_.period, std::chrono::milliseconds(1));
    const auto every = std::max(options_.report_every, std::chrono::milliseconds(1));

    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        clock::time_point wake = clock::time_point::max();
        for (const State &st : states)
            wake = std::min(wake, st.next);
        if (cv_.wait_until(lock, wake, [this] { return stop_; }))
            return;
        const auto now = clock::now();
        for (size_t i = 0; i < states.size(); ++i) {
            State &st = states[i];
            if (now < st.next)
                continue;
            const AlarmSensor &s = options_.sensors[i];
            // Where the sensor stands in its cycle decides what it reports.
            const auto since = now - (start + s.offset);
            // With the default period of 20000 ms and an offset of 2000, a wake-up at 23000 has
            // phase 1000, which is below 5000 and so an alarm.
            const auto phase =
                std::chrono::duration_cast<std::chrono::milliseconds>(since) % period;
            const auto cycle_start = now - phase;
            const bool alarm = phase < options_.duration;
            // Sending without the lock lets stop() set its flag meanwhile; states is local to this
            // thread.
            lock.unlock();
            // Every wake-up is a report: an alarm (repeated), the all clear
            // at its end, or the all clear heartbeat between alarms.
            sim_.send_data(s.addr, s.point, s.node_type, 0x00, {uint8_t(alarm ? 1 : 0)});
            lock.lock();
            st.alarming = alarm;
            // Capped at the alarm's end so the all clear is not late: reports every 2000 ms in a
            // 5000 ms alarm fall at 0, 2000, 4000 and 5000.
            if (alarm)
                st.next = std::min(now + every, cycle_start + options_.duration);
            else if (options_.quiet_every.count() > 0)
                st.next = std::min(now + options_.quiet_every, cycle_start + period);
            else
                st.next = cycle_start + period;
        }
    }
}

}  // namespace gateway_sim
