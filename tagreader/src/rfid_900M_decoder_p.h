// SPDX-License-Identifier: MIT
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
class UhfAnswerReceiver
{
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

// True when frame[0..len) is a whole answer frame: header 0xE4 or 0xE0, a length byte of at
// least 3 that matches len, and a byte sum of 0 (valid checksum).
bool uhf_whole_answer(const unsigned char *frame, size_t len);

// The monitor's cutting of the continuous tag stream. The stream begins with the reader's
// answer to the start command 0xFC (E0 L FC ..., a whole answer frame); bytes before it are
// skipped. Every following byte is cut into 17-byte records, except that another whole answer
// to the start command between two records (a late answer to an earlier registration's
// start command) is skipped, so the records stay aligned.
class UhfTagStream
{
public:
    // Feeds one byte; true when it completed a record (record() then holds its 17 bytes).
    bool feed(unsigned char byte);
    // Feeds n bytes and appends every record they complete (17 bytes each) to out, in order.
    // Returns the number of records appended. Same result as feeding byte by byte.
    size_t feed(const unsigned char *bytes, size_t n, std::vector<unsigned char> &out);
    // True before the start answer has begun, or between two records.
    bool at_boundary() const { return records_ ? fill_ == 0 : prefix_pos_ == 0; }
    bool in_records() const { return records_; }
    // Ends the prefix stage (the start answer was taken elsewhere as a whole frame).
    void enter_records()
    {
        records_ = true;
        fill_ = 0;
        prefix_pos_ = 0;
    }
    const unsigned char *record() const { return record_; }

private:
    unsigned char prefix_[kUhfRecordSize] = {};
    int prefix_pos_ = 0;
    bool records_ = false;
    unsigned char record_[kUhfRecordSize] = {};
    int fill_ = 0;
};

// Cuts the bytes read from a line that carries both the tag stream and the answers to
// commands. A whole answer frame (uhf_whole_answer) that begins between two records is no tag
// record: while a command waits (armed) it is that command's answer, otherwise (a late answer)
// it is dropped; a whole answer to the start command belongs to the stream, never to a command.
// Bytes that do not form one stay in the tag stream, so a record that begins with a header byte
// is held until the bytes after it show it is no answer.
class UhfLineCutter
{
public:
    // A command waits: its answer goes to buf (cap bytes).
    void arm(unsigned char *buf, int cap);
    // The command stopped waiting.
    void disarm() { armed_ = false; }
    bool answered() const { return answered_; }
    // True while bytes are held as a possible answer frame.
    bool holding() const { return held_len_ > 0; }
    // Buffer positions the answer filled (at most cap).
    int answer_filled() const { return filled_; }
    bool in_records() const { return stream_.in_records(); }
    // Feeds n bytes; appends the tag records they complete to records.
    void feed(const unsigned char *bytes, size_t n, std::vector<unsigned char> &records);

private:
    void take(unsigned char byte, std::vector<unsigned char> &records);
    void decide(std::vector<unsigned char> &records);
    void to_stream(unsigned char byte, std::vector<unsigned char> &records);

    UhfTagStream stream_;
    unsigned char held_[2 + 255] = {};  // a possible answer frame, not yet whole
    size_t held_len_ = 0;
    unsigned char *buf_ = nullptr;
    int cap_ = 0;
    int filled_ = 0;
    bool armed_ = false;
    bool answered_ = false;
};

// Takes the tag list of an answer to 0xFF: filled bytes of the answer (six-byte head, then
// 17-byte records) into epcs, 12 bytes per record, up to ten records, stopping after the first
// all-zero EPC; a record that did not arrive counts as all zero. Returns the number of zero
// bytes of the last EPC written (12: the list ended early).
int uhf_take_tag_list(const unsigned char *answer, int filled, unsigned char *epcs);

// Writes the EPC of a record (bytes 2 to 13) as "%x" per byte, no separators, into text
// (at least 25 bytes). Returns the text's length (12 to 24).
int uhf_format_epc(const unsigned char *record, char *text, size_t size);

}  // namespace tagreader
