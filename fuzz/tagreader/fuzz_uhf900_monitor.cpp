// The 900 MHz monitor's prefix and record stages fed from a byte buffer, each record formatted
// as the callback's text.
#include "rfid_900M_decoder_p.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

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
    return 0;
}
