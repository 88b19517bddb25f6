// SPDX-License-Identifier: MIT
// 900 MHz answer receive and tag stream cutting, fed bytes without I/O.
#include "rfid_900M_decoder_p.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using tagreader::UhfAnswerReceiver;
using tagreader::UhfTagStream;

// Feeds hand-made byte sequences to the 900 MHz decoding classes and compares what comes out, with
// no device or thread involved. The answer receiver collects one frame in a caller's buffer, while
// the tag stream waits for the six-byte start answer and then cuts what follows into 17-byte
// records. The line cutter does both on one stream, taking the answer to an armed command out from
// between the records. Records then go through uhf_format_epc to become text. These objects keep
// their position between calls, so each sequence gets a fresh one.
TEST(UhfChecksum, TwoComplementOfTheByteSum)
{
    const unsigned char stop[] = {0xA0, 0x03, 0x50, 0x00};
    // A0 + 03 + 50 + 00 = F3, and 100 - F3 = 0D in hexadecimal.
    EXPECT_EQ(tagreader::uhf_checksum(stop, 4), 0x0D);
    EXPECT_EQ(tagreader::uhf_checksum(stop, 0), 0);
    const unsigned char zero[] = {0x00, 0x00};
    // A sum of zero gives 0, since the 0x100 it would otherwise yield does not fit in a byte.
    EXPECT_EQ(tagreader::uhf_checksum(zero, 2), 0);
}

// Only as many buffer bytes as head holds are compared, so a case can leave the rest of the buffer
// open.
struct ReceiveCase {
    const char *name;
    int cap;
    Bytes in;
    int completes_at;  // index of the byte that completes the frame, -1: never
    Bytes head;  // expected first buffer bytes
};

// The length byte counts what follows it, so length 4 makes a frame of 6 bytes that completes at
// index 5. A header byte met later restarts the frame at the length position but leaves the stored
// first byte alone: E4 E0 04 50 00 00 11 takes 04 as the length, completes at index 6 and still
// begins with E4.
TEST(UhfAnswerReceiver, Cases)
{
    // The length 58 puts the last byte at index 59. The receiver must go on counting after its 50
    // bytes are full, or the end of the frame would be missed.
    Bytes long_answer{0xE0, 58};  // 60 bytes, none a header
    for (int i = 0; i < 58; ++i)
        long_answer.push_back(static_cast<unsigned char>(i % 0x50));
    const ReceiveCase cases[] = {
        {"status answer, checksum not examined",
         50,
         {0xE4, 0x04, 0x50, 0x00, 0x00, 0x99},
         5,
         {0xE4, 0x04, 0x50, 0x00, 0x00, 0x99}},
        {"length 0 never completes",
         50,
         {0xE4, 0x00, 0x50, 0x00, 0x00, 0x01, 0x02, 0x03},
         -1,
         {0xE4, 0x00}},
        {"header as length restarts at position 1",
         50,
         {0xE4, 0xE0, 0x04, 0x50, 0x00, 0x00, 0x11},
         6,
         {0xE4, 0x04, 0x50, 0x00, 0x00, 0x11}},
        {"header inside the data restarts",
         50,
         {0xE0, 0x05, 0x6A, 0xE4, 0x05, 0x6A, 0x00, 0x03, 0x07, 0x10},
         9,
         {0xE0, 0x05, 0x6A, 0x00, 0x03, 0x07, 0x10}},
        {"stray first byte stays at position 0",
         50,
         {0x55, 0xE4, 0x04, 0x50, 0x00, 0x00, 0x7F},
         6,
         {0x55, 0x04, 0x50, 0x00, 0x00, 0x7F}},
        {"no header at all: stray byte then length",
         50,
         {0x55, 0x04, 0x81, 0x00, 0x00, 0x9B},
         5,
         {0x55, 0x04, 0x81, 0x00, 0x00, 0x9B}},
        {"60-byte answer into 50 bytes completes after byte 60", 50, long_answer, 59,
         Bytes(long_answer.begin(), long_answer.begin() + 50)},
        {"capacity 0 stores nothing", 0, {0xE4, 0x02, 0x50, 0x00}, 3, {}},
    };
    for (const ReceiveCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer is larger than every capacity used, so the byte at index cap is a guard: it
        // keeps 0xCC unless the receiver writes too far.
        Bytes buf(64, 0xCC);
        UhfAnswerReceiver rx(buf.data(), c.cap);
        int done_at = -1;
        for (size_t i = 0; i < c.in.size(); ++i) {
            if (rx.feed(c.in[i])) {
                done_at = static_cast<int>(i);
                break;
            }
        }
        EXPECT_EQ(done_at, c.completes_at);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(c.head.size())), c.head);
        EXPECT_EQ(buf[static_cast<size_t>(c.cap)], 0xCC) << "wrote past the capacity";
    }
}

// The record is formatted as soon as feed reports it, before the next byte goes in. Twelve bytes
// give at most 24 digits and a terminator, so the text fits.
std::vector<std::string> cut(const Bytes &stream)
{
    UhfTagStream s;
    std::vector<std::string> texts;
    for (unsigned char b : stream) {
        if (s.feed(b)) {
            char text[50];
            tagreader::uhf_format_epc(s.record(), text, sizeof text);
            texts.emplace_back(text);
        }
    }
    return texts;
}

// Two bytes in front, the 12 EPC bytes from offset 2 and three bytes behind make the 17 of a
// record.
Bytes record(const Bytes &epc)
{
    Bytes r{0x30, 0x00};
    r.insert(r.end(), epc.begin(), epc.end());
    r.insert(r.end(), {0x11, 0x22, 0x33});
    return r;
}

TEST(UhfTagStream, Cases)
{
    const Bytes prefix{0xE0, 0x04, 0xFC, 0x00, 0x00, 0x20};  // the answer to the start command
    const Bytes epc1{0x30, 0x00, 0x0A, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes epc2{0xE2, 0x00, 0x44, 0x69, 0x69, 0x07, 0x00, 0x70, 0x05, 0x80, 0xD6, 0x16};
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes &p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const Bytes r1 = record(epc1), r2 = record(epc2);
    // Whether a start answer counts depends on where it falls. At a record boundary it is dropped;
    // after three bytes of a record it is data, and 3 + 6 + 8 bytes still make one record, whose
    // EPC 30 E0 04 FC 00 00 20 and five zeros prints as 30e04fc002000000. An unfinished record at
    // the end gives no text.
    struct Case {
        const char *name;
        Bytes in;
        std::vector<std::string> texts;
    } cases[] = {
        {"one record after the prefix", cat({prefix, r1}), {"300a100000000"}},
        {"unpadded hexadecimal", cat({prefix, r2}), {"e204469697070580d616"}},
        {"bytes before 0xE0 are skipped", cat({{0x11, 0x22, 0x33}, prefix, r1}), {"300a100000000"}},
        {"nothing without 0xE0", cat({{0x11, 0x22}, r1, r1}), {}},
        {"prefix bytes are never delivered", prefix, {}},
        {"a data header without a whole start answer is skipped",
         cat({{0xE0, 0x01, 0x02, 0x03, 0x04, 0x05},
              {0xE0, 0x04, 0xFC, 0x00, 0x00, 0x21},
              prefix,
              r1}),
         {"300a100000000"}},
        {"a late start answer between records is skipped",
         cat({prefix, r1, prefix, r2}),
         {"300a100000000", "e204469697070580d616"}},
        {"a start answer inside a record is data",
         cat({prefix, Bytes(r1.begin(), r1.begin() + 3), prefix, Bytes(r1.begin() + 9, r1.end())}),
         {"30e04fc002000000"}},
        {"34 bytes give two records",
         cat({prefix, r1, r2}),
         {"300a100000000", "e204469697070580d616"}},
        {"33 bytes give one",
         cat({prefix, r1, Bytes(r2.begin(), r2.end() - 1)}),
         {"300a100000000"}},
        {"0xE0 inside records is data",
         cat({prefix,
              record({0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0})}),
         {"e0e0e0e0e0e0e0e0e0e0e0e0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cut(c.in), c.texts);
    }
}

TEST(UhfFormatEpc, MatchesPrintfHexPerByte)
{
    unsigned char rec[17] = {};
    // 25 is the exact size for the longest text, two digits for each of 12 bytes and the
    // terminator.
    char want[64], got[25];
    for (int v = 0; v < 256; ++v) {
        // Over the 256 rounds each position takes every byte value, and within a round the twelve
        // bytes all differ, so a swapped or skipped position shows up.
        for (int i = 2; i < 14; ++i)
            rec[i] = static_cast<unsigned char>((v + 37 * i) & 0xFF);
        std::snprintf(want, sizeof want, "%x%x%x%x%x%x%x%x%x%x%x%x", rec[2], rec[3], rec[4], rec[5],
                      rec[6], rec[7], rec[8], rec[9], rec[10], rec[11], rec[12], rec[13]);
        ASSERT_EQ(tagreader::uhf_format_epc(rec, got, sizeof got),
                  static_cast<int>(std::strlen(want)));
        ASSERT_STREQ(got, want);
    }
    std::memset(rec, 0, sizeof rec);
    // Even a zero byte prints one digit, so 12 is the shortest possible result.
    EXPECT_EQ(tagreader::uhf_format_epc(rec, got, sizeof got), 12);
    EXPECT_STREQ(got, "000000000000");
}

TEST(UhfTagStream, PiecesGiveTheSameRecordsAsBytes)
{
    // One stray byte, the start answer, seven records and one more byte make 1 + 6 + 119 + 1 = 127
    // bytes.
    Bytes stream{0x11, 0xE0, 0x04, 0xFC, 0x00, 0x00, 0x20};
    for (int k = 0; k < 7; ++k) {
        Bytes r = record({static_cast<unsigned char>(k), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
        stream.insert(stream.end(), r.begin(), r.end());
    }
    stream.push_back(0x42);  // a record begun
    // The sizes lie below, at and just above the record length; 200 hands over the whole stream in
    // one call.
    for (size_t piece : {1, 2, 5, 16, 17, 18, 40, 200}) {
        SCOPED_TRACE(piece);
        UhfTagStream s, bytewise;
        std::vector<unsigned char> out, want;
        size_t records = 0;
        for (size_t i = 0; i < stream.size(); i += piece)
            records += s.feed(stream.data() + i, std::min(piece, stream.size() - i), out);
        // The byte-by-byte feed is the reference. The fixed count of 7 below is needed as well,
        // since two empty results would also be equal.
        for (unsigned char b : stream)
            if (bytewise.feed(b))
                want.insert(want.end(), bytewise.record(), bytewise.record() + 17);
        EXPECT_EQ(records, 7u);
        EXPECT_EQ(out, want);
    }
}

TEST(UhfTagStream, RecordSpansAnySplit)
{
    UhfTagStream s;
    const Bytes prefix{0xE0, 0x04, 0xFC, 0x00, 0x00, 0x20};
    for (unsigned char b : prefix)
        EXPECT_FALSE(s.feed(b));
    EXPECT_TRUE(s.in_records());
    // Right after the start answer no record byte has come in yet, which counts as a boundary.
    EXPECT_TRUE(s.at_boundary());
    const Bytes r = record({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // Stops before the last byte: the first 16 must neither complete the record nor look like a
    // boundary.
    for (size_t i = 0; i + 1 < r.size(); ++i) {
        EXPECT_FALSE(s.feed(r[i]));
        EXPECT_FALSE(s.at_boundary());
    }
    EXPECT_TRUE(s.feed(r.back()));
    EXPECT_TRUE(s.at_boundary());
}

}  // namespace

namespace {

// What the line cutter made of a stream while a command waited from the start.
struct CutResult {
    std::vector<std::string> texts;
    // Stays empty when no answer was recognised.
    Bytes answer;
};

CutResult cut_armed(const Bytes &stream, size_t piece)
{
    tagreader::UhfLineCutter cutter;
    unsigned char buf[50] = {};
    // Arming comes before the first byte, so an answer ahead of the start answer can be caught
    // too. The cutter writes into buf, which therefore has to last as long as the feeding.
    cutter.arm(buf, sizeof buf);
    std::vector<unsigned char> records;
    for (size_t i = 0; i < stream.size(); i += piece)
        cutter.feed(stream.data() + i, std::min(piece, stream.size() - i), records);
    CutResult r;
    // The cutter appends records back to back without separators, so they are taken apart in steps
    // of 17.
    for (size_t off = 0; off + 17 <= records.size(); off += 17) {
        char text[50];
        tagreader::uhf_format_epc(records.data() + off, text, sizeof text);
        r.texts.emplace_back(text);
    }
    if (cutter.answered())
        r.answer.assign(buf, buf + cutter.answer_filled());
    return r;
}

TEST(UhfLineCutter, OnlyWholeAnswerFramesGoToTheCommand)
{
    // Its checksum is right, E0 + 04 + FC + 00 + 00 + 20 = 200 in hexadecimal, so the checksum
    // alone could not keep it from being taken for the command's answer.
    const Bytes start{0xE0, 0x04, 0xFC, 0x00, 0x00, 0x20};
    // E4 + 04 + 50 = 138 in hexadecimal, the low byte is 38, and 100 - 38 = C8. With C7 in its
    // place the same six bytes below are just the beginning of a record.
    const Bytes stop_answer{0xE4, 0x04, 0x50, 0x00, 0x00, 0xC8};
    Bytes e4_record{0xE4, 0x04, 0x50, 0x00, 0x00, 0xC7};  // an answer with a wrong checksum
    e4_record.resize(17, 0x01);
    // Length 0x20 would make a frame of 34 bytes, two whole records; a cutter that trusted it
    // would swallow the record behind.
    Bytes e0_record{0xE0, 0x20};  // a length that runs past several records
    e0_record.resize(17, 0x02);
    const Bytes r1 = record({0x30, 0, 0x0A, 0x01, 0, 0, 0, 0, 0, 0, 0, 0});
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes &p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Case {
        const char *name;
        Bytes in;
        std::vector<std::string> texts;
        Bytes answer;
    } cases[] = {
        {"an answer between records",
         cat({start, r1, stop_answer, r1}),
         {"300a100000000", "300a100000000"},
         stop_answer},
        {"an answer before the stream began",
         cat({stop_answer, start, r1}),
         {"300a100000000"},
         stop_answer},
        {"the start answer is the stream's",
         cat({start, r1, start, r1}),
         {"300a100000000", "300a100000000"},
         {}},
        {"records that begin with 0xE4 or 0xE0 stay records",
         cat({start, e4_record, e0_record, r1, stop_answer}),
         {"5000c711111111", "222222222222", "300a100000000"},
         stop_answer},
        {"a bad checksum is no answer", cat({start, e4_record}), {"5000c711111111"}, {}},
    };
    for (const Case &c : cases) {
        // Pieces of 1 and 5 split frames and records in the middle. Pieces of 17 have the record
        // length but are shifted by the six bytes of the start answer, and 64 takes even the
        // longest case, 63 bytes, in one call.
        for (size_t piece : {1, 5, 17, 64}) {
            SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
            const CutResult r = cut_armed(c.in, piece);
            EXPECT_EQ(r.texts, c.texts);
            EXPECT_EQ(r.answer, c.answer);
        }
    }
}

}  // namespace
