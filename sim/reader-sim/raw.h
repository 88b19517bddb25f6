// SPDX-License-Identifier: MIT
// Raw streaming reader (125 kHz card reader, scan gun): sends bytes from a file, from stdin or
// from the test, a chunk at a time at a given pace, and ignores what the host writes.
#pragma once

#include "device.h"

#include <mutex>
#include <string>

namespace reader_sim {

class RawStream : public Device
{
public:
    RawStream(int pace_ms, int chunk, bool loop);

    void on_input(const uint8_t *data, size_t len, Bytes &out) override;
    long long produce(Bytes &out) override;
    bool on_command(const std::string &line, std::string &reply) override;

    bool load_file(const std::string &file, std::string *error);
    void append(const uint8_t *data, size_t len);
    void set_pace(int pace_ms, int chunk);
    // Bytes the host wrote (a raw reader takes no commands; tests may look).
    Bytes host_bytes() const;

private:
    mutable std::mutex mutex_;
    Bytes data_;
    size_t pos_ = 0;
    Bytes file_;
    bool loop_ = false;
    int pace_ms_ = 100;
    size_t chunk_ = 5;
    Bytes host_;
};

}  // namespace reader_sim
