// SPDX-License-Identifier: MIT
// The panel's database: the SMS outbox (at most one undelivered SMS per
// kind), the open alarm episodes, the event history (what happened, by whom,
// how, and the arming state after it), the users with their codes (in the
// salted and hashed form of usercode.h, never as typed) and the arming state
// as last set, the numbers that may send the panel SMS commands and those that alarm SMS also go
// to, in one SQLite file,
// $XDG_STATE_HOME/alarmpanel/alarmpanel.db (default ~/.local/state/...). A file of an earlier
// version gains the new tables and columns when it is opened for writing; a reader of such a file
// finds its events without their detail.
//
// Every write is a transaction that is on the disk when the call returns
// (WAL journal, synchronous=FULL): an SMS put into the outbox survives a
// power cut from that moment on. Calls may come from any thread and are
// serialised; each one blocks for the disk, so keep them off the GUI thread.
//
// Room: beside the file (at most about 1.5 MiB with 10,000 events) the WAL
// is kept to 256 KiB after each checkpoint, and a reserve file of 256 KiB
// (alarmpanel.db.reserve) is released when a write finds the folder full, so
// that what was started (a delivered SMS leaving the outbox, the clean stop)
// can still be written. A new database whose tables cannot be made is
// removed again.
//
// The panel never depends on this file: a folder that cannot be made or
// written, a full disk or a corrupt file gives an error text, and the
// caller goes on from memory. A file that is not a database, or whose check
// fails, is renamed aside with its time and a new one is made.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

struct sqlite3;

class PanelStore
{
public:
    struct OutboxEntry {
        int kind = 0;
        int64_t raisedMs = 0;  // since the epoch
        QByteArray text;
        // A send of it began (markSending): after a crash it may have reached the daemon.
        bool sending = false;
        QByteArray phone = {};  // where it goes; empty: the alarm number
    };
    // One event of the history. user, via and state are empty for events that have none.
    struct Event {
        int64_t id = 0;
        int64_t atMs = 0;  // since the epoch
        QString what;
        QString user;  // who: a user's name, a phone number
        QString via;  // how: keypad, cli, sms, tag, mqtt, centre
        QString state;  // the panel's arming state after it: disarmed, armed_away, ...
        Event() = default;
        Event(int64_t atMs, QString what, QString user = {}, QString via = {}, QString state = {});
    };
    struct User {
        QString name;
        QByteArray code;  // the stored form of usercode.h
        bool duress = false;  // disarms, and sends a silent trouble SMS
        QByteArray tag = {};  // the stored form of the user's RFID tag (tagid.h); empty for none
        int number = 0;  // the user's number for a monitoring centre (1-999), kept while the
                         // user exists
    };
    // The arming state as last stored, and what set it.
    struct Arming {
        QString state;  // disarmed, arming, armed_away, armed_home, pending, triggered
        int64_t sinceMs = 0;
        QString user;
        QString via;
    };
    // An alarm episode that has begun and not ended, per kind of sensor.
    struct Episode {
        int kind = 0;
        int64_t startedMs = 0;
        int addr = 0;  // the node of its first report
        bool delivered = false;  // its SMS was confirmed by the daemon
    };
    // An event owed to the monitoring centre. serial counts every frame the panel numbered
    // (its DC-09 sequence number derives from it) and orders the owed events.
    struct CentreEvent {
        int64_t serial = 0;
        QByteArray event;  // its name in the event table, e.g. "presence-alarm"
        int number = 0;  // zone or user
        int64_t atS = 0;  // when it happened, seconds since the epoch (UTC)
    };
    // What commit() writes in one transaction: all of it is on the disk, or none.
    struct Change {
        std::vector<Event> events;  // their id is given by the database
        std::vector<OutboxEntry> put;  // replaces the kind's entry
        // Removes the kind's entry of that raised time (a newer one of the kind stays).
        std::vector<std::pair<int, int64_t>> remove;
        std::vector<Episode> openEpisodes;  // replaces the kind's episode
        std::vector<int> deliveredEpisodes;  // kinds whose open episode's SMS was confirmed
        std::vector<int> closeEpisodes;  // kinds
        std::optional<Arming> arming;  // replaces the stored one
        std::vector<CentreEvent> centre;  // owed to the centre
        std::vector<int64_t> centreDone;  // serials the centre answered
        std::optional<int64_t> centreReserved;  // serials up to this one may have been used
    };

    // Does not touch the disk yet.
    explicit PanelStore(const QString &file = defaultFile(), int historyLimit = 10000);
    ~PanelStore();

    PanelStore(const PanelStore &) = delete;
    PanelStore &operator=(const PanelStore &) = delete;

    // $XDG_STATE_HOME/alarmpanel/alarmpanel.db, HOME's .local/state without it.
    static QString defaultFile();
    QString fileName() const { return file; }

    // Makes the folder and the file (a corrupt one is moved aside first);
    // readOnly opens an existing file only, to read it. False and the
    // reason in *error when the database cannot be used. Tried once: later
    // calls give the first call's result.
    bool open(QString *error, bool readOnly = false);
    bool isOpen() const;
    // Closes the file (SQLite then folds its WAL into it: a write); later
    // calls fail as "not open".
    void close();
    // The file that a corrupt database was moved to by open(), or empty.
    QString movedAside() const;
    // After a failed open(readOnly): the file holds no history (empty, or made without its
    // tables).
    bool holdsNoHistory() const;

    // One transaction. False and the reason in *error when nothing of it was written. A
    // change left for later (commitLater) is tried first, in a transaction of its own. The
    // centre's events of the change then go to the function of setCentreWritten(), whether
    // they were written or not (a panel whose disk failed sends them from memory).
    bool commit(const Change &change, QString *error);
    // The removals and deliveries of a change that could not be written: tried again with
    // each later commit and at close().
    void commitLater(const Change &change);

    // Outbox. put() replaces the kind's entry.
    bool put(const OutboxEntry &entry, QString *error);
    bool remove(int kind, QString *error);
    std::vector<OutboxEntry> outbox(QString *error);
    // Marks the kind's entry of that raised time as being sent, just before the send begins,
    // and unmarks it when the send failed. Written without waiting for the disk: it survives
    // a crash of the program, not a power cut (after which the SMS goes again unmarked).
    bool markSending(int kind, int64_t raisedMs, bool sending = true);

    std::vector<Episode> episodes(QString *error);

    // History: adds one event and keeps the newest historyLimit ones.
    bool addEvent(int64_t atMs, const QString &what, QString *error);
    bool addEvent(const Event &event, QString *error);
    // Events at or after sinceMs, oldest first; at most `limit` of the newest
    // (0: all).
    std::vector<Event> events(int64_t sinceMs, int limit, QString *error);

    // Users, ordered by name. A file without the table (a reader of an earlier version's)
    // has none.
    std::vector<User> users(QString *error);
    // False with "user NAME exists" when it does.
    bool addUser(const User &user, QString *error);
    // False with the reason: "no user NAME", or "NAME is the last user who can disarm, and the
    // panel is armed" when removing the last ordinary (not duress) user while the stored arming
    // state is anything but "disarmed" (no stored state with users present counts as
    // armed_away: the panel alarms as it did before it had users).
    bool removeUser(const QString &name, QString *error);
    // The user's RFID tag, in its stored form (tagid.h): a new one replaces the old. False with
    // "no user NAME" when there is none.
    bool setTag(const QString &name, const QByteArray &tag, QString *error);
    // False with "no user NAME" or "NAME has no tag".
    bool removeTag(const QString &name, QString *error);
    // The arming state as last stored. False when none is stored (or on error, with *error
    // set).
    bool arming(Arming *out, QString *error);

    // The numbers added with alarmpanel --sms-from add, ordered. A file without the table has
    // none.
    std::vector<QString> smsSenders(QString *error);
    // False with the reason: "NUMBER is on the list already", "the list holds MOST numbers at
    // most".
    bool addSmsSender(const QString &number, int most, QString *error);
    // False with "NUMBER is not on the list" when it is not.
    bool removeSmsSender(const QString &number, QString *error);
    // The numbers added with alarmpanel --sms-to add, that alarm and trouble SMS go to besides
    // the alarm number: the same calls and refusals as the senders' list above.
    std::vector<QString> smsRecipients(QString *error);
    bool addSmsRecipient(const QString &number, int most, QString *error);
    bool removeSmsRecipient(const QString &number, QString *error);
    // Called on the committing thread, outside the lock, after each commit() that carried
    // centre events.
    void setCentreWritten(std::function<void(const std::vector<CentreEvent> &)> written);
    // The events owed to the centre, by serial, and the highest serial that may have been
    // used (*reserved).
    std::vector<CentreEvent> centreOwed(int64_t *reserved, QString *error);
    // Nothing is owed to a centre that is no longer configured.
    bool clearCentreOutbox(QString *error);
    // Events owed to the MQTT broker. While on, every event added to the history, by this
    // panel or by another process (alarmpanel --user), is copied into the outbox in its own
    // transaction (a trigger), until mqttDelivered() takes it out; the newest MqttOwedLimit are
    // kept, and an event tells how many older ones were dropped. Off empties it. `written`,
    // when given, is called (on the writing thread, outside the lock) after each commit of
    // this object that added events.
    static constexpr int MqttOwedLimit = 10000;
    bool setMqttOutbox(bool on, QString *error, std::function<void()> written = {});
    // Owed events after afterId, oldest first, at most limit.
    std::vector<Event> mqttOwed(int64_t afterId, int limit, QString *error);
    bool mqttDelivered(const std::vector<int64_t> &ids, QString *error);

private:
    bool openFirst(QString *error, bool readOnly);
    bool openLocked(QString *error, bool readOnly);
    bool exec(const char *sql, QString *error);
    // The statements of a change, inside writeLocked's transaction.
    bool applyLocked(const Change &change);
    // False with "FILE: not open" in *error when no database is open.
    bool notOpen(QString *error) const;
    bool hasTable(const char *name) const;
    // How many users have this name (0 or 1), or -1 on an error; under the lock.
    int usersNamedLocked(const QString &name) const;
    // A list of numbers (sms_senders, sms_recipients).
    std::vector<QString> numbers(const char *table, QString *error);
    bool addNumber(const char *table, const QString &number, int most, QString *error);
    bool removeNumber(const char *table, const QString &number, QString *error);
    // One transaction of work (under the lock); work returns false with a refusal in *reason,
    // or leaves it empty for an error of the database.
    bool writeLocked(const std::function<bool(QString *reason)> &work, QString *error);
    QString lastError() const;
    void closeLocked();
    void makeReserve();
    bool releaseReserve();

    const QString file;
    const int historyLimit;
    mutable std::mutex mutex;
    sqlite3 *db = nullptr;
    bool tried = false;
    QString openError;
    QString aside;
    bool noHistory = false;
    bool historyDetail = true;  // the history has its user, via and state columns
    Change later;
    bool mqttOn = false;
    std::function<void()> mqttWritten;
    std::function<void(const std::vector<CentreEvent> &)> centreWritten;
};
