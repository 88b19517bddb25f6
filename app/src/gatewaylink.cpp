// SPDX-License-Identifier: MIT
#include "gatewaylink.h"

#include "gatewayconnector.h"
#include "jobthread.h"
#include "logging.h"

#include <QTimer>

#include <cstdlib>
#include <utility>

GatewayLink::GatewayLink(const QByteArray &host_, QObject *parent)
    : QObject(parent), gatewayHost(host_)
{
    reconnectTimer = new QTimer(this);
    reconnectTimer->setSingleShot(true);
    reconnectTimer->setInterval(ReconnectIntervalMs);
    connect(reconnectTimer, &QTimer::timeout, this, &GatewayLink::reconnect);
    // Attempts run on a worker thread; each result comes back as a queued call.
    connector = std::make_unique<GatewayConnector>(
        gatewayHost, GatewayConnector::Callbacks{cbData, cbClosed, this}, [this] {
            QMetaObject::invokeMethod(this, &GatewayLink::onAttemptDone, Qt::QueuedConnection);
        });
    levels = std::make_unique<JobThread>("alarm-levels");
    state = tr("Gateway: connecting");
}

GatewayLink::~GatewayLink()
{
    // A level read in flight ends after its current query (within the library's bound).
    stopping = true;
    levels.reset();
    // Waits for an attempt in flight and unregisters a registration that
    // was never collected.
    connector.reset();
    // Returns only after the event thread has ended: no callback after this.
    if (handle) {
        meshlink_unregister(handle);
        qCInfo(logGateway, "unregistered from the gateway daemon");
    }
    handle = nullptr;
}

void GatewayLink::start()
{
    connector->start();
    showState();
}

QString GatewayLink::stateText() const
{
    return state;
}

void GatewayLink::showState()
{
    QString text;
    if (handle)
        text = tr("Gateway: connected");
    else if (!everRegistered && connector->attempting() && !failureLogged)
        text = tr("Gateway: connecting");
    else
        text = tr("Gateway: not connected, retrying");
    if (text == state)
        return;
    state = text;
    emit stateChanged(state);
}

void GatewayLink::cbData(void *user, uint16_t addr, int, int node_type, int, char *data, int)
{
    auto *link = static_cast<GatewayLink *>(user);
    SensorKind kind;
    if (!link || !sensorKindOf(node_type, &kind))
        return;
    // The library always hands over at least one byte; 0 for a report
    // without data, which counts as all-clear.
    const bool alarm = data[0] != 0;
    QMetaObject::invokeMethod(
        link, [link, kind, alarm, addr] { link->onReport(kind, alarm, addr); },
        Qt::QueuedConnection);
}

void GatewayLink::onReport(SensorKind kind, bool alarm, quint16 addr)
{
    if (!handle) {
        meshlink_handle *newHandle = nullptr;
        if (connector->take(&newHandle))
            adopt(newHandle);
    }
    if (!handle) {
        // The registration is made but its worker has not handed it over yet.
        early.push_back({kind, alarm, addr});
        return;
    }
    emit sensorReport(kind, alarm, addr);
}

void GatewayLink::cbClosed(void *user)
{
    auto *link = static_cast<GatewayLink *>(user);
    if (link)
        QMetaObject::invokeMethod(link, &GatewayLink::onLost, Qt::QueuedConnection);
}

void GatewayLink::adopt(meshlink_handle *newHandle)
{
    if (newHandle) {
        handle = newHandle;
        const bool again = everRegistered;
        if (again)
            qCInfo(logGateway, "registration with the gateway daemon at %s restored",
                   gatewayHost.constData());
        else
            qCInfo(logGateway, "registered with the gateway daemon at %s", gatewayHost.constData());
        everRegistered = true;
        failureLogged = false;
        showState();
        emit registered(again);
        const std::vector<Report> waiting = std::exchange(early, {});
        for (const Report &r : waiting)
            emit sensorReport(r.kind, r.alarm, r.addr);
        readLevels();
        return;
    }
    early.clear();
    if (!failureLogged)
        qCWarning(logGateway, "gateway daemon at %s not reachable; reconnecting every %d s",
                  gatewayHost.constData(), ReconnectIntervalMs / 1000);
    failureLogged = true;
    // The next attempt starts one interval after this one ended.
    reconnectTimer->start();
    showState();
}

void GatewayLink::onAttemptDone()
{
    meshlink_handle *newHandle = nullptr;
    if (connector->take(&newHandle))
        adopt(newHandle);
}

void GatewayLink::onLost()
{
    // The connection may end before the attempt's own result is collected.
    meshlink_handle *newHandle = nullptr;
    if (connector->take(&newHandle))
        adopt(newHandle);
    if (!handle)
        return;
    // The event thread has ended (or is ending); releasing the handle here,
    // on the GUI thread, never waits for a callback.
    meshlink_unregister(handle);
    handle = nullptr;
    qCWarning(logGateway, "connection to the gateway daemon lost; reconnecting");
    failureLogged = true;
    reconnectTimer->start();
    showState();
    emit lost();
}

void GatewayLink::reconnect()
{
    if (!handle)
        connector->start();
}

void GatewayLink::readLevels()
{
    const QByteArray host = gatewayHost;
    levels->post([this, host] {
        std::vector<Report> found;
        meshlink_node *list = nullptr;
        const int count = meshlink_getAllNode(host.constData(), &list);
        for (int i = 0; i < count && list && !stopping; ++i) {
            const meshlink_node &node = list[i];
            for (int p = 0; p < node.point_count && node.points && !stopping; ++p) {
                SensorKind kind;
                if (!sensorKindOf(node.points[3 * p + 1], &kind))
                    continue;
                unsigned char *data = nullptr;
                const int n = meshlink_getNodeData_byPoint(host.constData(), node.addr,
                                                           node.points[3 * p], &data);
                if (n > 0 && data[0] != 0)
                    found.push_back({kind, true, node.addr});
                std::free(data);
            }
        }
        if (count > 0)
            meshlink_delete_node_list(list, count);
        if (found.empty())
            return;
        // The link outlives this thread: its destructor joins it first.
        QMetaObject::invokeMethod(
            this,
            [this, found] {
                for (const Report &r : found) {
                    qCInfo(logGateway, "%s sensor %04X found in alarm after the registration",
                           r.kind == SensorKind::Gas ? "gas" : "presence", r.addr);
                    emit sensorLevel(r.kind, r.alarm, r.addr);
                }
            },
            Qt::QueuedConnection);
    });
}
