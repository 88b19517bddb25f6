// SPDX-License-Identifier: MIT
#include "smssim/simulator.h"

#include "loopback/loopback.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace smssim {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds only the unfinished line a client leaves behind: handle_input() checks it after cutting
// off the complete lines. A rest of 65536 bytes is still kept, 65537 close the connection.
constexpr size_t MaxRequestLine = 64 * 1024;
// Pause of the accepting after the descriptor table was found full: the
// pending connection keeps the listening socket readable, so polling it again
// at once would spin.
constexpr std::chrono::milliseconds AcceptBackoff{100};
// Has no line feed on purpose: NoLineFeed and TrickleEndless send it as it is, Normal and Trickle
// add "\n".
const char Success[] = "$GS:65:0";

// The listening socket needs this because run() accepts until accept4() fails; a blocking one
// would hang the thread there.
void set_nonblocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

// State of one client, guarded by mutex_. Other threads only queue bytes here; the sockets are
// used by run() alone, and by stop() once that thread has ended. There is no closing destructor,
// since entries are moved within the vector: whoever removes one closes fd itself.
struct Simulator::Connection {
    int fd = -1;
    // Set by the first bytes read, even before a whole line is there. From then on push() and
    // count_receivers() pass the connection over.
    bool sent_request = false;  // a sender, not a receiver
    bool closing = false;  // close once out is written
    std::string in;
    std::string out;  // bytes to send from out_pos on
    size_t out_pos = 0;

    bool has_output() const { return out_pos < out.size(); }
    // Drops sent bytes before appending, but only when they are more than half, so fewer bytes are
    // moved than dropped. With 10 bytes and out_pos 6, four move to the front; with out_pos 5
    // nothing moves.
    void queue(const std::string &bytes)
    {
        if (out_pos == out.size()) {
            out.clear();
            out_pos = 0;
        } else if (out_pos > out.size() / 2) {
            out.erase(0, out_pos);
            out_pos = 0;
        }
        out += bytes;
    }
    // The trickle goes too: otherwise run() would queue its next byte and has_output() could hold
    // back the close.
    void drop_output()
    {
        out.clear();
        out_pos = 0;
        trickle.clear();
    }
    // Answer bytes still to trickle, one per trickle_ms.
    std::string trickle;
    bool trickle_endless = false;
    size_t trickle_pos = 0;
    Clock::time_point trickle_due{};
};

const char *mode_name(Mode mode)
{
    switch (mode) {
    case Mode::Normal:
        return "normal";
    case Mode::Refuse:
        return "refuse";
    case Mode::Silent:
        return "silent";
    case Mode::Trickle:
        return "trickle";
    case Mode::TrickleEndless:
        return "trickle-endless";
    case Mode::Close:
        return "close";
    case Mode::NoLineFeed:
        return "nolf";
    }
    return "normal";
}

// Leaves *mode untouched when the name is unknown.
bool parse_mode(const std::string &name, Mode *mode)
{
    // A new mode must be added here as well as in mode_name(), or its name is rejected.
    static const Mode all[] = {Mode::Normal,         Mode::Refuse, Mode::Silent,    Mode::Trickle,
                               Mode::TrickleEndless, Mode::Close,  Mode::NoLineFeed};
    for (Mode m : all) {
        if (name == mode_name(m)) {
            *mode = m;
            return true;
        }
    }
    return false;
}

// Nothing is escaped: ("10086", "t", "hi") gives "$GS:66:10086-t-hi\n", and a "-" within the first
// two parts would shift the fields.
std::string incoming_sms_line(const std::string &first, const std::string &second,
                              const std::string &third)
{
    return "$GS:66:" + first + "-" + second + "-" + third + "\n";
}

Simulator::Simulator(Options options) : options_(std::move(options)) { }

Simulator::~Simulator()
{
    stop();
}

// Takes no lock, and run() reads on_sms_ without one, so call it before start().
void Simulator::set_on_sms(std::function<void(const Sms &)> on_sms)
{
    on_sms_ = std::move(on_sms);
}

// Returns true at once if already started. Everything run() reads is set before the thread is
// created, and a failure leaves no descriptor open.
bool Simulator::start()
{
    if (thread_.joinable())
        return true;
    const loopback::Listener l = loopback::listen_tcp(options_.host, options_.port);
    if (l.fd < 0)
        return false;
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        // close() may overwrite errno; the caller should see why eventfd() failed.
        int e = errno;
        close(l.fd);
        errno = e;
        return false;
    }
    set_nonblocking(l.fd);
    listen_fd_ = l.fd;
    host_ = l.host;
    port_ = l.port;
    stopping_ = false;
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "sms-sim");
        run();
    });
    return true;
}

// The flag must be set before the wake-up, or run() could look at it too early and sleep on.
// Descriptors are closed only after the join, as run() uses them until then. Not to be called from
// the on_sms callback, which runs on the thread being joined. The recorded SMS stay.
void Simulator::stop()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake();
    thread_.join();
    for (Connection &c : connections_)
        close(c.fd);
    connections_.clear();
    close(listen_fd_);
    close(wake_fd_);
    listen_fd_ = wake_fd_ = -1;
    changed_.notify_all();
}

std::string Simulator::host() const
{
    return host_;
}

uint16_t Simulator::port() const
{
    return port_;
}

void Simulator::wake()
{
    const uint64_t one = 1;
    // Wake-ups add up in one counter until run() reads it. If the counter is full the write fails,
    // but the descriptor is readable anyway, so the result does not matter.
    ssize_t r = write(wake_fd_, &one, sizeof one);
    (void)r;
}

void Simulator::set_mode(Mode mode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    options_.mode = mode;
}

// An entry here wins over set_mode(), also over later calls of it.
void Simulator::set_mode_for(const std::string &phone, Mode mode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    modes_for_[phone] = mode;
}

// Negative values become 0. A byte already scheduled keeps its old due time.
void Simulator::set_trickle_ms(int ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    options_.trickle_ms = std::max(0, ms);
}

// Only queues; the thread does the sending, so the result counts receivers queued for, not
// deliveries. The wake-up is needed because a poll already waiting does not watch these sockets
// for writing.
size_t Simulator::push(const std::string &bytes)
{
    size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Connection &c : connections_) {
            if (c.sent_request || c.closing)
                continue;
            c.queue(bytes);
            ++count;
        }
    }
    wake();
    return count;
}

// Returns before anything is closed; wait_receivers_at_most(0, ...) waits for it. Bytes pushed
// earlier get one more send attempt, the rest is dropped.
void Simulator::close_clients()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        close_all_ = true;
    }
    wake();
}

// Call with the lock held. A client that will send a request counts as a receiver until its first
// bytes are read.
size_t Simulator::count_receivers() const
{
    return size_t(std::count_if(connections_.begin(), connections_.end(),
                                [](const Connection &c) { return !c.sent_request && !c.closing; }));
}

size_t Simulator::receivers() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return count_receivers();
}

bool Simulator::wait_receivers(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return count_receivers() >= count; });
}

bool Simulator::wait_receivers_at_most(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return count_receivers() <= count; });
}

std::vector<Sms> Simulator::sms() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sms_;
}

std::vector<std::string> Simulator::texts_to(const std::string &phone) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> texts;
    for (const Sms &s : sms_)
        if (s.phone == phone)
            texts.push_back(s.text);
    return texts;
}

// Counts all SMS recorded since construction, whatever their answer, not just those arriving
// during the wait.
bool Simulator::wait_sms(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return sms_.size() >= count; });
}

// Queues the answer to one send request. Called with the lock held.
void Simulator::answer(Connection &c, Mode mode)
{
    switch (mode) {
    case Mode::Normal:
        c.queue(std::string(Success) + "\n");
        break;
    case Mode::Refuse:
        c.queue("$GS:65:1\n");
        break;
    case Mode::Silent:
        break;
    case Mode::Trickle:
    case Mode::TrickleEndless:
        // The endless variant repeats the text without a line feed, so the client never sees the
        // end of a line.
        c.trickle = mode == Mode::Trickle ? std::string(Success) + "\n" : std::string(Success);
        c.trickle_endless = mode == Mode::TrickleEndless;
        c.trickle_pos = 0;
        // Due at once: trickle_ms separates the bytes but does not delay the first.
        c.trickle_due = Clock::now();
        break;
    case Mode::Close:
        c.closing = true;
        break;
    case Mode::NoLineFeed:
        c.queue(Success);
        break;
    }
}

// Cuts the connection's input into lines and answers each send request.
// Called with the lock held.
void Simulator::handle_input(Connection &c, std::vector<Sms> *sent)
{
    // End of the last complete line. From "$GS:1:100-a\n$GS:1:2" the first request is handled,
    // start becomes 12 and "$GS:1:2" waits for the next read.
    size_t start = 0;
    for (;;) {
        const size_t end = c.in.find('\n', start);
        if (end == std::string::npos)
            break;
        const std::string line = c.in.substr(start, end - start);
        start = end + 1;
        static const std::string request = "$GS:1:";
        if (line.compare(0, request.size(), request) != 0)
            continue;  // not a send request: ignored, like the daemon does
        const std::string payload = line.substr(request.size());
        // The first dash splits, so "10086-a-b" is the text "a-b" to 10086.
        const size_t dash = payload.find('-');
        if (dash == std::string::npos) {
            // Refused in every mode and not recorded.
            c.queue("$GS:65:1\n");
            continue;
        }
        Sms sms{payload.substr(0, dash), payload.substr(dash + 1), options_.mode};
        const auto own = modes_for_.find(sms.phone);
        if (own != modes_for_.end())
            sms.mode = own->second;
        answer(c, sms.mode);
        sms_.push_back(sms);
        sent->push_back(std::move(sms));
    }
    c.in.erase(0, start);
    if (c.in.size() > MaxRequestLine)
        c.closing = true, c.drop_output();
}

// Each pass builds the poll set, waits, accepts, then under the lock reads requests, sends output
// and removes closed connections; waiters and the callback follow with the lock released. Only
// this thread adds or removes connections while it runs, so indices stay valid between the two
// locked parts.
void Simulator::run()
{
    std::vector<pollfd> fds;
    std::vector<Sms> sent;
    char chunk[16384];
    Clock::time_point accept_resumes{};
    for (;;) {
        int timeout = -1;
        fds.clear();
        fds.push_back({wake_fd_, POLLIN, 0});
        // Rounded up, so that a rest of 0.4 ms still counts as a pause.
        const auto paused =
            std::chrono::ceil<std::chrono::milliseconds>(accept_resumes - Clock::now());
        if (paused.count() > 0) {
            // Keeps the slot, as connection i is always found at fds[i + 2].
            fds.push_back({-1, 0, 0});  // not polled while paused
            timeout = int(paused.count());
        } else {
            fds.push_back({listen_fd_, POLLIN, 0});
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_)
                return;
            const auto now = Clock::now();
            for (Connection &c : connections_) {
                // POLLOUT only with output pending: an idle socket is nearly always writable and
                // would make poll() return at once.
                short events = POLLIN;
                if (c.has_output())
                    events |= POLLOUT;
                fds.push_back({c.fd, events, 0});
                if (!c.trickle.empty()) {
                    const auto ms =
                        std::chrono::duration_cast<std::chrono::milliseconds>(c.trickle_due - now)
                            .count();
                    const int wait = int(std::max<long long>(0, ms));
                    timeout = timeout < 0 ? wait : std::min(timeout, wait);
                }
            }
        }
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            return;

        if (fds[0].revents & POLLIN) {
            uint64_t n;
            ssize_t r = read(wake_fd_, &n, sizeof n);
            (void)r;
        }
        std::vector<int> accepted;
        if (fds[1].revents & POLLIN) {
            for (;;) {
                const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) {
                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                        accept_resumes = Clock::now() + AcceptBackoff;
                    break;
                }
                accepted.push_back(fd);
            }
        }

        sent.clear();
        bool changed = !accepted.empty();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto now = Clock::now();
            // Connections polled this round come first, in the same order.
            for (size_t i = 0; i + 2 < fds.size() && i < connections_.size(); ++i) {
                Connection &c = connections_[i];
                const short rev = fds[i + 2].revents;
                if (rev & (POLLIN | POLLHUP | POLLERR)) {
                    const ssize_t n = read(c.fd, chunk, sizeof chunk);
                    if (n > 0) {
                        c.sent_request = true;
                        c.in.append(chunk, size_t(n));
                        handle_input(c, &sent);
                        changed = true;
                    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                        c.closing = true;
                        c.drop_output();
                    }
                }
            }
            for (Connection &c : connections_) {
                if (!c.trickle.empty() && now >= c.trickle_due) {
                    c.queue(std::string(1, c.trickle[c.trickle_pos++]));
                    if (c.trickle_pos == c.trickle.size()) {
                        c.trickle_pos = 0;
                        if (!c.trickle_endless)
                            c.trickle.clear();
                    }
                    // Counted from now, not from the old due time, so a late pass causes no burst.
                    c.trickle_due = now + std::chrono::milliseconds(options_.trickle_ms);
                }
                while (c.has_output()) {
                    // Without MSG_NOSIGNAL a peer that has gone would raise SIGPIPE and end the
                    // process.
                    const ssize_t n = send(c.fd, c.out.data() + c.out_pos, c.out.size() - c.out_pos,
                                           MSG_NOSIGNAL);
                    if (n > 0) {
                        c.out_pos += size_t(n);
                    } else {
                        if (n < 0 && errno != EAGAIN && errno != EINTR)
                            c.closing = true, c.drop_output();
                        break;
                    }
                }
            }
            if (close_all_) {
                close_all_ = false;
                for (Connection &c : connections_)
                    c.closing = true, c.drop_output();
            }
            const auto gone =
                std::remove_if(connections_.begin(), connections_.end(), [](const Connection &c) {
                    if (!c.closing || c.has_output())
                        return false;
                    close(c.fd);
                    return true;
                });
            if (gone != connections_.end()) {
                connections_.erase(gone, connections_.end());
                changed = true;
            }
            // Added last, so the index matching and close_all_ above do not touch them.
            for (int fd : accepted) {
                Connection c;
                c.fd = fd;
                connections_.push_back(std::move(c));
            }
        }
        if (changed)
            changed_.notify_all();
        // Called without the lock, so the callback may use sms() or push(); while it runs, no
        // client is served.
        if (on_sms_) {
            for (const Sms &sms : sent)
                on_sms_(sms);
        }
    }
}

}  // namespace smssim
