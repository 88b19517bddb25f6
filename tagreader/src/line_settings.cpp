// SPDX-License-Identifier: MIT
// Parser of the serial settings text "baud, data bits, stop bits, parity".
#include "line_settings_p.h"

namespace tagreader {
namespace {

struct BaudEntry {
    unsigned long rate;
    speed_t speed;
};

constexpr BaudEntry kBauds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},     {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400},
};

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Reads an unsigned decimal number after optional blanks; the number must be followed
// directly by a comma, which is consumed.
bool number_then_comma(const char *&p, unsigned long *value)
{
    while (is_blank(*p))
        ++p;
    // An empty field or a sign ends the parse here, so "-1," fails.
    if (*p < '0' || *p > '9')
        return false;
    unsigned long v = 0;
    while (*p >= '0' && *p <= '9') {
        // Further digits are consumed but dropped once v has nine significant ones. It stays at or
        // below 999999999, so an overlong number cannot wrap round to a listed rate.
        if (v < 100000000UL)
            v = v * 10 + static_cast<unsigned long>(*p - '0');
        ++p;
    }
    // Blanks are skipped only before a number: "9600 ,8,1,n" fails.
    if (*p != ',')
        return false;
    ++p;
    *value = v;
    return true;
}

}  // namespace

bool parse_line_settings(const char *text, LineSettings *out)
{
    if (!text || !out)
        return false;
    const char *p = text;
    unsigned long baud = 0, bits = 0, stop = 0;
    if (!number_then_comma(p, &baud) || !number_then_comma(p, &bits) ||
        !number_then_comma(p, &stop))
        return false;
    if (stop != 1)
        return false;
    speed_t speed = B0;
    bool found = false;
    for (const BaudEntry &e : kBauds) {
        if (e.rate == baud) {
            speed = e.speed;
            found = true;
            break;
        }
    }
    if (!found)
        return false;
    // Parity needs no closing comma, and only its first character counts. "9600,8,1," stops at the
    // NUL and gives 'n'.
    while (is_blank(*p))
        ++p;
    // Filled locally and copied out last, so a refused text leaves *out unchanged.
    LineSettings s;
    s.speed = speed;
    // Any other count, such as 0 or 9, becomes CS8 instead of failing.
    s.size = bits == 5 ? CS5 : bits == 6 ? CS6 : bits == 7 ? CS7 : CS8;
    s.parity = (*p == 'E' || *p == 'e') ? 'e' : (*p == 'O' || *p == 'o') ? 'o' : 'n';
    *out = s;
    return true;
}

}  // namespace tagreader
