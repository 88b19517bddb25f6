// SPDX-License-Identifier: MIT
// The registration record and its event thread.
#pragma once

#include "deadline_p.h"
#include "meshlink/meshlink.h"
#include "transport_p.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pthread.h>

// One registration: its connection, callbacks and event thread.
//
// Lifecycle (model/registration.pml mirrors it): the event thread sleeps in
// poll() on the connection alone, reads it and runs the callbacks until
// `run` falls or the connection ends. meshlink_unregister clears `run` and
// sends the good-bye on the still open connection; the daemon's answer
// wakes the thread, which then ends without reading it. Called from outside
// any callback, unregister waits at most reply_timeout_ms for the thread to
// finish, shuts the socket's reading side down when it has not (a silent
// daemon: the thread wakes on the shut-down), joins the thread, takes the
// answer and releases the handle. Called from a callback of another
// registration it never waits for that registration's thread (which may be
// waiting for the caller's own thread in the same way): it shuts the
// reading side down at once, marks the handle `orphaned` and returns; the
// thread then takes what answer there is and releases the handle itself.
// Which of the two releases it is decided once, under `lock`, by whoever
// comes second: an unregister that finds the thread `finished` joins it (it
// has nothing left to wait for).
struct meshlink_handle {
    meshlink::gw_conn conn;  // read by the event thread while it runs
    meshlink_ident_cb on_ident = nullptr;
    meshlink_points_cb on_points = nullptr;
    meshlink_data_cb on_data = nullptr;
    meshlink_addr_cb on_addr = nullptr;
    meshlink_closed_cb on_closed = nullptr;
    void *user = nullptr;
    pthread_t thread{};
    std::atomic<bool> run{false};  // registration wanted; cleared by meshlink_unregister

    std::mutex lock;  // guards the flags below; never held while a callback runs
    std::condition_variable finished_cv;  // signalled when `finished` is set
    bool closing = false;  // the daemon's side ended the connection: no good-bye
    bool finished = false;  // the thread is past its last decision: joining it never waits
    bool orphaned = false;  // unregistered from another callback: the thread releases the handle
    bool said_goodbye = false;  // the good-bye went out: its answer is to be taken
};

namespace meshlink {

// Keep-alive of the registration connection.
constexpr int keepalive_idle_s = 3;
constexpr int keepalive_interval_s = 2;
constexpr int keepalive_probes = 3;

// For tests: when set, the next event thread start fails (and the flag is
// cleared), as when the system has no thread left to give.
extern std::atomic<bool> fail_next_thread_start;

// For tests: handles created and not yet released.
extern std::atomic<int> live_handles;

}  // namespace meshlink
