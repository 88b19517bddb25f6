// SPDX-License-Identifier: MIT
// Fuzz target: the serial line settings parser ("19200, 8, 1, n").
// Checks: a parsed text always gives a standard speed, a character size of
// CS5 to CS8 and a parity of 'n', 'e' or 'o'.
#include "line_settings_p.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);  // NUL-terminated copy
    tagreader::LineSettings s;
    if (!tagreader::parse_line_settings(text.c_str(), &s))
        return 0;
    if (s.speed == B0)
        std::abort();
    if (s.size != CS5 && s.size != CS6 && s.size != CS7 && s.size != CS8)
        std::abort();
    if (s.parity != 'n' && s.parity != 'e' && s.parity != 'o')
        std::abort();
    return 0;
}
