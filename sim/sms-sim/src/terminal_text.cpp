// SPDX-License-Identifier: MIT
#include "smssim/terminal_text.h"

#include "smssim/utf8.h"

#include <cstdio>

namespace smssim {

std::string terminal_text(const std::string &bytes)
{
    std::string out;
    out.reserve(bytes.size());
    char esc[8];
    for (size_t i = 0; i < bytes.size();) {
        unsigned code = 0;
        const size_t n = utf8_length(bytes, i, &code);
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (n > 1 && code >= 0xA0) {  // U+0080..U+009F are the C1 controls
            out.append(bytes, i, n);
            i += n;
            continue;
        }
        // One byte at a time: ASCII, or a byte of a control or broken sequence.
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c >= 0x7F) {
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        } else {
            out += char(c);
        }
        ++i;
    }
    return out;
}

}  // namespace smssim
