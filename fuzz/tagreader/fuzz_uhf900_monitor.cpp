// The 900 MHz monitor's prefix and record stages fed from a byte buffer, each record formatted
// as the callback's text.
#include "rfid_900M_decoder_p.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tagreader::UhfTagStream stream;
    size_t records = 0;
    for (size_t i = 0; i < size; ++i) {
        if (!stream.feed(data[i])) continue;
        ++records;
        char text[25];
        const int n = tagreader::uhf_format_epc(stream.record(), text, sizeof text);
        if (n < 12 || n > 24 || std::strlen(text) != static_cast<size_t>(n)) std::abort();
    }
    if (records * tagreader::kUhfRecordSize + 6 > size && records > 0) std::abort();

    // The same bytes in pieces (sizes taken from the data) give the same records.
    tagreader::UhfTagStream bulk;
    std::vector<unsigned char> out;
    size_t pos = 0, got = 0;
    while (pos < size) {
        const size_t piece = std::min<size_t>(size - pos, 1 + data[pos] % 40);
        got += bulk.feed(data + pos, piece, out);
        pos += piece;
    }
    if (got != records || out.size() != records * tagreader::kUhfRecordSize) std::abort();
    tagreader::UhfTagStream again;
    size_t k = 0;
    for (size_t i = 0; i < size; ++i)
        if (again.feed(data[i]) &&
            std::memcmp(again.record(), out.data() + tagreader::kUhfRecordSize * k++, tagreader::kUhfRecordSize) != 0)
            std::abort();
    return 0;
}
