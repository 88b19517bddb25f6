// Figures of the node queries: the query round trip against the simulated
// gateway and the decoding of a 1000-node list, each beside its reference
// measured in the same run.
#pragma once

#include <string>
#include <vector>

namespace meshlink_bench {

struct QueryFigure {
    std::string name;       // what was measured
    double value;           // the library's figure
    std::string reference;  // what the reference is
    double reference_value;
    std::string unit;
    std::string goal;       // e.g. "<= 1.2x", ">= 0.3x"
    double ratio() const { return reference_value > 0 ? value / reference_value : 0; }
};

// meshlink_getNode_byAddr against the simulator, p50 and p99 in
// microseconds; reference: a bare connect, send, receive, close with the same
// bytes to the same simulator.
std::vector<QueryFigure> query_round_trip(int rounds = 2000);

// node_list_parse of a 1000-node payload, records per second; reference: a
// loop that only splits the payload into lines.
QueryFigure node_list_decode(double seconds = 2.0);

}  // namespace meshlink_bench
