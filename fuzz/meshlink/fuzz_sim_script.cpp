// SPDX-License-Identifier: MIT
// libFuzzer target: the gateway simulator's command language (script files
// and standard input), one command a line, run on a simulator that is not
// listening, so every message goes to no client.
//
// "sleep" and "wait-register" are left out: they wait on the clock for as
// long as the line says, which a fuzzer would only see as a hang.
// Checks: a refused line gives a reason; "echo" prints no more than its line.
#include "gateway_sim.h"
#include "script.h"

#include "../fuzz_lines.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

using gateway_sim::ScriptRunner;

namespace {

// The first word of a command line, as the runner reads it.
std::string command_of(const std::string &line)
{
    std::istringstream words(line.substr(0, line.find('#')));
    std::string word;
    words >> word;
    return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static gateway_sim::GatewaySim sim;
    static std::string printed;
    static ScriptRunner runner(sim, [](const std::string &line) { printed = line; });
    sim.set_handshake(gateway_sim::Handshake::normal);

    fuzz::for_each_line(data, size, [](const std::string &line) {
        const std::string command = command_of(line);
        if (command == "sleep" || command == "wait-register")
            return true;
        std::string error;
        printed.clear();
        switch (runner.run_line(line, error)) {
        case ScriptRunner::Result::error:
            if (error.empty())
                std::abort();
            return true;
        case ScriptRunner::Result::quit:
            return false;
        case ScriptRunner::Result::ok:
            // Whatever "echo" prints comes from its own line.
            if (printed.size() > line.size())
                std::abort();
            return true;
        }
        return true;
    });
    return 0;
}
