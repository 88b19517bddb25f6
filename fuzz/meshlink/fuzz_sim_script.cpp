// libFuzzer target: the gateway simulator's command language (script files
// and standard input), one command a line, run on a simulator that is not
// listening, so every message goes to no client.
//
// "sleep" and "wait-register" are left out: they wait on the clock for as
// long as the line says, which a fuzzer would only see as a hang.
// Checks: a refused line gives a reason; "echo" prints no more than its line.
#include "gateway_sim.h"
#include "script.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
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

    const char *text = reinterpret_cast<const char *>(data);
    const char *const end = text + size;
    for (const char *p = text; p < end;) {
        const char *lf = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        const std::string line(p, lf ? lf : end);
        p = lf ? lf + 1 : end;
        const std::string command = command_of(line);
        if (command == "sleep" || command == "wait-register")
            continue;
        std::string error;
        printed.clear();
        switch (runner.run_line(line, error)) {
        case ScriptRunner::Result::error:
            if (error.empty())
                std::abort();
            break;
        case ScriptRunner::Result::quit:
            return 0;
        case ScriptRunner::Result::ok:
            // Whatever "echo" prints comes from its own line.
            if (printed.size() > line.size())
                std::abort();
            break;
        }
    }
    return 0;
}
