// SPDX-License-Identifier: MIT
// Re-registration of the 900 MHz monitor against a reader that keeps streaming and answers each
// start command late.
#pragma once

#include "bench_figure.h"

namespace tagreader_bench {

// Registrations (every other one after an unregistration, the rest back to back) whose
// records all came out whole, out of rounds; the reader answers each start command
// late_ms late. Reference: the number of rounds (goal: all of them).
bench::Figure uhf900_reregister(int rounds = 100, int late_ms = 6);

}  // namespace tagreader_bench
