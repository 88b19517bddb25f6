#include "rfid_900M_decoder_p.h"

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

int uhf_format_epc(const unsigned char *record, char *text, size_t size) {
    const int n = std::snprintf(text, size, "%x%x%x%x%x%x%x%x%x%x%x%x", record[2], record[3],
                                record[4], record[5], record[6], record[7], record[8], record[9],
                                record[10], record[11], record[12], record[13]);
    return n < 0 ? 0 : n;
}

}  // namespace tagreader
