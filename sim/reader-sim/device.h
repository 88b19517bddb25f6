// SPDX-License-Identifier: MIT
// One simulated reader kind, driven by the simulator's I/O loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace reader_sim {

using Bytes = std::vector<uint8_t>;

class Device
{
public:
    virtual ~Device() = default;
    // Bytes the host wrote to the line; answers go to out.
    virtual void on_input(const uint8_t *data, size_t len, Bytes &out) = 0;
    // Called when the line's output queue is empty: appends bytes to stream now and returns
    // the nanoseconds until it wants to be asked again, or -1 when it has nothing to stream.
    virtual long long produce(Bytes &out)
    {
        (void)out;
        return -1;
    }
    // A text command (from stdin or a script). Returns false when the command is unknown;
    // reply may hold a line to print.
    virtual bool on_command(const std::string &line, std::string &reply)
    {
        (void)line;
        (void)reply;
        return false;
    }
    // True once when the device wants the line hung up (fault injection).
    virtual bool take_hang_up() { return false; }

    // Set by the simulator: asks its I/O thread to look at the device again (after a change
    // made from another thread).
    std::function<void()> wake;

protected:
    void poke()
    {
        if (wake)
            wake();
    }
};

}  // namespace reader_sim
