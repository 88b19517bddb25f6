// SPDX-License-Identifier: MIT
// Figures of the node queries: the query round trip against the simulated
// gateway and the decoding of a 1000-node list, each beside its reference
// measured in the same run.
#pragma once

#include "bench_figure.h"

namespace meshlink_bench {
using namespace ::bench;
}

#include <vector>

namespace meshlink_bench {

// meshlink_getNode_byAddr against the simulator, p50 and p99 in
// microseconds; reference: a bare connect, send, receive, close with the same
// bytes to the same simulator.
std::vector<Figure> query_round_trip(int rounds = 2000);

// node_list_parse of a 1000-node payload (records released too), records per
// second of processor time; reference: std::getline cutting the same payload
// into lines.
std::vector<Figure> node_list_decode(double seconds = 2.0);

}  // namespace meshlink_bench
