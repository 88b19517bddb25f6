// SPDX-License-Identifier: MIT
// meshlink: command-line client of the sensor-network gateway daemon.
#include "cli.h"
#include "cli/errors.h"
#include "cli/probe.h"

#include <meshlink/meshlink.h>

#include <chrono>
#include <cstdio>

using namespace meshlink_tool;

int main(int argc, char **argv)
{
    Args args;
    Failure failure;
    int status = cli::kOk;
    const auto start = std::chrono::steady_clock::now();
    if (!parse_args(argc, argv, args, failure)) {
        status = failure.status;
    } else if (args.help) {
        std::fputs(help_text(args.command).c_str(), stdout);
    } else if (args.command == "nodes") {
        status = run_nodes(args, failure);
    } else if (args.command == "node") {
        status = run_node(args, failure);
    } else if (args.command == "data") {
        status = run_data(args, failure);
    } else if (args.command == "send") {
        status = run_send(args, failure);
    } else {
        status = run_watch(args, failure);
    }
    // The library only says that a call failed. A refused or unanswered connection is named by
    // a connection of our own; with the gateway reachable, a query that failed after the
    // library's 3 s bound met silence.
    if (status == cli::kFailed && !failure.message.empty()) {
        const bool waited = std::chrono::steady_clock::now() - start >= std::chrono::seconds(3);
        std::string cause = cli::connect_failure(args.host, MESHLINK_PORT, 3000);
        if (cause.empty() && waited && args.command != "watch")
            cause = "no answer within 3 s";
        if (!cause.empty())
            failure.message += ": " + cause;
    }
    if (status != cli::kOk && !failure.message.empty())
        std::fprintf(stderr, "meshlink: %s\n", failure.message.c_str());
    return cli::finish_output("meshlink", stdout, status);
}
