// SPDX-License-Identifier: MIT
// RFID tags at the panel: the reader of the settings (tags/reader = 125k or scan-gun, on
// tags/device; without both, no reader) and what a presentation does, through the core's one
// door with the same lock and history as a code (via "tag").
//
// A known tag toggles: a disarmed panel is armed away (with the exit delay), any other state is
// disarmed. An unknown tag counts as a wrong code. With tags/requireCode=true a disarm by tag
// waits up to 30 s for the code of the tag's user on the keypad (a 125 kHz tag is copied in
// seconds): the core asks awaitCode(), the window opens its code page, and that user's code
// there disarms "via tag". A tag never forgives wrong codes (only a right code does), so a
// copied tag cannot reset the count between guesses.
//
// One presentation is checked at a time; one that comes while another is checked is not taken.
//
// Lives on the GUI thread; every signal is emitted there.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class PanelCore;
class TagReaderLink;

class TagDoor : public QObject
{
    Q_OBJECT

public:
    static constexpr int64_t CodeWaitMs = 30000;

    // Reads its settings from settingsFile; clock: the core's (ms since the epoch).
    TagDoor(PanelCore *core, const QString &settingsFile, std::function<int64_t()> clock,
            QObject *parent = nullptr);
    // Closes the reader: no presentation after it.
    ~TagDoor() override;

    // Opens the reader, when one is configured.
    void start();
    bool configured() const { return link != nullptr; }
    // The reader's status line; empty without a reader.
    QString line() const;
    // The reader, for tests; nullptr without one.
    TagReaderLink *reader() const { return link.get(); }

    // tags/requireCode.
    bool needsCode() const { return requireCode; }
    // A disarm by the tag of user waits for their code from nowMs on.
    void awaitCode(const QString &user, int64_t nowMs);
    // Whether user's code, given at nowMs, ends such a wait (which it then ends).
    bool takeCode(const QString &user, int64_t nowMs);

signals:
    void lineChanged(const QString &line);
    // For the history: the reader's trouble raised or cleared.
    void event(const QString &what);
    // A presentation's answer for people ("disarmed by anna", "unknown tag").
    void answered(const QString &message);
    // The keypad is to ask user's code within seconds.
    void codeWanted(const QString &user, int seconds);

private:
    void presented(const QByteArray &tag);

    PanelCore *core;
    std::unique_ptr<TagReaderLink> link;
    bool requireCode = false;
    bool checking = false;
    QString waitingUser;
    int64_t waitUntilMs = 0;
};
