// SPDX-License-Identifier: MIT
// libFuzzer target: the SMS simulator's command language (script files and
// standard input), one command a line, run on a simulator that is not
// listening; each line's bytes also go through the terminal and log escaping.
//
// "wait" and "wait-receivers" are left out: they wait on the clock for as
// long as the line says, which a fuzzer would only see as a hang.
// Checks: a refused line gives a reason; escaped text holds no control byte;
// a JSON string is quoted.
#include "smssim/commands.h"
#include "smssim/json_line.h"
#include "smssim/simulator.h"
#include "smssim/terminal_text.h"

#include "../fuzz_lines.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

std::string command_of(const std::string &line)
{
    std::istringstream words(line);
    std::string word;
    words >> word;
    return word;
}

bool has_control_byte(const std::string &text)
{
    for (const char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static smssim::Simulator sim;
    fuzz::for_each_line(data, size, [](const std::string &line) {
        if (has_control_byte(smssim::terminal_text(line)))
            std::abort();
        const std::string json = smssim::json_string(line);
        if (json.size() < 2 || json.front() != '"' || json.back() != '"')
            std::abort();

        const std::string command = command_of(line);
        if (command == "wait" || command == "wait-receivers")
            return true;
        std::string message;
        const smssim::CommandResult r = smssim::run_command(sim, line, &message);
        if (r == smssim::CommandResult::Error && message.empty())
            std::abort();
        return r != smssim::CommandResult::Quit;
    });
    sim.set_mode(smssim::Mode::Normal);
    return 0;
}
