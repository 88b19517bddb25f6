// SPDX-License-Identifier: MIT
// One client connection of the simulator, shared by its sources.
#pragma once

#include "gateway_sim.h"
#include "wire.h"

namespace gateway_sim {

struct GatewaySim::Client {
    int conn = 0;
    std::mutex write_mutex;  // guards fd and the output queue
    int fd = -1;  // non-blocking
    std::string out;  // bytes not yet taken by the client
    bool overflow = false;  // the queue would have grown past max_client_output
    std::chrono::steady_clock::time_point last_taken{};  // the client last took output
    bool registered = false;  // under GatewaySim::mutex_
    MessageDecoder decoder;  // what the client sent, cut into messages (server thread only)
};

}  // namespace gateway_sim
