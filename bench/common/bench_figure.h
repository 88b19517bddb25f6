// SPDX-License-Identifier: MIT
// One benchmark figure beside its reference measured in the same run, and
// the table a benchmark program prints.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct Figure {
    std::string name;  // what was measured
    double value = 0;  // the library's figure
    std::string reference;  // what the reference is
    double reference_value = 0;
    std::string unit;
    std::string goal;  // e.g. "ratio <= 1.25", "< 1 /s"
    double ratio() const { return reference_value > 0 ? value / reference_value : 0; }
};

inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

inline void print_table(const std::vector<Figure> &figures)
{
    std::printf("%-34s %12s  %-38s %12s %8s  %s\n", "figure", "value", "reference", "ref value",
                "ratio", "goal");
    std::printf("%s\n", std::string(124, '-').c_str());
    for (const Figure &f : figures) {
        std::printf("%-34s %12.2f  %-38s %12.2f %8.2f  %s\n",
                    (f.name + " [" + f.unit + "]").c_str(), f.value, f.reference.c_str(),
                    f.reference_value, f.ratio(), f.goal.c_str());
    }
}

}  // namespace bench
