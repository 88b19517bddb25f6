// SPDX-License-Identifier: MIT
// The reader simulator's core: a pseudo-terminal pair, one simulated reader kind on its master
// side, and an I/O thread. Used by the reader-sim program and, in process, by the tests.
#pragma once

#include "device.h"
#include "pty.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace reader_sim {

class Uhf900;
class Card1356Reader;
class RawStream;

struct Options {
    std::string mode = "uhf900";  // uhf900 | raw (other kinds add their own)
    std::string settings;  // line settings text; empty: the mode's default
    // uhf900
    std::string tags_file;
    int interval_ms = 200;  // pause between streamed tag records; 0: as fast as the line takes
    // raw
    std::string raw_file;
    bool raw_from_stdin = false;
    int pace_ms = 100;
    int chunk = 5;
    bool loop = false;
    // card1356: card settings applied at start ("card 11223344", "key 4:A0A1A2A3A4A5", ...);
    // without a "card" line the reader holds one card, 12345678
    std::vector<std::string> cards;
};

class ReaderSim
{
public:
    // Opens the pseudo-terminal and starts the I/O thread. Null with *error set on failure.
    static std::unique_ptr<ReaderSim> create(const Options &opt, std::string *error = nullptr);
    ~ReaderSim();

    const std::string &path() const { return pty_.path(); }
    // A text command for the device (see docs/tagreader.md). False when unknown.
    bool command(const std::string &line, std::string &reply);
    // Bytes to stream in raw mode.
    void feed_raw(const uint8_t *data, size_t len);
    // Closes the master side now: the driver sees a hang-up.
    void hang_up();
    // True after a hang-up: the simulator has nothing more to do.
    bool finished() const { return finished_.load(); }
    // Called once when the line hangs up, on the I/O thread and under the simulator's lock (it
    // must not call back in); at once when it has hung up already.
    void on_finished(std::function<void()> fn);

    // The device; nullptr when the mode is another.
    Uhf900 *uhf900() const { return uhf900_; }
    RawStream *raw() const { return raw_; }
    Card1356Reader *card1356() const { return card1356_; }

    // Bytes written to the line so far (for benchmarks).
    unsigned long long bytes_out() const { return bytes_out_.load(); }

private:
    ReaderSim() = default;
    void run();
    void wake();

    Pty pty_;
    std::unique_ptr<Device> device_;
    Uhf900 *uhf900_ = nullptr;
    RawStream *raw_ = nullptr;
    Card1356Reader *card1356_ = nullptr;
    std::mutex mutex_;  // guards device_ calls and the hang-up request
    bool hang_up_requested_ = false;
    std::condition_variable finished_cv_;
    std::function<void()> on_finished_;
    int wake_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::atomic<unsigned long long> bytes_out_{0};
    std::thread thread_;
};

}  // namespace reader_sim
