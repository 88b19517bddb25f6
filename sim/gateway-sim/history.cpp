// SPDX-License-Identifier: MIT
// What clients sent, kept for the tests and scripts, the counts, and the
// tests' waits on the simulator's state.
#include "client_p.h"

namespace gateway_sim {

// Keeps a bounded history of received messages and lets other threads count, copy or wait for what
// happens. record() adds an entry under mutex_ and then notifies changed_, on which every wait
// here sleeps; each wait checks its condition again under the lock and returns false if it still
// fails at the timeout. The running total ignores trimming, so it can exceed the number of
// messages kept.
void GatewaySim::record(const Received &r)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++received_total_;
        received_bytes_ += r.text.size();
        received_.push_back(r);
        // Drops the oldest first until both limits hold: message 4097 pushes out message 1. A
        // single text above the byte limit empties the whole history, itself included, and the
        // loop ends there because the byte count is then 0.
        while (received_.size() > history_limit || received_bytes_ > history_bytes_limit) {
            received_bytes_ -= received_.front().text.size();
            received_.pop_front();
        }
    }
    changed_.notify_all();
}

std::vector<Received> GatewaySim::received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<Received>(received_.begin(), received_.end());
}

size_t GatewaySim::received_count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_total_;
}

void GatewaySim::clear_received()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The total restarts as well, so a later wait_received(1) waits for a message that arrives
    // after this call.
    received_.clear();
    received_bytes_ = 0;
    received_total_ = 0;
}

int GatewaySim::accept_failures() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return accept_failures_;
}

int GatewaySim::registered_count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (auto &entry : clients_)
        n += entry.second->registered ? 1 : 0;
    return n;
}

int GatewaySim::connection_count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(clients_.size());
}

int GatewaySim::accepted_count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
}

bool GatewaySim::wait_received(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Tests for "at least", because several messages may arrive before the waiting thread runs.
    return changed_.wait_for(lock, timeout, [&] { return received_total_ >= count; });
}

bool GatewaySim::wait_registered(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        int n = 0;
        for (auto &entry : clients_)
            n += entry.second->registered ? 1 : 0;
        // The number must match exactly at the moment of a check; a higher count does not satisfy
        // the wait.
        return n == count;
    });
}

bool GatewaySim::wait_connections(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return static_cast<int>(clients_.size()) == count; });
}

bool GatewaySim::wait_output_room(size_t max_queued, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        for (auto &entry : clients_) {
            // Takes write_mutex inside mutex_, the same order as answer_register(); the reverse
            // order in either place could deadlock. With max_queued 0 the wait lasts until every
            // registered client's queue is empty.
            std::lock_guard<std::mutex> wl(entry.second->write_mutex);
            if (entry.second->registered && entry.second->out.size() > max_queued)
                return false;
        }
        return true;
    });
}

bool GatewaySim::wait_message(uint32_t type, std::chrono::milliseconds timeout, Received *out) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    const Received *found = nullptr;
    // Searches from the oldest kept message, so one that arrived before the call satisfies the
    // wait at once. `found` points into received_ and stays valid because the lock is held again
    // from the successful check until the copy below.
    const bool ok = changed_.wait_for(lock, timeout, [&] {
        for (const auto &r : received_) {
            if (r.valid && r.type == type) {
                found = &r;
                return true;
            }
        }
        return false;
    });
    if (ok && out)
        *out = *found;
    return ok;
}

}  // namespace gateway_sim
