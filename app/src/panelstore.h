// SPDX-License-Identifier: MIT
// The panel's database: the SMS outbox (at most one undelivered SMS per
// kind) and the event history, in one SQLite file,
// $XDG_STATE_HOME/alarmpanel/alarmpanel.db (default ~/.local/state/...).
//
// Every write is a transaction that is on the disk when the call returns
// (WAL journal, synchronous=FULL): an SMS put into the outbox survives a
// power cut from that moment on. Calls may come from any thread and are
// serialised; each one blocks for the disk, so keep them off the GUI thread.
//
// The panel never depends on this file: a folder that cannot be made or
// written, a full disk or a corrupt file gives an error text, and the
// caller goes on from memory. A file that is not a database, or whose check
// fails, is renamed aside with its time and a new one is made.
#pragma once

#include <QString>

#include <cstdint>
#include <mutex>
#include <vector>

struct sqlite3;

class PanelStore
{
public:
    struct OutboxEntry {
        int kind = 0;
        int64_t raisedMs = 0;  // since the epoch
        QByteArray text;
    };
    struct Event {
        int64_t id = 0;
        int64_t atMs = 0;  // since the epoch
        QString what;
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

    // Outbox. put() replaces the kind's entry.
    bool put(const OutboxEntry &entry, QString *error);
    bool remove(int kind, QString *error);
    std::vector<OutboxEntry> outbox(QString *error);

    // History: adds one event and keeps the newest historyLimit ones.
    bool addEvent(int64_t atMs, const QString &what, QString *error);
    // Events at or after sinceMs, oldest first; at most `limit` of the newest
    // (0: all).
    std::vector<Event> events(int64_t sinceMs, int limit, QString *error);

private:
    bool openFirst(QString *error, bool readOnly);
    bool openLocked(QString *error, bool readOnly);
    bool exec(const char *sql, QString *error);
    QString lastError() const;
    void closeLocked();

    const QString file;
    const int historyLimit;
    mutable std::mutex mutex;
    sqlite3 *db = nullptr;
    bool tried = false;
    QString openError;
    QString aside;
};
