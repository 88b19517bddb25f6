// SPDX-License-Identifier: MIT
#include "gatewayconnector.h"

#include <pthread.h>

GatewayConnector::GatewayConnector(const QByteArray &host_, Callbacks callbacks_,
                                   std::function<void()> notify_)
    : host(host_),
      callbacks(callbacks_),
      notify(std::move(notify_)),
      worker(&GatewayConnector::run, this)
{ }

GatewayConnector::~GatewayConnector()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        requested = false;
    }
    wake.notify_one();
    // An attempt in flight ends within meshlink_register's own bound.
    worker.join();
    if (finished && result)
        meshlink_unregister(result);
}

bool GatewayConnector::start()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping || requested || inFlight || finished)
            return false;
        requested = true;
    }
    wake.notify_one();
    return true;
}

bool GatewayConnector::attempting() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return requested || inFlight;
}

bool GatewayConnector::take(meshlink_handle **handle)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!finished)
        return false;
    *handle = result;
    result = nullptr;
    finished = false;
    return true;
}

void GatewayConnector::run()
{
    pthread_setname_np(pthread_self(), "alarm-gateway");
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopping || requested; });
            if (stopping)
                return;
            requested = false;
            inFlight = true;
        }
        meshlink_handle *handle =
            meshlink_register(host.constData(), nullptr, nullptr, callbacks.onData, nullptr,
                              callbacks.onClosed, callbacks.user);
        {
            std::lock_guard<std::mutex> lock(mutex);
            inFlight = false;
            finished = true;
            result = handle;
        }
        if (notify)
            notify();
    }
}
