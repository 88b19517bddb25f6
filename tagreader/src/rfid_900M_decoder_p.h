// Byte-level decoders of the 900 MHz reader's answers and tag stream. No I/O: each is fed
// bytes one at a time, in whatever pieces they arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tagreader {

constexpr unsigned char kUhfCommandHeader = 0xA0;
constexpr unsigned char kUhfStatusHeader = 0xE4;
constexpr unsigned char kUhfDataHeader = 0xE0;
constexpr int kUhfRecordSize = 17;

// Two's complement of the byte sum of buf[0..len).
unsigned char uhf_checksum(const unsigned char *buf, size_t len);

// Receive of one answer frame into a caller's buffer of cap bytes.
//  - Position 0 holds the first byte of the receive, whatever it is.
//  - A header byte (0xE4 or 0xE0) makes the next byte the length byte at position 1.
//  - The frame is complete once position L + 1 has been filled (L being the length byte, not 0).
//  - Bytes at positions at or past cap are counted but dropped.
class UhfAnswerReceiver {
public:
    UhfAnswerReceiver() = default;
    UhfAnswerReceiver(unsigned char *buf, int cap) { reset(buf, cap); }

    void reset(unsigned char *buf, int cap);
    // Feeds one byte; true once the frame is complete (further bytes are refused).
    bool feed(unsigned char byte);
    bool complete() const { return complete_; }
    bool started() const { return pos_ > 0; }
    // Number of buffer positions written by this receive in its current frame (at most cap).
    int filled() const { return pos_ < cap_ ? pos_ : cap_; }
    // Code byte of the frame (position 2), 0 when not received.
    unsigned char code() const { return pos_ > 2 && cap_ > 2 ? buf_[2] : 0; }
    // Zeroes the buffer and starts again.
    void restart();

private:
    unsigned char *buf_ = nullptr;
    int cap_ = 0;
    int pos_ = 0;
    int length_ = 0;
    bool complete_ = false;
};

// The monitor's cutting of the continuous tag stream: skip to a byte 0xE0, take it and the five
// bytes after it as the stream's prefix, then cut every following byte into 17-byte records.
class UhfTagStream {
public:
    // Feeds one byte; true when it completed a record (record() then holds its 17 bytes).
    bool feed(unsigned char byte);
    // Feeds n bytes and appends every record they complete (17 bytes each) to out, in order.
    // Returns the number of records appended. Same result as feeding byte by byte.
    size_t feed(const unsigned char *bytes, size_t n, std::vector<unsigned char> &out);
    // True in the prefix stage before the 0xE0, or between two records.
    bool at_boundary() const { return records_ ? fill_ == 0 : prefix_pos_ == 0; }
    bool in_records() const { return records_; }
    // Ends the prefix stage (the prefix was taken elsewhere as a whole frame).
    void enter_records() {
        records_ = true;
        fill_ = 0;
    }
    const unsigned char *record() const { return record_; }

private:
    unsigned char prefix_[6] = {};
    int prefix_pos_ = 0;
    bool records_ = false;
    unsigned char record_[kUhfRecordSize] = {};
    int fill_ = 0;
};

// Writes the EPC of a record (bytes 2 to 13) as "%x" per byte, no separators, into text
// (at least 25 bytes). Returns the text's length (12 to 24).
int uhf_format_epc(const unsigned char *record, char *text, size_t size);

}  // namespace tagreader
