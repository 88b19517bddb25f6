#include "rfid_900M_decoder_p.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tagreader {

unsigned char uhf_checksum(const unsigned char *buf, size_t len) {
    unsigned sum = 0;
    for (size_t i = 0; i < len; ++i) sum += buf[i];
    return static_cast<unsigned char>((256 - (sum & 0xFF)) & 0xFF);
}

void UhfAnswerReceiver::reset(unsigned char *buf, int cap) {
    buf_ = buf;
    cap_ = buf ? (cap < 0 ? 0 : cap) : 0;
    pos_ = 0;
    length_ = 0;
    complete_ = false;
}

void UhfAnswerReceiver::restart() {
    if (buf_ && cap_ > 0) std::memset(buf_, 0, static_cast<size_t>(cap_));
    reset(buf_, cap_);
}

bool UhfAnswerReceiver::feed(unsigned char byte) {
    if (complete_) return true;
    if (pos_ < cap_) buf_[pos_] = byte;
    if (pos_ == 1) length_ = byte;
    ++pos_;
    if (byte == kUhfStatusHeader || byte == kUhfDataHeader) {
        pos_ = 1;
        return false;
    }
    if (pos_ > 1 && pos_ > length_ + 1 && length_ != 0) complete_ = true;
    return complete_;
}

bool UhfTagStream::feed(unsigned char byte) {
    if (!records_) {
        prefix_[prefix_pos_] = byte;
        if (prefix_[0] != kUhfDataHeader) {
            prefix_pos_ = 0;
            return false;
        }
        if (prefix_pos_ > 4) {
            prefix_pos_ = 0;
            enter_records();
            return false;
        }
        ++prefix_pos_;
        return false;
    }
    record_[fill_++] = byte;
    if (fill_ < kUhfRecordSize) return false;
    fill_ = 0;
    return true;
}

size_t UhfTagStream::feed(const unsigned char *bytes, size_t n, std::vector<unsigned char> &out) {
    size_t records = 0;
    size_t i = 0;
    while (i < n && !records_) feed(bytes[i++]);
    if (i < n && fill_ > 0) {  // finish the record in progress
        const size_t take = std::min(static_cast<size_t>(kUhfRecordSize - fill_), n - i);
        std::memcpy(record_ + fill_, bytes + i, take);
        fill_ += static_cast<int>(take);
        i += take;
        if (fill_ == kUhfRecordSize) {
            out.insert(out.end(), record_, record_ + kUhfRecordSize);
            fill_ = 0;
            ++records;
        }
    }
    if (i < n) {  // at a record boundary: whole records are slices of the input
        const size_t whole = (n - i) / kUhfRecordSize;
        out.insert(out.end(), bytes + i, bytes + i + whole * kUhfRecordSize);
        records += whole;
        i += whole * kUhfRecordSize;
        std::memcpy(record_, bytes + i, n - i);
        fill_ = static_cast<int>(n - i);
    }
    return records;
}

int uhf_format_epc(const unsigned char *record, char *text, size_t size) {
    // Same text as "%x" per byte: lowercase, no leading zero, no separator.
    static const char digits[] = "0123456789abcdef";
    if (!text || size == 0) return 0;
    char out[25];
    int n = 0;
    for (int i = 2; i < 14; ++i) {
        const unsigned char b = record[i];
        if (b >= 0x10) out[n++] = digits[b >> 4];
        out[n++] = digits[b & 0x0F];
    }
    const size_t keep = static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
    std::memcpy(text, out, keep);
    text[keep] = '\0';
    return n;
}

}  // namespace tagreader
