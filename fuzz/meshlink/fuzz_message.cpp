// SPDX-License-Identifier: MIT
// The message decoder fed a byte stream in pieces, each complete message
// parsed and, for event types, its payload decoded as the event thread does.
// The first input byte chooses the piece size.
//
// Every input runs in memory; the decoder and the strings live across inputs
// (cleared, their capacity kept), so an input allocates only for what its
// messages decode into.
#include "protocol_p.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace meshlink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // A message bound of 512 is reached by short inputs; beyond three times
    // the bound an input only costs time.
    if (size > 1 + 3 * 512)
        return -1;
    const size_t piece = 1 + data[0] % 64;
    ++data;
    --size;
    static MessageDecoder decoder(512);  // a small bound reaches the overflow path
    static std::string text, ref;
    static gw_message m;
    decoder.clear();
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        if (!decoder.feed(reinterpret_cast<const char *>(data) + at, n))
            break;
        while (decoder.pop(text)) {
            if (!gw_message_parse(text, m))
                continue;
            switch (m.type) {
            case msg_node_ident: {
                ident_event e;
                decode_ident_event(m.payload, e);
                break;
            }
            case msg_node_points: {
                points_event e;
                decode_points_event(m.payload, e);
                std::free(e.points);
                break;
            }
            case msg_node_data: {
                static data_event e;  // its data area keeps its capacity
                decode_data_event(m.payload, e);
                if (e.len < 0 || static_cast<size_t>(e.len) > e.data.size())
                    std::abort();
                // The quick reading of well-formed reports agrees with sscanf.
                unsigned a = 0, r0 = 0, rt = 0, r2 = 0;
                ref.assign(m.payload.size() + 1, '\0');
                std::sscanf(m.payload.c_str(), "%4X:%2X:%2X:%2X:%s", &a, &r0, &rt, &r2, &ref[0]);
                const int decoded = hex_decode(&ref[0]);
                if (e.addr != static_cast<uint16_t>(a) || e.desc0 != static_cast<int>(r0 & 0xFF) ||
                    e.node_type != static_cast<int>(rt & 0xFF) ||
                    e.desc2 != static_cast<int>(r2 & 0xFF) || e.len != decoded ||
                    e.data.compare(0, static_cast<size_t>(decoded), ref, 0,
                                   static_cast<size_t>(decoded)) != 0)
                    std::abort();
                break;
            }
            case msg_node_addr:
                decode_addr_event(m.payload);
                break;
            default:
                break;
            }
            // What is parsed formats back to a message that parses the same.
            const std::string wire = gw_message_format(m.type, m.payload);
            static gw_message again;
            if (!gw_message_parse(std::string_view(wire.data(), wire.size() - 1), again) ||
                again.type != m.type || again.payload != m.payload)
                std::abort();
        }
    }
    return 0;
}
