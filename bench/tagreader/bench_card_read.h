// SPDX-License-Identifier: MIT
// Card read of the 13.56 MHz driver against the simulated reader.
#pragma once

#include "bench_figure.h"

namespace tagreader_bench {
using namespace ::bench;
}

namespace tagreader_bench {

// crfid_13_56M_read_block (authenticate and read) against the at-once answering
// simulator, p50 in microseconds; reference: a bare write of the same command
// frames and read of the same replies over a pseudo-terminal to the same simulator.
Figure card_read(int rounds = 2000);

}  // namespace tagreader_bench
