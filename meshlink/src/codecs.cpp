// SPDX-License-Identifier: MIT
// Payload field codecs: hex data, node identifiers, point descriptors.
#include "protocol_p.h"
#include "scan_p.h"

#include <cstdlib>
#include <cstring>

namespace meshlink {

// Converts between the text fields of message payloads and raw bytes. hex_encode writes into a
// caller-sized buffer and leaves it NUL-terminated, even when the bytes do not fit. The decoders
// are lenient: malformed input shortens the result or leaves zeros instead of raising an error.
// hex_decode overwrites its input, while points_decode returns a calloc block that its caller must
// free.
int hex_encode(char *out, size_t out_size, const unsigned char *bytes, int len)
{
    static const char digits[] = "0123456789ABCDEF";
    if (!out || out_size == 0)
        return -1;
    if (len <= 0 || !bytes) {
        out[0] = '\0';
        return 0;
    }
    // Halving the space avoids overflow from doubling len: with out_size 9, 4 bytes fit and 5
    // fail.
    if (static_cast<size_t>(len) > (out_size - 1) / 2) {
        out[0] = '\0';
        return -1;
    }
    for (int i = 0; i < len; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    out[2 * len] = '\0';
    return 2 * len;
}

// Decodes in place: each pair read yields one byte, so writes never overtake reads. An odd last
// digit is ignored, so "4A4" gives just 0x4A.
int hex_decode(char *text)
{
    if (!text)
        return 0;
    int n = 0;
    for (const char *p = text; p[0] != '\0' && p[1] != '\0'; p += 2) {
        const int hi = hex_digit_value(p[0]), lo = hex_digit_value(p[1]);
        if (hi >= 0 && lo >= 0) {
            text[n++] = static_cast<char>(hi * 16 + lo);
            continue;
        }
        // Anything else as strtol reads it: a blank or a sign and one digit.
        const char pair[3] = {p[0], p[1], '\0'};
        char *end = nullptr;
        const long v = std::strtol(pair, &end, 16);
        if (end != pair + 2)
            break;
        // A signed digit wraps to a byte: "-1" becomes 0xFF.
        text[n++] = static_cast<char>(static_cast<unsigned long>(v) & 0xFF);
    }
    return n;
}

void ident_decode(const char *text, unsigned char ident[8])
{
    std::memset(ident, 0, 8);
    if (!text)
        return;
    const size_t len = strnlen(text, 16);
    for (size_t i = 0; i < 8 && 2 * i < len; ++i) {
        const int hi = hex_digit_value(text[2 * i]);
        if (hi < 0)
            continue;
        // A high digit without a valid low one stands alone, so "ABC" gives 0xAB, 0x0C.
        const int lo = 2 * i + 1 < len ? hex_digit_value(text[2 * i + 1]) : -1;
        ident[i] = static_cast<unsigned char>(lo < 0 ? hi : hi * 16 + lo);
    }
}

unsigned char *points_decode(int count, const char *text)
{
    if (count > max_point_count)
        return nullptr;
    const size_t size = count > 0 ? 3 * static_cast<size_t>(count) : 0;
    // Asking for at least one byte keeps a count of 0 distinct from failure, which is null.
    auto *block = static_cast<unsigned char *>(std::calloc(size ? size : 1, 1));
    if (!block || !text)
        return block;
    size_t filled = 0;
    const char *p = text;
    while (filled < size && *p != '\0') {
        const size_t field = std::strcspn(p, ":");
        // Empty fields use up no slot: "1::2" fills 01, 02.
        if (field > 0) {
            // strtoul reads at most up to the ':' (or NUL) that ends the field.
            block[filled++] = static_cast<unsigned char>(std::strtoul(p, nullptr, 16) & 0xFF);
        }
        p += field;
        if (*p == ':')
            ++p;
    }
    return block;
}

}  // namespace meshlink
