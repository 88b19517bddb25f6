// SPDX-License-Identifier: MIT
#include "receiver.h"

#include "loopback/loopback.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace centresim {

namespace {

// Answers DC-09 frames on one TCP and one UDP socket, with faults added on request. start() binds
// both sockets and launches run(), a poll loop that owns the client connections and passes the
// bytes it reads to handle(), which parses frames, picks the answer by mode, records the frame and
// replies. Other threads reach the loop through fields guarded by the mutex and a pipe that wakes
// poll. Frames are recorded under that mutex, and waiters are told through a condition variable.
// Descriptors are closed by stop() only after the thread has been joined.
struct ModeName {
    Mode mode;
    const char *name;
};
const ModeName ModeNames[] = {
    {Mode::Ack, "ack"},       {Mode::Nak, "nak"},         {Mode::Duh, "duh"},
    {Mode::Silent, "silent"}, {Mode::Half, "half"},       {Mode::BadCrc, "badcrc"},
    {Mode::Close, "close"},   {Mode::Trickle, "trickle"},
};

// How far a frame's time may be from the centre's clock before it is refused with a NAK.
constexpr long TimeWindowSeconds = 20;

}  // namespace

const char *mode_name(Mode mode)
{
    for (const ModeName &m : ModeNames) {
        if (m.mode == mode)
            return m.name;
    }
    return "?";
}

// The match is exact and case-sensitive. On failure *mode keeps its old value.
bool parse_mode(const std::string &name, Mode *mode)
{
    for (const ModeName &m : ModeNames) {
        if (name == m.name) {
            *mode = m.mode;
            return true;
        }
    }
    return false;
}

// Builds the line from left to right, leaving out the parts a frame does not have. A bad frame
// shows only its error and answer, since its fields cannot be relied on.
std::string describe(const Received &r)
{
    std::string line = r.udp ? "UDP " : "TCP ";
    if (r.error != dc09::Error::None)
        return line + "bad frame (" + dc09::error_text(r.error) + ") -> " + r.answer;
    const dc09::Frame &f = r.frame;
    char seq[8];
    // Pads to four digits, so 3 becomes "0003"; the size bounds what snprintf writes.
    std::snprintf(seq, sizeof seq, "%04d", f.sequence);
    // An asterisk before the id marks an encrypted frame.
    line += (f.encrypted ? "*" : "") + f.id + " " + seq;
    if (!f.account.empty())
        line += " #" + f.account;
    // A NULL frame is a link test without an event, so neither data nor an event name is shown.
    // Data that does not parse as an event is still printed, just without a name.
    if (f.id != dc09::kNull) {
        line += " [" + f.data + "]";
        dc09::Event event;
        int number = 0;
        if (dc09::parse_event(f.id, f.data, &event, &number))
            line += std::string(" ") + dc09::event_code(event).name + " " + std::to_string(number);
    }
    // A negative time stands for a frame without a timestamp.
    if (f.time >= 0)
        line += " " + dc09::timestamp(f.time);
    return line + " -> " + r.answer + (r.duplicate ? " (duplicate)" : "");
}

// One TCP connection, owned by run(). The reader keeps an incomplete frame from one recv to the
// next. An fd of -1 marks a closed connection that run() drops at the end of the round.
struct Receiver::Client {
    int fd = -1;
    dc09::FrameReader reader;
    std::string out;  // trickled bytes still to write
};

Receiver::Receiver(Options o) : options(std::move(o)) { }

Receiver::~Receiver()
{
    stop();
}

void Receiver::set_on_frame(std::function<void(const Received &)> f)
{
    on_frame = std::move(f);
}

// Each descriptor goes into its field as soon as it exists, so that stop() can release whatever
// was opened when a later step fails.
bool Receiver::start(std::string *error)
{
    const loopback::Listener l = loopback::listen_tcp(options.host, options.port);
    if (l.fd < 0) {
        *error = "cannot listen on TCP " + options.host + ":" + std::to_string(options.port) +
                 ": " + std::strerror(errno);
        return false;
    }
    listen_fd = l.fd;
    bound_host = l.host;
    bound_port = l.port;
    udp_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // UDP takes the port TCP was given, so with port 0 both still share one number.
    a.sin_port = htons(bound_port);
    inet_pton(AF_INET, bound_host.c_str(), &a.sin_addr);
    // The message is built before stop() runs, because closing descriptors may change errno.
    if (udp_fd < 0 || bind(udp_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        pipe2(wake, O_CLOEXEC) != 0) {
        *error = "cannot bind UDP " + bound_host + ":" + std::to_string(bound_port) + ": " +
                 std::strerror(errno);
        stop();
        return false;
    }
    // Started last: the thread uses the descriptors and on_frame without a lock, so they must be
    // in place by now.
    thread = std::thread([this] { run(); });
    return true;
}

// May be called again, or after a failed start: without a thread there is nothing to join, and
// closed descriptors are set to -1. Must not be called from on_frame, as the thread would then
// join itself.
void Receiver::stop()
{
    if (thread.joinable()) {
        const char c = 'q';
        while (write(wake[1], &c, 1) < 0 && errno == EINTR) { }
        thread.join();
    }
    for (int *fd : {&listen_fd, &udp_fd, &wake[0], &wake[1]}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

// Applies from the next frame on; handle() works with its own copy of the mode for the frame in
// hand.
void Receiver::set_mode(Mode mode)
{
    std::lock_guard<std::mutex> lock(mutex);
    options.mode = mode;
}

void Receiver::set_nak_offset(int seconds)
{
    std::lock_guard<std::mutex> lock(mutex);
    options.nak_offset_s = seconds;
}

// Only asks for the closing, which run() does on its own thread, so connections may still be open
// when this returns. The flag is set before the byte is written; the other way round, the thread
// could wake, find no request and go back to poll.
void Receiver::close_clients()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        close_requested = true;
    }
    const char c = 'c';
    while (write(wake[1], &c, 1) < 0 && errno == EINTR) { }
}

std::vector<Received> Receiver::frames() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

// Returns the total since the start, which is below count when the time ran out. The predicate is
// checked before waiting, so frames that came earlier are not missed.
size_t Receiver::wait_frames(size_t count, int ms) const
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return received.size() >= count; });
    return received.size();
}

int Receiver::accepted() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return accepted_count;
}

int Receiver::events() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return events_count;
}

// Feeds bytes to a reader and deals with each complete frame in turn: parse, choose the answer,
// report, record, reply. For UDP client is null and peer is the sender's address; for TCP it is
// the reverse. Runs on the receiver's thread only.
void Receiver::handle(Client *client, const std::string &bytes, bool udp, const void *peer,
                      unsigned peer_len)
{
    // A datagram gets a fresh reader, so a cut-off frame in one cannot run into the next. TCP is a
    // stream and needs the reader that stays with the connection.
    dc09::FrameReader datagram;
    dc09::FrameReader &reader = udp ? datagram : client->reader;
    reader.feed(bytes);
    // Both callers hold the mutex while they use this and the iterator it returns.
    const auto last_event = [this](const std::string &account) {
        return std::find_if(last_events.begin(), last_events.end(),
                            [&](const LastEvent &e) { return e.account == account; });
    };
    std::string raw;
    while (reader.pop(&raw)) {
        Received r;
        r.udp = udp;
        r.error = dc09::parse(raw, options.key, &r.frame);
        const bool event = r.error == dc09::Error::None && r.frame.id != dc09::kNull;
        Mode mode;
        long nak_offset;
        {
            // Mode and offset are copied together, so a command arriving midway cannot change the
            // answer halfway through a frame.
            std::lock_guard<std::mutex> lock(mutex);
            mode = options.mode;
            nak_offset = options.nak_offset_s;
            if (event) {
                const auto last = last_event(r.frame.account);
                r.duplicate = last != last_events.end() && last->sequence == r.frame.sequence;
            }
        }
        const dc09::Key none;
        // A frame that came in clear is answered in clear, even when a key is set.
        const dc09::Key &key = r.frame.encrypted ? options.key : none;
        const std::time_t now = std::time(nullptr);
        std::string answer;
        // A frame that failed to parse gets DUH ahead of any choice by mode, built from an empty
        // Frame.
        if (r.error != dc09::Error::None) {
            answer = dc09::duh(dc09::Frame{});
            r.answer = "DUH";
        } else if (mode == Mode::Nak) {
            // With an offset of 300, a frame stamped with the true time is 300 s off and gets a
            // NAK carrying the centre's time. A sender that adopts that time is then within 20 s
            // and gets an ACK. A frame without a time is refused.
            const std::time_t centre = now + nak_offset;
            if (r.frame.time >= 0 && std::labs(long(r.frame.time - centre)) <= TimeWindowSeconds) {
                answer = dc09::ack(r.frame, now, key);
                r.answer = "ACK";
            } else {
                answer = dc09::nak(centre);
                r.answer = "NAK";
            }
        } else if (mode == Mode::Duh) {
            answer = dc09::duh(r.frame, key);
            r.answer = "DUH";
        } else {
            // The remaining modes start from a correct ACK and then drop, cut or spoil it. For
            // badcrc, the byte after the leading LF is the first CRC digit; swapping it for a
            // different digit makes the CRC wrong.
            answer = dc09::ack(r.frame, now, key);
            r.answer = mode == Mode::Ack ? "ACK" : mode_name(mode);
            if (mode == Mode::Silent || mode == Mode::Close)
                answer.clear();
            else if (mode == Mode::Half)
                answer.resize(answer.size() / 2);
            else if (mode == Mode::BadCrc)
                answer[1] = answer[1] == '0' ? '1' : '0';
        }
        // Called before the frame is added to received, so once wait_frames counts a frame, its
        // line has been printed. No lock is held, so the callback may call the receiver's getters.
        if (on_frame)
            on_frame(r);
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Taken (or taken before): the account's last event is this one, and the account
            // is the one heard from last.
            if (event && r.answer != "NAK" && r.answer != "DUH") {
                // Example: 0003 sent in mode silent is taken and counted; sent again, it is a
                // duplicate and not counted. After a NAK it would not have been stored, so the
                // repeat would count as new.
                if (!r.duplicate)
                    ++events_count;
                // Erasing and appending moves the account to the back, which leaves the one heard
                // from longest ago at the front to be forgotten when the list is full.
                const auto last = last_event(r.frame.account);
                if (last != last_events.end())
                    last_events.erase(last);
                else if (last_events.size() >= kTrackedAccounts)
                    last_events.erase(last_events.begin());
                last_events.push_back({r.frame.account, r.frame.sequence});
            }
            received.push_back(r);
        }
        changed.notify_all();
        if (udp) {
            if (!answer.empty())
                sendto(udp_fd, answer.data(), answer.size(), 0, static_cast<const sockaddr *>(peer),
                       socklen_t(peer_len));
        } else if (mode == Mode::Close) {
            // Only shuts the connection down; run() still holds the descriptor, reads the end of
            // the stream from it and closes it there.
            shutdown(client->fd, SHUT_RDWR);
        } else if (mode == Mode::Trickle) {
            // Queued for run() to send byte by byte. Appending keeps the answers to several frames
            // in order.
            client->out += answer;
        } else if (!answer.empty()) {
            ssize_t n = 0;
            do
                n = send(client->fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            while (n < 0 && errno == EINTR);
        }
    }
}

// Each round builds the poll list anew, then serves the pipe, trickled bytes, new connections,
// datagrams and clients, in that order.
void Receiver::run()
{
    std::vector<std::unique_ptr<Client>> clients;
    for (;;) {
        // The first three entries are fixed, so the client at index i is polled at index i + 3.
        std::vector<pollfd> fds = {
            {wake[0], POLLIN, 0}, {listen_fd, POLLIN, 0}, {udp_fd, POLLIN, 0}};
        bool trickling = false;
        for (const auto &c : clients) {
            fds.push_back({c->fd, POLLIN, 0});
            trickling = trickling || !c->out.empty();
        }
        int trickle_ms;
        {
            std::lock_guard<std::mutex> lock(mutex);
            trickle_ms = options.trickle_ms;
        }
        // While bytes are waiting to be trickled, the timeout paces them; otherwise it is an idle
        // limit of a second.
        const int n = poll(fds.data(), nfds_t(fds.size()), trickling ? trickle_ms : 1000);
        if (n < 0 && errno != EINTR)
            break;
        if (fds[0].revents) {
            char c = 0;
            if (read(wake[0], &c, 1) == 1 && c == 'q')
                break;
            std::lock_guard<std::mutex> lock(mutex);
            // The poll list still names the descriptors just closed, so the round is abandoned and
            // the list rebuilt.
            if (close_requested) {
                for (auto &cl : clients)
                    close(cl->fd);
                clients.clear();
                close_requested = false;
                continue;
            }
        }
        for (auto &c : clients) {
            if (!c->out.empty()) {
                if (send(c->fd, c->out.data(), 1, MSG_NOSIGNAL) == 1)
                    c->out.erase(0, 1);
            }
        }
        if (fds[1].revents & POLLIN) {
            const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                auto c = std::make_unique<Client>();
                c->fd = fd;
                clients.push_back(std::move(c));
                std::lock_guard<std::mutex> lock(mutex);
                ++accepted_count;
            }
        }
        if (fds[2].revents & POLLIN) {
            char buf[2048];
            sockaddr_storage peer{};
            socklen_t len = sizeof peer;
            const ssize_t got =
                recvfrom(udp_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&peer), &len);
            if (got > 0)
                handle(nullptr, std::string(buf, size_t(got)), true, &peer, unsigned(len));
        }
        // A client accepted in this round has no entry in fds yet and waits for the next one.
        // Earlier clients keep their index, because accepting only appends.
        for (size_t i = 3; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Client *c = clients[i - 3].get();
            char buf[2048];
            const ssize_t got = recv(c->fd, buf, sizeof buf, 0);
            if (got <= 0) {
                if (got < 0 && errno == EINTR)
                    continue;
                close(c->fd);
                // Marked rather than erased, since removing it here would shift the clients behind
                // it away from their poll entries.
                c->fd = -1;
                continue;
            }
            handle(c, std::string(buf, size_t(got)), false, nullptr, 0);
        }
        clients.erase(
            std::remove_if(clients.begin(), clients.end(), [](const auto &c) { return c->fd < 0; }),
            clients.end());
    }
    // Reached on the stop byte or a poll failure. The client descriptors are known only to this
    // thread, so it closes them itself; stop() closes the others.
    for (auto &c : clients)
        close(c->fd);
}

}  // namespace centresim
