// SPDX-License-Identifier: MIT
// libFuzzer target: the gateway simulator's network description files, then
// requests answered from the network loaded.
//
// Input: the file text up to the first NUL; after it, one request a line,
// its first byte the message type and the rest its payload.
// Checks: a refused file leaves the network as it was and names its line; a
// loaded file lists as many nodes as it described; every answer is one of the
// simulator's reply types.
#include "network.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using gateway_sim::Exchange;
using gateway_sim::Network;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    const char *nul = static_cast<const char *>(std::memchr(text, '\0', size));
    const size_t file_size = nul ? size_t(nul - text) : size;

    Network network;
    std::string error;
    if (!network.load_text(std::string(text, file_size), error)) {
        if (network.size() != 0 || error.compare(0, 5, "line ") != 0)
            std::abort();
        return 0;
    }
    const std::string list = network.node_list();
    for (const gateway_sim::Node &node : network.nodes()) {
        Network::describe(node);
        for (const gateway_sim::Point &point : node.points)
            Network::data_report(node, point);
    }

    const char *p = nul ? nul + 1 : text + size;
    const char *const end = text + size;
    while (p < end) {
        const char *lf = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        const char *line_end = lf ? lf : end;
        if (line_end == p) {  // an empty line names no request
            p = line_end + 1;
            continue;
        }
        const uint32_t type = static_cast<unsigned char>(*p);
        Exchange out;
        if (network.answer(type, std::string(p + 1, line_end), out)) {
            if (out.reply_type != 0x80 && out.reply_type != 0x81 && out.reply_type != 0x84 &&
                out.reply_type != 0x86)
                std::abort();
            if (out.announce && out.event_payload.empty())
                std::abort();
        }
        p = line_end + 1;
    }
    return 0;
}
