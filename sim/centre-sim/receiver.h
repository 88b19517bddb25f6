// SPDX-License-Identifier: MIT
// centre-sim's receiver: a monitoring centre's DC-09 receiver on TCP and UDP of one loopback
// address and port, answering every frame as its mode says, faults included. Runs its own
// thread, woken through a pipe to stop; every method is thread-safe.
#pragma once

#include "dc09.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace centresim {

enum class Mode {
    Ack,  // ACK with the frame's sequence number
    Nak,  // the centre's clock is nak_offset_s off: NAK with its time unless the frame's time
          // is within 20 s of it, then ACK
    Duh,  // DUH: not understood
    Silent,  // no answer
    Half,  // the first half of an ACK, no CR
    BadCrc,  // an ACK whose CRC is wrong
    Close,  // TCP: the connection closed without an answer
    Trickle,  // the ACK one byte every trickle_ms
};

// "ack", "nak", "duh", "silent", "half", "badcrc", "close", "trickle".
const char *mode_name(Mode mode);
bool parse_mode(const std::string &name, Mode *mode);

struct Options {
    std::string host = "127.0.0.1";  // "auto": a random 127.x.y.z
    uint16_t port = 9111;  // TCP and UDP; 0: a free port
    dc09::Key key;  // for encrypted frames and their answers
    Mode mode = Mode::Ack;
    int nak_offset_s = 300;
    int trickle_ms = 20;
};

// One frame the receiver was sent, and how it answered.
struct Received {
    dc09::Error error = dc09::Error::None;
    dc09::Frame frame;
    bool udp = false;
    std::string answer;  // "ACK", "NAK", "DUH", or the mode's name for a fault
    // An event frame (not NULL) with the account and sequence number of the last event frame
    // taken from that account: a panel's second send of an event whose answer it did not get.
    // Answered as any frame, but not taken again.
    bool duplicate = false;
};

// The line the program prints for a frame, e.g.
// "TCP SIA-DCS 0003 #1234 [#1234|NBA001] presence-alarm 1 _20:03:05,01-03-2027 -> ACK",
// and " (duplicate)" behind it for a duplicate.
std::string describe(const Received &r);

class Receiver
{
public:
    explicit Receiver(Options options);
    ~Receiver();
    Receiver(const Receiver &) = delete;
    Receiver &operator=(const Receiver &) = delete;

    // Called on the receiver's thread for every frame, no lock held. Set before start().
    void set_on_frame(std::function<void(const Received &)> on_frame);

    // Binds TCP and UDP and starts the thread; false with the reason.
    bool start(std::string *error);
    void stop();

    std::string host() const { return bound_host; }
    uint16_t port() const { return bound_port; }

    void set_mode(Mode mode);
    void set_nak_offset(int seconds);
    // Closes every TCP connection.
    void close_clients();

    std::vector<Received> frames() const;
    // Waits up to ms for at least count frames; the number received.
    size_t wait_frames(size_t count, int ms) const;
    // TCP connections accepted so far.
    int accepted() const;
    // Event frames taken so far: frames that were neither NULL, nor duplicates, nor bad, nor
    // refused (NAK, DUH). A frame whose answer a fault lost or spoilt was taken.
    int events() const;

    // How many accounts the receiver remembers the last event of, for duplicates; past that,
    // the account heard from longest ago is forgotten.
    static constexpr size_t kTrackedAccounts = 64;

private:
    struct Client;
    // The last event frame taken from an account.
    struct LastEvent {
        std::string account;
        int sequence = 0;
    };
    void run();
    void handle(Client *client, const std::string &bytes, bool udp, const void *peer,
                unsigned peer_len);

    Options options;
    std::string bound_host;
    uint16_t bound_port = 0;
    int listen_fd = -1;
    int udp_fd = -1;
    int wake[2] = {-1, -1};
    std::thread thread;
    std::function<void(const Received &)> on_frame;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Received> received;
    std::vector<LastEvent> last_events;  // the account heard from last at the back
    int accepted_count = 0;
    int events_count = 0;
    bool close_requested = false;
};

}  // namespace centresim
