// The message decoder fed a byte stream in pieces, each complete message
// parsed and, for event types, its payload decoded as the event thread does.
// The first input byte chooses the piece size.
#include "protocol_p.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace meshlink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = 1 + data[0] % 64;
    ++data;
    --size;
    MessageDecoder decoder(4096);  // a small bound reaches the overflow path
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        if (!decoder.feed(reinterpret_cast<const char *>(data) + at, n))
            break;
        std::string text;
        while (decoder.pop(text)) {
            gw_message m;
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
                data_event e;
                decode_data_event(m.payload, e);
                if (e.len < 0 || static_cast<size_t>(e.len) > e.data.size())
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
            gw_message again;
            if (!gw_message_parse(std::string(wire.data(), wire.size() - 1), again) || again.type != m.type ||
                again.payload != m.payload)
                std::abort();
        }
    }
    return 0;
}
