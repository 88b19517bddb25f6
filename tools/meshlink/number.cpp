// SPDX-License-Identifier: MIT
#include "number.h"

#include <string_view>

namespace meshlink_tool {

bool parse_hex(const std::string &text, unsigned long max, unsigned long &value)
{
    // "0x1a" is passed on as "1a". A bare "0x" has no digit after the prefix and is passed on
    // whole.
    const size_t prefix =
        text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
    return cli::parse_hex(std::string_view(text).substr(prefix), std::string_view::npos, max,
                          value);
}

}  // namespace meshlink_tool
