// SPDX-License-Identifier: MIT
#include "rfid_900M_decoder_p.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tagreader {

unsigned char uhf_checksum(const unsigned char *buf, size_t len)
{
    unsigned sum = 0;
    for (size_t i = 0; i < len; ++i)
        sum += buf[i];
    return static_cast<unsigned char>((256 - (sum & 0xFF)) & 0xFF);
}

void UhfAnswerReceiver::reset(unsigned char *buf, int cap)
{
    buf_ = buf;
    cap_ = buf ? (cap < 0 ? 0 : cap) : 0;
    pos_ = 0;
    length_ = 0;
    complete_ = false;
}

void UhfAnswerReceiver::restart()
{
    if (buf_ && cap_ > 0)
        std::memset(buf_, 0, static_cast<size_t>(cap_));
    reset(buf_, cap_);
}

bool UhfAnswerReceiver::feed(unsigned char byte)
{
    if (complete_)
        return true;
    if (pos_ < cap_)
        buf_[pos_] = byte;
    if (pos_ == 1)
        length_ = byte;
    ++pos_;
    if (byte == kUhfStatusHeader || byte == kUhfDataHeader) {
        pos_ = 1;
        return false;
    }
    if (pos_ > 1 && pos_ > length_ + 1 && length_ != 0)
        complete_ = true;
    return complete_;
}

bool uhf_whole_answer(const unsigned char *frame, size_t len)
{
    if (len < 5 || (frame[0] != kUhfStatusHeader && frame[0] != kUhfDataHeader))
        return false;
    return frame[1] >= 3 && static_cast<size_t>(frame[1]) + 2 == len &&
           uhf_checksum(frame, len) == 0;
}

namespace {

constexpr unsigned char kStartCode = 0xFC;

// Whether the n bytes so far may still become a whole answer to the start command that fits a
// record's room.
bool may_be_start_answer(const unsigned char *b, int n)
{
    if (b[0] != kUhfDataHeader)
        return false;
    if (n >= 2 && (b[1] < 3 || b[1] + 2 > kUhfRecordSize))
        return false;
    return n < 3 || b[2] == kStartCode;
}

bool is_start_answer(const unsigned char *b, int n)
{
    return n >= 2 && n == b[1] + 2 && may_be_start_answer(b, n) &&
           uhf_whole_answer(b, static_cast<size_t>(n));
}

}  // namespace

bool UhfTagStream::feed(unsigned char byte)
{
    if (!records_) {
        prefix_[prefix_pos_++] = byte;
        if (!may_be_start_answer(prefix_, prefix_pos_)) {
            prefix_pos_ = 0;
            if (byte == kUhfDataHeader)
                prefix_[prefix_pos_++] = byte;
            return false;
        }
        if (prefix_pos_ >= 2 && prefix_pos_ == prefix_[1] + 2) {
            if (is_start_answer(prefix_, prefix_pos_)) {
                enter_records();
            } else {
                prefix_pos_ = 0;
                if (byte == kUhfDataHeader)
                    prefix_[prefix_pos_++] = byte;
            }
        }
        return false;
    }
    record_[fill_++] = byte;
    if (fill_ >= 5 && fill_ < kUhfRecordSize && is_start_answer(record_, fill_)) {
        fill_ = 0;  // a late answer to a start command: not a record
        return false;
    }
    if (fill_ < kUhfRecordSize)
        return false;
    fill_ = 0;
    return true;
}

size_t UhfTagStream::feed(const unsigned char *bytes, size_t n, std::vector<unsigned char> &out)
{
    size_t records = 0;
    size_t i = 0;
    while (i < n) {
        if (records_ && fill_ == 0 && n - i >= kUhfRecordSize && bytes[i] != kUhfDataHeader) {
            // A whole record that cannot be a start answer: take it as a slice.
            out.insert(out.end(), bytes + i, bytes + i + kUhfRecordSize);
            i += kUhfRecordSize;
            ++records;
            continue;
        }
        if (feed(bytes[i++])) {
            out.insert(out.end(), record_, record_ + kUhfRecordSize);
            ++records;
        }
    }
    return records;
}

void UhfLineCutter::arm(unsigned char *buf, int cap)
{
    buf_ = buf;
    cap_ = buf ? (cap < 0 ? 0 : cap) : 0;
    filled_ = 0;
    armed_ = true;
    answered_ = false;
}

void UhfLineCutter::feed(const unsigned char *bytes, size_t n, std::vector<unsigned char> &records)
{
    size_t i = 0;
    while (i < n) {
        if (held_len_ == 0 && stream_.in_records() && stream_.at_boundary() &&
            n - i >= kUhfRecordSize && bytes[i] != kUhfStatusHeader && bytes[i] != kUhfDataHeader) {
            // A whole record that cannot begin an answer: taken as a slice.
            records.insert(records.end(), bytes + i, bytes + i + kUhfRecordSize);
            i += kUhfRecordSize;
            continue;
        }
        take(bytes[i++], records);
    }
}

void UhfLineCutter::take(unsigned char byte, std::vector<unsigned char> &records)
{
    if (held_len_ > 0) {
        held_[held_len_++] = byte;
        decide(records);
        return;
    }
    // Between two records a header byte may begin an answer frame, awaited or not: held until
    // the bytes after it tell. Before the records begin, the stream skips what is no start
    // answer by itself.
    if (stream_.at_boundary() && (byte == kUhfStatusHeader || byte == kUhfDataHeader) &&
        ((armed_ && !answered_) || stream_.in_records())) {
        held_[held_len_++] = byte;
        return;
    }
    to_stream(byte, records);
}

void UhfLineCutter::decide(std::vector<unsigned char> &records)
{
    const size_t n = held_len_;
    if (n < 2)
        return;
    const bool bad_length = held_[1] < 3;
    if (!bad_length && n < static_cast<size_t>(held_[1]) + 2)
        return;  // not whole yet
    if (!bad_length && uhf_whole_answer(held_, n)) {
        if (held_[0] == kUhfDataHeader && held_[2] == kStartCode) {
            if (!stream_.in_records())
                stream_.enter_records();  // it heads the stream
        } else if (armed_ && !answered_) {
            filled_ = static_cast<int>(n) < cap_ ? static_cast<int>(n) : cap_;
            std::memcpy(buf_, held_, static_cast<size_t>(filled_));
            answered_ = true;
        }
        // else: an answer nobody waits for (any more): no tag record either
        held_len_ = 0;
        return;
    }
    // Not an answer: the bytes are the stream's. The first goes in; the rest are cut again
    // (a later one may begin an answer at the next record boundary).
    unsigned char rest[sizeof held_];
    const size_t nrest = n - 1;
    std::memcpy(rest, held_ + 1, nrest);
    const unsigned char first = held_[0];
    held_len_ = 0;
    to_stream(first, records);
    for (size_t i = 0; i < nrest; ++i)
        take(rest[i], records);
}

void UhfLineCutter::to_stream(unsigned char byte, std::vector<unsigned char> &records)
{
    if (stream_.feed(byte))
        records.insert(records.end(), stream_.record(), stream_.record() + kUhfRecordSize);
}

int uhf_take_tag_list(const unsigned char *answer, int filled, unsigned char *epcs)
{
    int zeros = 12;
    for (int k = 0; k < 10; ++k) {
        const int off = 8 + kUhfRecordSize * k;
        unsigned char *dst = epcs + 12 * k;
        if (filled >= 0 && off + 12 <= filled) {
            std::memcpy(dst, answer + off, 12);
        } else {
            std::memset(dst, 0, 12);  // a record that never arrived counts as the all-zero end
        }
        zeros = 0;
        for (int i = 0; i < 12; ++i)
            zeros += dst[i] == 0;
        if (zeros == 12)
            break;
    }
    return zeros;
}

int uhf_format_epc(const unsigned char *record, char *text, size_t size)
{
    // Same text as "%x" per byte: lowercase, no leading zero, no separator.
    static const char digits[] = "0123456789abcdef";
    if (!text || size == 0)
        return 0;
    char out[25];
    int n = 0;
    for (int i = 2; i < 14; ++i) {
        const unsigned char b = record[i];
        if (b >= 0x10)
            out[n++] = digits[b >> 4];
        out[n++] = digits[b & 0x0F];
    }
    const size_t keep = static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
    std::memcpy(text, out, keep);
    text[keep] = '\0';
    return n;
}

}  // namespace tagreader
