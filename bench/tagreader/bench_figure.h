// One benchmark figure beside its reference measured in the same run.
#pragma once

#include <string>

namespace tagreader_bench {

struct Figure {
    std::string name;       // what was measured
    double value = 0;       // the library's figure
    std::string reference;  // what the reference is
    double reference_value = 0;
    std::string unit;
    std::string goal;  // e.g. "<= 1.5x"
    double ratio() const { return reference_value > 0 ? value / reference_value : 0; }
};

}  // namespace tagreader_bench
