// SPDX-License-Identifier: MIT
// bench_tagreader: figures of libtagreader beside references measured in the same run.
#include <cstdio>
#include <vector>

#include "bench_card_read.h"
#include "bench_reregister.h"
#include "bench_uhf900.h"

// Runs the benchmarks in turn, then prints one table row per figure with its value, reference and
// ratio. Goals are only printed: the exit status is 0 whatever the ratios, and a ratio without a
// positive reference shows as 0.
int main()
{
    using tagreader_bench::Figure;
    std::vector<Figure> figures;
    figures.push_back(tagreader_bench::card_read());
    figures.push_back(tagreader_bench::uhf900_round_trip());
    for (const Figure &f : tagreader_bench::uhf900_monitor())
        figures.push_back(f);
    figures.push_back(tagreader_bench::uhf900_reregister());

    std::printf("%-40s %12s  %-38s %12s  %7s  %s\n", "figure", "value", "reference", "ref value",
                "ratio", "goal");
    for (const Figure &f : figures) {
        // A value and its unit take 9 + 1 + 2 characters, matching the 12-character headings.
        std::printf("%-40s %9.1f %-2s  %-38s %9.1f %-2s  %6.2fx  %s\n", f.name.c_str(), f.value,
                    f.unit.c_str(), f.reference.c_str(), f.reference_value, f.unit.c_str(),
                    f.ratio(), f.goal.c_str());
    }
    return 0;
}
