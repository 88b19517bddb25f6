// SPDX-License-Identifier: MIT
// Runs gateway registration attempts on a worker thread of their own, so a
// gateway daemon that accepts and never answers the handshake never blocks
// the GUI thread.
//
// One attempt at a time: start() asks for one, the worker calls
// meshlink_register() (which gives up within its own bound, about 6 s), keeps
// the result and calls the notify function on the worker thread; the owner
// then collects the result with take(). The destructor waits for an attempt
// in flight and unregisters a registration that was never taken, so no
// callback of it can reach the owner afterwards.
#pragma once

#include "jobthread.h"

#include <meshlink/meshlink.h>

#include <QByteArray>

#include <functional>
#include <memory>
#include <mutex>

class GatewayConnector
{
public:
    struct Callbacks {
        meshlink_data_cb onData = nullptr;
        meshlink_closed_cb onClosed = nullptr;
        void *user = nullptr;
    };

    // notify runs on the worker thread, with no lock held, after each attempt.
    GatewayConnector(const QByteArray &host, Callbacks callbacks, std::function<void()> notify);
    ~GatewayConnector();

    GatewayConnector(const GatewayConnector &) = delete;
    GatewayConnector &operator=(const GatewayConnector &) = delete;

    // Asks for one attempt; false when an attempt is already asked for, in
    // flight or not yet taken.
    bool start();
    // True while an attempt is asked for or in flight.
    bool attempting() const;
    // Collects a finished attempt: true and *handle set (null when the attempt
    // failed); false when no finished attempt waits. The handle is the
    // caller's from here on.
    bool take(meshlink_handle **handle);

private:
    void attempt();

    const QByteArray host;
    const Callbacks callbacks;
    const std::function<void()> notify;

    mutable std::mutex mutex;
    bool requested = false;
    bool inFlight = false;
    bool finished = false;
    meshlink_handle *result = nullptr;
    bool stopping = false;
    std::unique_ptr<JobThread> worker;
};
