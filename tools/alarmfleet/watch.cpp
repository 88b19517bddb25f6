// SPDX-License-Identifier: MIT
#include "watch.h"

#include "fleet.h"
#include "output.h"

#include "cli/args.h"
#include "cli/errors.h"
#include "cli/stop.h"

#include <mosquitto.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

namespace alarmfleet {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The table is drawn at most this often (a burst of messages is one redraw).
constexpr milliseconds kRedrawEvery{200};
// The back-off between connection attempts.
constexpr int kFirstRetrySeconds = 1;
constexpr int kLastRetrySeconds = 30;

int64_t wall_ms()
{
    return std::chrono::duration_cast<milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Watcher {
    explicit Watcher(const Options &o) : options(o) { }

    const Options &options;
    mosquitto *mosq = nullptr;
    Fleet fleet;
    Status status;
    bool connecting = false;  // a connection attempt was made (the next one reconnects)
    bool scheduled = false;  // the next attempt is set after a loss
    int retry_seconds = kFirstRetrySeconds;
    Clock::time_point next_attempt = Clock::now();
    int refused = 0;  // the broker's CONNACK code when it refused us
    bool output_failed = false;
    bool dirty = true;  // the table needs drawing
    Clock::time_point drawn{};

    void emit(const std::string &text)
    {
        if (output_failed)
            return;
        if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
            output_failed = true;
    }

    // The connection's state changed: a JSON status line, a line on stderr, or the header.
    void report(bool connected, const std::string &problem)
    {
        if (status.connected == connected && status.problem == problem)
            return;
        status.connected = connected;
        status.problem = problem;
        dirty = true;
        if (options.output == Output::json) {
            emit(json_status(status, wall_ms()));
        } else if (options.output == Output::lines) {
            std::fprintf(stderr, "alarmfleet: broker %s %s%s%s\n", status.broker.c_str(),
                         connected ? "connected" : "not connected", problem.empty() ? "" : ": ",
                         problem.c_str());
        }
    }

    void message(const mosquitto_message *m)
    {
        Change change;
        const std::string_view payload(static_cast<const char *>(m->payload),
                                       m->payload ? size_t(m->payloadlen) : 0);
        if (!fleet.apply(m->topic, payload, m->retain, change))
            return;
        dirty = true;
        if (options.output == Output::json)
            emit(json_line(change, wall_ms()));
        else if (options.output == Output::lines)
            emit(plain_line(change, wall_ms()));
    }

    // A connection attempt, without blocking: the connect finishes in the poll loop.
    void attempt()
    {
        const int rc = connecting ? mosquitto_reconnect_async(mosq)
                                  : mosquitto_connect_async(mosq, options.host.c_str(),
                                                            effective_port(), options.keepalive);
        connecting = true;
        scheduled = false;
        if (rc != MOSQ_ERR_SUCCESS)
            lost(rc == MOSQ_ERR_ERRNO ? cli::describe_errno(errno) : mosquitto_strerror(rc));
    }

    // The connection is gone or could not be made: the next attempt after the back-off.
    void lost(const std::string &why)
    {
        report(false, why);
        // The loop's error and the library's disconnection tell the same loss.
        if (scheduled)
            return;
        scheduled = true;
        next_attempt = Clock::now() + std::chrono::seconds(retry_seconds);
        retry_seconds = std::min(retry_seconds * 2, kLastRetrySeconds);
    }

    int effective_port() const
    {
        if (options.port)
            return options.port;
        return options.cafile.empty() ? 1883 : 8883;
    }

    void draw(bool force)
    {
        const Clock::time_point now = Clock::now();
        if (options.output != Output::table || (!force && (!dirty || now - drawn < kRedrawEvery)))
            return;
        winsize ws{};
        int width = 80, height = 24;
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
            width = ws.ws_col;
            height = ws.ws_row;
        }
        // Home, each line over the old one with the rest of it cleared, then the rest of the
        // screen cleared: no flicker of a whole clear.
        std::string frame = "\x1b[H";
        // One line short of the screen: the cursor's line after the last row does not scroll.
        for (const std::string &line : table(fleet, status, width, height - 1))
            frame += line + "\x1b[K\n";
        frame += "\x1b[J";
        emit(frame);
        dirty = false;
        drawn = now;
    }

    // Milliseconds poll may wait: the next connection attempt, the next redraw, and libmosquitto's
    // keepalive (checked at least once a second).
    int timeout_ms() const
    {
        const Clock::time_point now = Clock::now();
        milliseconds wait{1000};
        if (mosquitto_socket(mosq) < 0)
            wait = std::min(wait, std::chrono::duration_cast<milliseconds>(next_attempt - now));
        if (options.output == Output::table && dirty)
            wait = std::min(wait,
                            std::chrono::duration_cast<milliseconds>(drawn + kRedrawEvery - now));
        return int(std::max<int64_t>(wait.count(), 0));
    }
};

void on_connect(mosquitto *mosq, void *user, int rc)
{
    auto *w = static_cast<Watcher *>(user);
    if (rc != 0) {
        // Wrong credentials or not allowed: trying again changes nothing.
        w->refused = rc;
        return;
    }
    w->retry_seconds = kFirstRetrySeconds;
    const std::string topic = w->options.share.empty()
                                  ? std::string(kSubscription)
                                  : "$share/" + w->options.share + "/" + kSubscription;
    mosquitto_subscribe(mosq, nullptr, topic.c_str(), 1);
    w->report(true, "");
}

void on_disconnect(mosquitto *, void *user, int rc)
{
    auto *w = static_cast<Watcher *>(user);
    if (rc != 0)
        w->lost("connection lost");
}

void on_message(mosquitto *, void *user, const mosquitto_message *m)
{
    static_cast<Watcher *>(user)->message(m);
}

// Whether a loop call's failure means the connection is gone.
bool gone(int rc)
{
    return rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN;
}

std::string loop_error(int rc)
{
    return rc == MOSQ_ERR_ERRNO ? cli::describe_errno(errno) : mosquitto_strerror(rc);
}

}  // namespace

int watch(const Options &options)
{
    if (!cli::catch_stop_signals())
        return cli::fail("alarmfleet", cli::kFailed, "cannot create a pipe");
    mosquitto_lib_init();
    Watcher w(options);
    w.status.broker = options.host + ":" + std::to_string(w.effective_port());
    // A client id of its own, so that several watchers may share a broker.
    char host[64] = "";
    gethostname(host, sizeof host - 1);
    const std::string id = "alarmfleet-" + std::string(host) + "-" + std::to_string(getpid());
    w.mosq = mosquitto_new(id.c_str(), true, &w);
    if (!w.mosq)
        return cli::fail("alarmfleet", cli::kFailed, "libmosquitto: out of memory");
    mosquitto_connect_callback_set(w.mosq, on_connect);
    mosquitto_disconnect_callback_set(w.mosq, on_disconnect);
    mosquitto_message_callback_set(w.mosq, on_message);
    int rc = MOSQ_ERR_SUCCESS;
    if (!options.user.empty())
        rc = mosquitto_username_pw_set(w.mosq, options.user.c_str(),
                                       options.password.empty() ? nullptr
                                                                : options.password.c_str());
    if (rc == MOSQ_ERR_SUCCESS && !options.cafile.empty()) {
        rc = mosquitto_tls_set(w.mosq, options.cafile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_opts_set(w.mosq, 1, nullptr, nullptr);  // the broker is verified
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(w.mosq);
        mosquitto_lib_cleanup();
        return cli::fail("alarmfleet", cli::kFailed,
                         std::string("libmosquitto: ") + mosquitto_strerror(rc));
    }

    const Clock::time_point start = Clock::now();
    if (options.output == Output::table)
        w.emit("\x1b[2J\x1b[?25l");  // a clean screen, the cursor hidden while drawing
    else if (options.output == Output::lines)
        std::fprintf(stderr, "alarmfleet: watching %s on %s (Ctrl-C to stop)\n", kSubscription,
                     w.status.broker.c_str());
    w.report(false, "connecting");

    bool stop = false;
    while (!stop && !w.refused && !w.output_failed) {
        if (mosquitto_socket(w.mosq) < 0 && Clock::now() >= w.next_attempt)
            w.attempt();
        w.draw(false);
        const int fd = mosquitto_socket(w.mosq);
        pollfd p[2] = {{cli::stop_fd(), POLLIN, 0}, {fd, POLLIN, 0}};
        if (fd >= 0 && mosquitto_want_write(w.mosq))
            p[1].events |= POLLOUT;
        const int n = poll(p, fd >= 0 ? 2 : 1, w.timeout_ms());
        if (n < 0 && errno != EINTR)
            break;
        if (n > 0 && (p[0].revents & POLLIN)) {
            stop = true;
            break;
        }
        if (fd >= 0 && n > 0) {
            if (p[1].revents & (POLLIN | POLLERR | POLLHUP)) {
                rc = mosquitto_loop_read(w.mosq, 1);
                if (gone(rc))
                    w.lost(loop_error(rc));
            }
            if ((p[1].revents & POLLOUT) && mosquitto_socket(w.mosq) >= 0) {
                rc = mosquitto_loop_write(w.mosq, 1);
                if (gone(rc))
                    w.lost(loop_error(rc));
            }
        }
        mosquitto_loop_misc(w.mosq);  // keepalive pings, and a broker silent beyond them
    }

    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (mosquitto_socket(w.mosq) >= 0 && w.status.connected) {
        mosquitto_disconnect(w.mosq);
        mosquitto_loop_write(w.mosq, 1);
    }
    mosquitto_destroy(w.mosq);
    mosquitto_lib_cleanup();

    int status = cli::kOk;
    if (options.output == Output::table) {
        w.draw(true);
        w.emit("\x1b[?25h");
    }
    if (w.refused) {
        std::fprintf(stderr, "alarmfleet: the broker at %s refused the connection: %s\n",
                     w.status.broker.c_str(), mosquitto_connack_string(w.refused));
        status = cli::kFailed;
    } else if (!stop && !w.output_failed) {
        std::fprintf(stderr, "alarmfleet: poll: %s\n", cli::describe_errno(errno).c_str());
        status = cli::kFailed;
    }
    if (options.output == Output::json)
        w.emit(summary_json(w.fleet, seconds, wall_ms()));
    else
        w.emit("summary: " + summary_text(w.fleet, seconds));
    if (w.output_failed)
        return cli::fail("alarmfleet", cli::kFailed, "cannot write output");
    return status;
}

}  // namespace alarmfleet
