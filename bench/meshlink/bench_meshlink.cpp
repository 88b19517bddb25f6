// SPDX-License-Identifier: MIT
// bench_meshlink: the figures of libmeshlink, each beside its reference
// measured in the same run. Run with no arguments for every section, or with
// section names ("node list decode") for those alone; prints one table.
#include "bench_events.h"
#include "bench_figure.h"

namespace meshlink_bench {
using namespace ::bench;
}
#include "bench_queries.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

using namespace meshlink_bench;

namespace {

// One section of the table: a name and what measures its figures.
struct Section {
    const char *name;
    std::function<std::vector<Figure>()> measure;
};

// Sections in the order they run; add a line to add a section.
const Section kSections[] = {
    {"event latency", [] { return event_latency(); }},
    {"event throughput", [] { return event_throughput(); }},
    {"idle cost", [] { return idle_cost(); }},
    {"unregister latency", [] { return unregister_latency(); }},
    {"query round trip", [] { return query_round_trip(); }},
    {"node list decode", [] { return node_list_decode(); }},
};

}  // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<Figure> figures;
    int failed = 0;
    for (const Section &s : kSections) {
        if (argc > 1 && std::find_if(argv + 1, argv + argc, [&s](const char *a) {
                            return std::strcmp(a, s.name) == 0;
                        }) == argv + argc)
            continue;
        std::fprintf(stderr, "measuring %s...\n", s.name);
        const std::vector<Figure> got = s.measure();
        if (got.empty()) {
            std::fprintf(stderr, "bench_meshlink: %s could not be measured\n", s.name);
            ++failed;
        }
        figures.insert(figures.end(), got.begin(), got.end());
    }
    print_table(figures);
    return failed ? 1 : 0;
}
