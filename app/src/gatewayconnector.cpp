// SPDX-License-Identifier: MIT
#include "gatewayconnector.h"

GatewayConnector::GatewayConnector(const QByteArray &host_, Callbacks callbacks_,
                                   std::function<void()> notify_)
    : host(host_),
      callbacks(callbacks_),
      notify(std::move(notify_)),
      worker(std::make_unique<JobThread>("alarm-gateway"))
{ }

GatewayConnector::~GatewayConnector()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        requested = false;
    }
    // An attempt in flight ends within meshlink_register's own bound; one asked for and not
    // begun is dropped.
    worker.reset();
    if (finished && result)
        meshlink_unregister(result);
}

bool GatewayConnector::start()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping || requested || inFlight || finished)
        return false;
    requested = true;
    // Under the lock: the destructor, which sets stopping under it, ends the worker only after.
    worker->post([this] { attempt(); });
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

void GatewayConnector::attempt()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!requested)
            return;  // dropped by the destructor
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
