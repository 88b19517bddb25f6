// SPDX-License-Identifier: MIT
// Simulated 900 MHz UHF reader: checks each command frame (header 0xA0, length, checksum),
// answers per command code, streams tag records after the start command 0xFC, and injects
// faults on request.
#pragma once

#include "device.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace reader_sim {

struct UhfTag {
    std::array<uint8_t, 12> epc{};
    std::array<uint8_t, 8> tid{};
};

// Splits the host's bytes into command frames A0 L code ... checksum. Bytes before a header
// are skipped; a frame whose length is below 2 is dropped.
class UhfCommandSplitter
{
public:
    // Feeds one byte; true when a frame is complete (frame() then holds it, checksum included).
    bool feed(uint8_t byte);
    const Bytes &frame() const { return frame_; }
    static bool checksum_ok(const Bytes &frame);

private:
    Bytes frame_;
    size_t want_ = 0;
};

class Uhf900 : public Device
{
public:
    Uhf900();

    void on_input(const uint8_t *data, size_t len, Bytes &out) override;
    long long produce(Bytes &out) override;
    bool on_command(const std::string &line, std::string &reply) override;
    bool take_hang_up() override;

    // Configuration (thread-safe).
    bool load_tags(const std::string &file, std::string *error);
    void set_tags(const std::vector<UhfTag> &tags);
    void set_interval_ms(int ms);
    void set_status(uint8_t code, uint8_t status);  // status byte of answers to code
    void set_version(uint8_t v0, uint8_t v1);
    void set_write_result(uint8_t code, uint8_t result);  // byte 5 of the 0x81 / 0xAB answers
    void set_data_word(uint8_t w0, uint8_t w1);  // answer to 0x80
    // Faults, each for the next n answers: no answer at all, a stray byte 0x55 before the
    // answer, a wrong checksum, a length byte of 0 (the answer never completes).
    void fault_silent(int n);
    void fault_stray(int n);
    void fault_bad_checksum(int n);
    void fault_zero_length(int n);
    // A canned answer sent as is instead of the next computed one (one per command).
    void push_raw_answer(const Bytes &answer);
    // Bytes to send at once, outside any answer.
    void inject(const Bytes &bytes);
    void set_streaming(bool on);
    // Answers the start command 0xFC ms milliseconds late, streaming on meanwhile (0: at once).
    void set_start_delay_ms(int ms);
    // Records streamed per produce() call when the interval is 0.
    void set_burst(int records);

    // Every frame the host sent, valid or not, in order.
    std::vector<Bytes> frames() const;
    size_t frame_count() const;
    // Waits until at least n frames came, at most ms milliseconds. False on time-out.
    bool wait_frames(size_t n, int ms) const;
    void clear_frames();
    bool streaming() const;
    unsigned long long records_streamed() const;

    static UhfTag tag_from_hex(const std::string &epc_hex, const std::string &tid_hex, bool *ok);
    static Bytes make_answer(uint8_t header, uint8_t code, uint8_t status, const Bytes &data);

private:
    void answer(const Bytes &frame, Bytes &out);
    void emit(Bytes answer, Bytes &out);
    void append_record(const UhfTag &tag, Bytes &out) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable frames_cv_;
    UhfCommandSplitter splitter_;
    std::vector<Bytes> frames_;
    std::vector<UhfTag> tags_;
    std::map<uint8_t, uint8_t> status_;
    std::map<uint8_t, uint8_t> write_result_;
    std::map<std::string, uint8_t> params_;
    std::vector<Bytes> raw_answers_;
    Bytes pending_inject_;
    uint8_t version_[2] = {0x03, 0x07};
    uint8_t word_[2] = {0x12, 0x34};
    int silent_ = 0, stray_ = 0, bad_sum_ = 0, zero_len_ = 0;
    bool hang_up_ = false;
    bool streaming_ = false;
    size_t next_tag_ = 0;
    int interval_ms_ = 200;
    int start_delay_ms_ = 0;
    struct LateAnswer {
        std::chrono::steady_clock::time_point due;
        Bytes bytes;
        bool starts_stream;
    };
    std::vector<LateAnswer> late_;  // answers to 0xFC waiting for their time, in order
    int burst_ = 240;
    unsigned long long records_ = 0;
};

}  // namespace reader_sim
