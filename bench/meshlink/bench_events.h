// SPDX-License-Identifier: MIT
// Figures of registrations: event latency and throughput, the idle cost of
// the event thread, and the unregister latency, each beside a reference
// measured in the same run against the same simulated gateway.
#pragma once

#include "bench_figure.h"

namespace meshlink_bench {
using namespace ::bench;
}

#include <vector>

namespace meshlink_bench {

// Simulator send to on_data call, p50 and p99 in microseconds; reference:
// a bare thread blocked in recv() on a loopback socket registered with a
// simulator of its own, receiving the same bytes. The rounds of the two
// alternate.
std::vector<Figure> event_latency(int rounds = 3000);

// Events per second of one registration while the simulator sends as fast
// as it can, and events lost; reference: a plain loop that reads the same
// stream and splits it at NUL. Also events per CPU second of the receiving
// thread, which a busy machine disturbs less than the wall-clock rate.
std::vector<Figure> event_throughput(int events = 1000000);

// Voluntary context switches per second of an idle registration's event
// thread; reference: a thread waiting in 1 ms select() turns, as a polling
// event loop does.
std::vector<Figure> idle_cost(double seconds = 3.0);

// meshlink_unregister of an idle registration, p50 and p99 in microseconds;
// reference: the good-bye exchange alone on a bare socket (send "$WC:03:",
// receive the answer, close).
std::vector<Figure> unregister_latency(int rounds = 300);

}  // namespace meshlink_bench
