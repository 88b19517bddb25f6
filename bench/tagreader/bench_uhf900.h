// SPDX-License-Identifier: MIT
// Figures of the 900 MHz driver against the simulated reader.
#pragma once

#include "bench_figure.h"

namespace tagreader_bench {
using namespace ::bench;
}

#include <vector>

namespace tagreader_bench {

// crfid_900M_stop_reader against the at-once answering simulator, p50 in microseconds;
// reference: a bare write of the same 5 bytes and read of the same answer over the
// pseudo-terminal to the same simulator.
Figure uhf900_round_trip(int rounds = 3000);

// Monitor throughput while the simulator streams tag records as fast as the line takes them:
// records per second (goal: at least half the reference) and CPU time per record;
// reference: a bare loop reading the same stream in 4 KiB reads.
std::vector<Figure> uhf900_monitor(double seconds = 3.0);

}  // namespace tagreader_bench
