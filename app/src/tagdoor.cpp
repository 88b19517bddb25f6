// SPDX-License-Identifier: MIT
#include "tagdoor.h"

#include "logging.h"
#include "panelcore.h"
#include "tagreaderlink.h"

#include <QFile>
#include <QSettings>

// Turns a presented tag into an arm or disarm request to the core and reports the outcome by
// signals. The settings are read once, here; link stays null when no reader is set up or the setup
// is unusable, and start() and line() allow for that. When the core answers that a code is needed,
// codeWanted() goes out, and awaitCode() and takeCode() keep track of the one user whose code is
// awaited.
TagDoor::TagDoor(PanelCore *core_, const QString &settingsFile, std::function<int64_t()> clock,
                 QObject *parent)
    : QObject(parent), core(core_)
{
    const QSettings settings(settingsFile, QSettings::NativeFormat);
    requireCode = settings.value(QStringLiteral("tags/requireCode")).toBool();
    const QString kind = settings.value(QStringLiteral("tags/reader")).toString().trimmed();
    const QString device = settings.value(QStringLiteral("tags/device")).toString().trimmed();
    // Neither setting means no reader and no warning. A device without a kind goes on and ends in
    // the warning below, as an empty kind is not "125k".
    if (kind.isEmpty() && device.isEmpty())
        return;
    TagReaderLink::Kind readerKind = TagReaderLink::Kind::Rfid125k;
    if (kind == QLatin1String("scan-gun")) {
        readerKind = TagReaderLink::Kind::ScanGun;
    } else if (kind != QLatin1String("125k")) {
        qCWarning(logAlarm, "tags/reader: \"%s\" is neither 125k nor scan-gun; no tag reader",
                  qPrintable(kind.left(20)));
        return;
    }
    if (device.isEmpty()) {
        qCWarning(logAlarm, "tags/reader is set without tags/device; no tag reader");
        return;
    }
    link = std::make_unique<TagReaderLink>(readerKind, QFile::encodeName(device), std::move(clock));
    connect(link.get(), &TagReaderLink::presented, this, &TagDoor::presented);
    connect(link.get(), &TagReaderLink::lineChanged, this, &TagDoor::lineChanged);
    connect(link.get(), &TagReaderLink::event, this, &TagDoor::event);
}

TagDoor::~TagDoor() = default;

void TagDoor::start()
{
    if (link)
        link->start();
}

QString TagDoor::line() const
{
    return link ? link->line() : QString();
}

// One wait at a time: a later call replaces both the user and the deadline.
void TagDoor::awaitCode(const QString &user, int64_t nowMs)
{
    waitingUser = user;
    waitUntilMs = nowMs + CodeWaitMs;
}

bool TagDoor::takeCode(const QString &user, int64_t nowMs)
{
    if (waitingUser.isEmpty())
        return false;
    // The deadline itself is already too late: with waitUntilMs 5000, a code at 4999 counts and
    // one at 5000 does not. Compared before the clear below, which empties waitingUser.
    const bool taken = user == waitingUser && nowMs < waitUntilMs;
    // Any code that disarms ends the wait: the panel is disarmed either way.
    waitingUser.clear();
    return taken;
}

void TagDoor::presented(const QByteArray &tag)
{
    // Tags presented during a check are dropped, not queued, so a tag held at the reader cannot
    // ask for the opposite action while its first request is open.
    if (checking) {
        qCInfo(logAlarm, "tag presented while another is checked; not taken");
        return;
    }
    PanelCore::Request request;
    request.via = PanelCore::Via::Tag;
    request.tag = tag;
    // Every state other than Disarmed asks for Disarm.
    request.action = core->state() == ArmState::Disarmed ? PanelCore::Action::ArmAway
                                                         : PanelCore::Action::Disarm;
    // Set before the request, so that an answer given within the call itself still leaves it false
    // at the end.
    checking = true;
    core->request(request, [this](const PanelCore::Answer &answer) {
        checking = false;
        qCInfo(logAlarm, "tag: %s", qPrintable(answer.message));
        emit answered(answer.message);
        if (answer.outcome == PanelCore::Outcome::CodeNeeded)
            emit codeWanted(answer.user, int(CodeWaitMs / 1000));
    });
}
