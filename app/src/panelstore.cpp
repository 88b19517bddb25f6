// SPDX-License-Identifier: MIT
#include "panelstore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace {

const char Schema[] =
    "CREATE TABLE IF NOT EXISTS outbox("
    " kind INTEGER PRIMARY KEY, raised INTEGER NOT NULL, text BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS history("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, at INTEGER NOT NULL, what TEXT NOT NULL);";

// A prepared statement that finalises itself.
class Statement
{
public:
    Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    explicit operator bool() const { return stmt != nullptr; }
    sqlite3_stmt *get() const { return stmt; }

private:
    sqlite3_stmt *stmt = nullptr;
};

bool corrupt(int code)
{
    code &= 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

}  // namespace

PanelStore::PanelStore(const QString &file_, int historyLimit_)
    : file(file_), historyLimit(historyLimit_ > 0 ? historyLimit_ : 10000)
{ }

PanelStore::~PanelStore()
{
    std::lock_guard<std::mutex> lock(mutex);
    closeLocked();
}

QString PanelStore::defaultFile()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QLatin1String("/.local/state");
    return base + QLatin1String("/alarmpanel/alarmpanel.db");
}

bool PanelStore::isOpen() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return db != nullptr;
}

QString PanelStore::movedAside() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return aside;
}

void PanelStore::close()
{
    std::lock_guard<std::mutex> lock(mutex);
    closeLocked();
}

void PanelStore::closeLocked()
{
    if (db)
        sqlite3_close_v2(db);
    db = nullptr;
}

QString PanelStore::lastError() const
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("no database");
}

bool PanelStore::exec(const char *sql, QString *error)
{
    char *message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK && error)
        *error = QStringLiteral("%1: %2").arg(
            file, QString::fromUtf8(message ? message : sqlite3_errstr(rc)));
    sqlite3_free(message);
    return rc == SQLITE_OK;
}

bool PanelStore::open(QString *error, bool readOnly)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (db)
        return true;
    if (tried) {
        if (error)
            *error = openError;
        return false;
    }
    tried = true;
    QString reason;
    const bool ok = openFirst(&reason, readOnly);
    if (!ok)
        openError = reason;
    if (error && !ok)
        *error = reason;
    return ok;
}

bool PanelStore::openFirst(QString *error, bool readOnly)
{
    if (openLocked(error, readOnly))
        return true;
    const int code = db ? sqlite3_extended_errcode(db) : SQLITE_OK;
    closeLocked();
    if (readOnly || !corrupt(code))
        return false;
    // Not a database, or a damaged one: keep it for a look and start anew.
    aside = file + QLatin1String(".corrupt-") +
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddTHHmmss"));
    if (!QFile::rename(file, aside)) {
        if (error)
            *error = QStringLiteral("%1: corrupt and cannot be moved aside").arg(file);
        aside.clear();
        return false;
    }
    QFile::remove(file + QLatin1String("-wal"));
    QFile::remove(file + QLatin1String("-shm"));
    if (openLocked(error, false))
        return true;
    closeLocked();
    return false;
}

bool PanelStore::openLocked(QString *error, bool readOnly)
{
    const QFileInfo info(file);
    if (!readOnly && !QDir().mkpath(info.absolutePath())) {
        if (error)
            *error = QStringLiteral("%1: folder cannot be made").arg(info.absolutePath());
        return false;
    }
    // A reader opens an existing file only (read-write when it may, so it can
    // take part in the WAL of a running panel; read-only otherwise).
    const int flags =
        readOnly ? SQLITE_OPEN_READWRITE : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    const QByteArray name = QFile::encodeName(file);
    int rc = sqlite3_open_v2(name.constData(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(file, lastError());
        return false;
    }
    // Another process (a history reader, or a panel still stopping) may hold
    // a lock for a moment; wait for it, within a bound.
    sqlite3_busy_timeout(db, 2000);
    if (readOnly) {
        Statement check(db, "SELECT count(*) FROM history");
        if (!check || sqlite3_step(check.get()) != SQLITE_ROW) {
            if (error)
                *error = QStringLiteral("%1: %2").arg(file, lastError());
            return false;
        }
        return true;
    }
    // WAL, and every commit on the disk before it returns.
    if (!exec("PRAGMA journal_mode=WAL", error) || !exec("PRAGMA synchronous=FULL", error))
        return false;
    Statement check(db, "PRAGMA quick_check");
    rc = check ? sqlite3_step(check.get()) : SQLITE_ERROR;
    if (rc != SQLITE_ROW ||
        qstrcmp(reinterpret_cast<const char *>(sqlite3_column_text(check.get(), 0)), "ok") != 0) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(file, lastError());
        return false;
    }
    return exec(Schema, error);
}

bool PanelStore::put(const OutboxEntry &entry, QString *error)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!db) {
        if (error)
            *error = QStringLiteral("%1: not open").arg(file);
        return false;
    }
    Statement st(db, "INSERT OR REPLACE INTO outbox(kind, raised, text) VALUES(?, ?, ?)");
    if (st) {
        sqlite3_bind_int(st.get(), 1, entry.kind);
        sqlite3_bind_int64(st.get(), 2, entry.raisedMs);
        sqlite3_bind_blob(st.get(), 3, entry.text.constData(), int(entry.text.size()),
                          SQLITE_TRANSIENT);
    }
    if (!st || sqlite3_step(st.get()) != SQLITE_DONE) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(file, lastError());
        return false;
    }
    return true;
}

bool PanelStore::remove(int kind, QString *error)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!db) {
        if (error)
            *error = QStringLiteral("%1: not open").arg(file);
        return false;
    }
    Statement st(db, "DELETE FROM outbox WHERE kind = ?");
    if (st)
        sqlite3_bind_int(st.get(), 1, kind);
    if (!st || sqlite3_step(st.get()) != SQLITE_DONE) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(file, lastError());
        return false;
    }
    return true;
}

std::vector<PanelStore::OutboxEntry> PanelStore::outbox(QString *error)
{
    std::vector<OutboxEntry> entries;
    std::lock_guard<std::mutex> lock(mutex);
    if (!db)
        return entries;
    Statement st(db, "SELECT kind, raised, text FROM outbox ORDER BY raised");
    int rc = st ? SQLITE_ROW : SQLITE_ERROR;
    while (st && (rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        OutboxEntry e;
        e.kind = sqlite3_column_int(st.get(), 0);
        e.raisedMs = sqlite3_column_int64(st.get(), 1);
        e.text = QByteArray(static_cast<const char *>(sqlite3_column_blob(st.get(), 2)),
                            sqlite3_column_bytes(st.get(), 2));
        entries.push_back(e);
    }
    if (rc != SQLITE_DONE && error)
        *error = QStringLiteral("%1: %2").arg(file, lastError());
    return entries;
}

bool PanelStore::addEvent(int64_t atMs, const QString &what, QString *error)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!db) {
        if (error)
            *error = QStringLiteral("%1: not open").arg(file);
        return false;
    }
    if (!exec("BEGIN IMMEDIATE", error))
        return false;
    bool ok = false;
    {
        Statement st(db, "INSERT INTO history(at, what) VALUES(?, ?)");
        if (st) {
            const QByteArray text = what.toUtf8();
            sqlite3_bind_int64(st.get(), 1, atMs);
            sqlite3_bind_text(st.get(), 2, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            ok = sqlite3_step(st.get()) == SQLITE_DONE;
        }
        Statement trim(db, "DELETE FROM history WHERE id <= (SELECT max(id) FROM history) - ?");
        if (ok && trim) {
            sqlite3_bind_int(trim.get(), 1, historyLimit);
            ok = sqlite3_step(trim.get()) == SQLITE_DONE;
        }
    }
    if (!ok) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(file, lastError());
        exec("ROLLBACK", nullptr);
        return false;
    }
    return exec("COMMIT", error);
}

std::vector<PanelStore::Event> PanelStore::events(int64_t sinceMs, int limit, QString *error)
{
    std::vector<Event> result;
    std::lock_guard<std::mutex> lock(mutex);
    if (!db)
        return result;
    Statement st(db, "SELECT id, at, what FROM (SELECT id, at, what FROM history WHERE at >= ?"
                     " ORDER BY id DESC LIMIT ?) ORDER BY id");
    if (st) {
        sqlite3_bind_int64(st.get(), 1, sinceMs);
        sqlite3_bind_int(st.get(), 2, limit > 0 ? limit : -1);
    }
    int rc = st ? SQLITE_ROW : SQLITE_ERROR;
    while (st && (rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        Event e;
        e.id = sqlite3_column_int64(st.get(), 0);
        e.atMs = sqlite3_column_int64(st.get(), 1);
        e.what =
            QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 2)));
        result.push_back(e);
    }
    if (rc != SQLITE_DONE && error)
        *error = QStringLiteral("%1: %2").arg(file, lastError());
    return result;
}
