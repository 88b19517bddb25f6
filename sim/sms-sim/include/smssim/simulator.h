// SPDX-License-Identifier: MIT
// SMS daemon simulator: listens on port 29255 of a loopback address, answers
// send requests ("$GS:1:<phone>-<text>") and pushes incoming SMS ("$GS:66:...")
// to connected receivers. Runs its own thread; every method is thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace smssim {

// How the simulator answers a send request.
enum class Mode {
    Normal,  // "$GS:65:0\n"
    Refuse,  // "$GS:65:1\n"
    Silent,  // no answer, connection stays open
    Trickle,  // "$GS:65:0\n", one byte every trickle_ms
    TrickleEndless,  // bytes of "$GS:65:0" one every trickle_ms, never a line feed
    Close,  // closes the connection without an answer
    NoLineFeed,  // "$GS:65:0" without the line feed, connection stays open
};

// "normal", "refuse", "silent", "trickle", "trickle-endless", "close", "nolf".
const char *mode_name(Mode mode);
bool parse_mode(const std::string &name, Mode *mode);

// One send request the simulator was asked to carry out.
struct Sms {
    std::string phone;
    std::string text;
    Mode mode = Mode::Normal;  // how it was answered
};

struct Options {
    std::string host = "auto";  // "auto": a random 127.x.y.z
    uint16_t port = 29255;
    Mode mode = Mode::Normal;
    int trickle_ms = 100;
};

// "$GS:66:<first>-<second>-<third>\n"
std::string incoming_sms_line(const std::string &first, const std::string &second,
                              const std::string &third);

class Simulator
{
public:
    explicit Simulator(Options options = {});
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Called on the simulator's thread for every send request, no lock held.
    // Set before start().
    void set_on_sms(std::function<void(const Sms &)> on_sms);

    // Binds and starts the thread. False (errno set) when the address is taken.
    bool start();
    void stop();

    std::string host() const;
    uint16_t port() const;

    void set_mode(Mode mode);
    // The answer mode of the send requests to one number, whatever set_mode says (a phone
    // that fails while the others get their SMS).
    void set_mode_for(const std::string &phone, Mode mode);
    void set_trickle_ms(int ms);

    // Queues bytes to every connected receiver (a connection that has sent
    // nothing). Returns the number of receivers.
    size_t push(const std::string &bytes);
    // Closes every client connection.
    void close_clients();

    size_t receivers() const;
    // Waits until at least `count` receivers are connected.
    bool wait_receivers(size_t count, std::chrono::milliseconds timeout) const;
    // Waits until at most `count` receivers are left.
    bool wait_receivers_at_most(size_t count, std::chrono::milliseconds timeout) const;

    std::vector<Sms> sms() const;
    // The texts of the SMS sent to `phone` so far, in order.
    std::vector<std::string> texts_to(const std::string &phone) const;
    bool wait_sms(size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Connection;
    void run();
    void wake();
    void handle_input(Connection &c, std::vector<Sms> *sent);
    void answer(Connection &c, Mode mode);
    size_t count_receivers() const;  // lock held

    Options options_;
    std::function<void(const Sms &)> on_sms_;
    int listen_fd_ = -1;
    int wake_fd_ = -1;
    std::string host_;
    uint16_t port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    bool close_all_ = false;
    std::map<std::string, Mode> modes_for_;
    std::vector<Connection> connections_;
    std::vector<Sms> sms_;
};

}  // namespace smssim
