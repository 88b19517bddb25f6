// The registration record and its event thread.
#pragma once

#include "meshlink/meshlink.h"
#include "transport_p.h"

#include <atomic>
#include <mutex>
#include <pthread.h>

// One registration: its connection, callbacks and event thread.
struct meshlink_handle {
    meshlink::gw_conn conn;         // written by the event thread only while it runs
    meshlink_ident_cb on_ident = nullptr;
    meshlink_points_cb on_points = nullptr;
    meshlink_data_cb on_data = nullptr;
    meshlink_addr_cb on_addr = nullptr;
    meshlink_closed_cb on_closed = nullptr;
    void *user = nullptr;
    pthread_t thread{};
    std::atomic<bool> run{false};     // registration wanted; cleared by meshlink_unregister
    std::atomic<bool> active{false};  // event thread running; cleared as its last access

    // The end of the connection, decided once under `lock`: either the
    // daemon's side ended it (the thread calls on_closed and closes the
    // socket; unregister sends nothing) or meshlink_unregister did (it says
    // good-bye; the thread leaves the socket open). No callback runs while
    // `lock` is held.
    std::mutex lock;
    bool closing = false;  // the thread saw the daemon's side end the connection
};

namespace meshlink {

// Keep-alive of the registration connection.
constexpr int keepalive_idle_s = 3;
constexpr int keepalive_interval_s = 2;
constexpr int keepalive_probes = 3;

// For tests: when set, the next event thread start fails (and the flag is
// cleared), as when the system has no thread left to give.
extern std::atomic<bool> fail_next_thread_start;

}  // namespace meshlink
