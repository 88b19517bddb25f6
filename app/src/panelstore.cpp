// SPDX-License-Identifier: MIT
#include "panelstore.h"

#include "logging.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps what the panel must still know after a crash in one SQLite file: SMS owed, history, open
// episodes, users and tags, number lists, the arming state and the events owed to the broker and
// the centre. Callers gather their writes in a Change and hand it to commit(), which applies it in
// one transaction through writeLocked() and applyLocked(), then runs the callbacks. The list and
// user methods go through writeLocked() directly, while the readers prepare their own SELECT. One
// mutex guards the connection and the pending changes, and open() must succeed before anything is
// stored.
const char Schema[] =
    "CREATE TABLE IF NOT EXISTS outbox("
    " kind INTEGER PRIMARY KEY, raised INTEGER NOT NULL, text BLOB NOT NULL,"
    " sending INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS history("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, at INTEGER NOT NULL, what TEXT NOT NULL,"
    " user TEXT, via TEXT, state TEXT);"
    "CREATE TABLE IF NOT EXISTS episodes("
    " kind INTEGER PRIMARY KEY, started INTEGER NOT NULL, addr INTEGER NOT NULL,"
    " delivered INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS users("
    " name TEXT PRIMARY KEY, code BLOB NOT NULL, duress INTEGER NOT NULL DEFAULT 0,"
    " added INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS arming("
    " id INTEGER PRIMARY KEY CHECK (id = 0), state TEXT NOT NULL, since INTEGER NOT NULL,"
    " user TEXT, via TEXT);"
    "CREATE TABLE IF NOT EXISTS mqtt_outbox("
    " id INTEGER PRIMARY KEY, at INTEGER NOT NULL, what TEXT NOT NULL,"
    " user TEXT, via TEXT, state TEXT);"
    "CREATE TABLE IF NOT EXISTS sms_senders("
    " number TEXT PRIMARY KEY, added INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sms_recipients("
    " number TEXT PRIMARY KEY, added INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS tags("
    " name TEXT PRIMARY KEY, tag BLOB NOT NULL, added INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS centre_outbox("
    " serial INTEGER PRIMARY KEY, event TEXT NOT NULL, number INTEGER NOT NULL,"
    " at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS centre_serial("
    " id INTEGER PRIMARY KEY CHECK (id = 0), reserved INTEGER NOT NULL);";

// Copies each event into the MQTT outbox in the transaction that adds it, whoever writes it.
const char MqttTrigger[] = "CREATE TRIGGER IF NOT EXISTS mqtt_owed AFTER INSERT ON history BEGIN"
                           " INSERT INTO mqtt_outbox(id, at, what, user, via, state)"
                           " VALUES(NEW.id, NEW.at, NEW.what, NEW.user, NEW.via, NEW.state);"
                           " END";

// The columns a file of an earlier version lacks, and how they are added.
const struct {
    // A statement that prepares only when the column exists. LIMIT 0 is enough, as the probe is
    // prepared and not stepped.
    const char *probe;
    // Run when the probe fails to prepare. The phone column of outbox is not in Schema, so even a
    // new file gets it from here.
    const char *add;
} AddedColumns[] = {
    {"SELECT sending FROM outbox LIMIT 0",
     "ALTER TABLE outbox ADD COLUMN sending INTEGER NOT NULL DEFAULT 0"},
    {"SELECT user FROM history LIMIT 0", "ALTER TABLE history ADD COLUMN user TEXT"},
    {"SELECT via FROM history LIMIT 0", "ALTER TABLE history ADD COLUMN via TEXT"},
    {"SELECT state FROM history LIMIT 0", "ALTER TABLE history ADD COLUMN state TEXT"},
    {"SELECT phone FROM outbox LIMIT 0", "ALTER TABLE outbox ADD COLUMN phone BLOB"},
};

// The WAL after a checkpoint, and the checkpoints' period (pages of 4 KiB).
const char WalLimits[] = "PRAGMA journal_size_limit=262144; PRAGMA wal_autocheckpoint=64";

// What a full folder may still take once the reserve is gone.
constexpr qint64 ReserveBytes = 256 * 1024;

// A prepared statement that finalises itself.
class Statement
{
public:
    // A failed prepare leaves stmt null. Callers test the object before binding, and step() turns
    // a null statement into a failure, so an error needs no separate handling at the point of
    // preparation.
    Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
    Statement(sqlite3 *db, const QByteArray &sql) : Statement(db, sql.constData()) { }
    // Statements are destroyed at the end of their scope, which in the write methods is before
    // writeLocked() commits or rolls back. sqlite3_finalize() accepts null, so a failed prepare
    // needs no case of its own.
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    explicit operator bool() const { return stmt != nullptr; }
    sqlite3_stmt *get() const { return stmt; }

private:
    sqlite3_stmt *stmt = nullptr;
};

// True for the two results that mean the file itself is bad, which openFirst() answers by starting
// a new one.
bool corrupt(int code)
{
    // Extended codes carry the primary code in their low byte: SQLITE_CORRUPT_INDEX is 779, and
    // 779 & 0xff is 11, SQLITE_CORRUPT.
    code &= 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// For statements that return no rows. A SELECT that yields a row gives SQLITE_ROW and would count
// as a failure here.
bool step(const Statement &st)
{
    return st && sqlite3_step(st.get()) == SQLITE_DONE;
}

// A text column; empty for NULL.
QString text(const Statement &st, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), column)));
}

// Binds text, or NULL when it is empty.
void bindText(const Statement &st, int index, const QString &value)
{
    // Absent and empty are one thing to callers: text() reads the NULL back as an empty string.
    if (value.isEmpty()) {
        sqlite3_bind_null(st.get(), index);
        return;
    }
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy, needed because utf8 is gone when this
    // function returns, before the statement is stepped.
    sqlite3_bind_text(st.get(), index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

// The events of a statement selecting id, at, what, user, via and state; false when a step
// failed.
bool eventRows(const Statement &st, std::vector<PanelStore::Event> *rows)
{
    // Starting from SQLITE_ERROR when the prepare failed makes the last line return false without
    // a step. Otherwise the loop overwrites rc, and only SQLITE_DONE means that the rows are
    // complete; after a failure, rows read so far stay in the list.
    int rc = st ? SQLITE_ROW : SQLITE_ERROR;
    while (st && (rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        PanelStore::Event e;
        e.id = sqlite3_column_int64(st.get(), 0);
        e.atMs = sqlite3_column_int64(st.get(), 1);
        e.what = text(st, 2);
        e.user = text(st, 3);
        e.via = text(st, 4);
        e.state = text(st, 5);
        rows->push_back(e);
    }
    return rc == SQLITE_DONE;
}

}  // namespace

PanelStore::Event::Event(int64_t atMs_, QString what_, QString user_, QString via_, QString state_)
    : atMs(atMs_),
      what(std::move(what_)),
      user(std::move(user_)),
      via(std::move(via_)),
      state(std::move(state_))
{ }

// A limit of zero or less becomes 10000. With zero, the trimming in applyLocked() would delete
// every event, including the one just added.
PanelStore::PanelStore(const QString &file_, int historyLimit_)
    : file(file_), historyLimit(historyLimit_ > 0 ? historyLimit_ : 10000)
{ }

// Only closes the connection. Changes held by commitLater() are written by close(), so call that
// first when they matter.
PanelStore::~PanelStore()
{
    std::lock_guard<std::mutex> lock(mutex);
    closeLocked();
}

// Takes XDG_STATE_HOME only when it is an absolute path. A relative one would make the file's
// place depend on the folder the program was started in.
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

// Tells a file without a history table apart from one that could not be read. It is set by a
// read-only open, which returns false in both cases.
bool PanelStore::holdsNoHistory() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return noHistory;
}

// Closes at once when nothing is pending. Otherwise an empty commit carries the pending changes to
// the file first.
void PanelStore::close()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // This inner scope must end before commit() is called, because commit() takes the same
        // mutex and a std::mutex cannot be locked twice by one thread.
        if (!db ||
            (later.remove.empty() && later.deliveredEpisodes.empty() && later.centreDone.empty())) {
            closeLocked();
            return;
        }
    }
    commit(Change{}, nullptr);  // what was left for later
    std::lock_guard<std::mutex> lock(mutex);
    closeLocked();
}

// Holds small clean-up work in memory until the next commit() or close(), which spares a disk
// write for each. Only removals, finished centre serials and delivered episodes are taken over;
// anything else in the change is not kept. What waits here is lost in a crash, so the rows
// concerned would still be there at the next start.
void PanelStore::commitLater(const Change &change)
{
    std::lock_guard<std::mutex> lock(mutex);
    later.remove.insert(later.remove.end(), change.remove.begin(), change.remove.end());
    later.centreDone.insert(later.centreDone.end(), change.centreDone.begin(),
                            change.centreDone.end());
    later.deliveredEpisodes.insert(later.deliveredEpisodes.end(), change.deliveredEpisodes.begin(),
                                   change.deliveredEpisodes.end());
}

void PanelStore::closeLocked()
{
    // sqlite3_close_v2() also accepts a connection with statements still open and frees it once
    // they are finalised. Setting db to null is what makes the other methods see the store as
    // closed.
    if (db)
        sqlite3_close_v2(db);
    db = nullptr;
}

// The text belongs to the latest call on the connection, so take it before running anything else.
// It reads db without locking: the caller holds the mutex.
QString PanelStore::lastError() const
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("no database");
}

// Runs one or more statements whose rows are of no interest. error is written only on failure and
// may be null.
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

// Tries the file once per object. Later calls return true while the store is open, whatever
// readOnly says, and otherwise repeat the first outcome.
bool PanelStore::open(QString *error, bool readOnly)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (db)
        return true;
    // close() does not reset this mark, so a closed store cannot be opened again; make a new
    // object instead. It also means a failing file is not checked, or moved aside, a second time.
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

// Opens the file and, when SQLite calls it corrupt, renames it and opens an empty one in its
// place. A reader does not move anything, since the file may belong to a running panel.
bool PanelStore::openFirst(QString *error, bool readOnly)
{
    if (openLocked(error, readOnly))
        return true;
    // The code lives on the connection, so it has to be read before closeLocked() drops it. db is
    // null when openLocked() failed before reaching SQLite or had already closed it, and then
    // there is nothing to judge as corrupt.
    const int code = db ? sqlite3_extended_errcode(db) : SQLITE_OK;
    closeLocked();
    if (readOnly || !corrupt(code))
        return false;
    // Not a database, or a damaged one: keep it for a look and start anew.
    aside = file + QLatin1String(".corrupt-") +
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddTHHmmss"));
    // When the rename fails, aside is cleared again so that movedAside() does not name a file that
    // does not exist.
    if (!QFile::rename(file, aside)) {
        if (error)
            *error = QStringLiteral("%1: corrupt and cannot be moved aside").arg(file);
        aside.clear();
        return false;
    }
    // The log and its index belong to the file just renamed. Left under the old name, they would
    // lie beside the new database as if they were its own.
    QFile::remove(file + QLatin1String("-wal"));
    QFile::remove(file + QLatin1String("-shm"));
    if (openLocked(error, false))
        return true;
    closeLocked();
    return false;
}

namespace {

// Makes the missing folders of path, each readable by this user only (whatever the umask):
// they hold phone numbers and the history.
bool makeFolders(const QString &path)
{
    // A folder that exists is taken as it is, and its permissions are not changed.
    if (QFileInfo(path).isDir())
        return true;
    // Parents come first, as mkdir() makes one level only. For /a/b/c with just /a there, the call
    // for /a/b makes b, then this one makes c. The root is its own parent, which ends the
    // recursion.
    const QString parent = QFileInfo(path).absolutePath();
    if (parent != path && !makeFolders(parent))
        return false;
    // EEXIST counts as success, because another process may have made the folder since the check
    // above.
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0 || errno == EEXIST;
}

// The database and its companion files are the panel's own: a symbolic link put in the place
// of one (to make the panel write elsewhere), or a file of another user, is refused. Empty
// when they are fine or not there yet.
QString foreignFile(const QString &file)
{
    for (const char *suffix : {"", "-wal", "-shm"}) {
        const QString name = file + QLatin1String(suffix);
        // lstat() looks at the name itself, where stat() would follow a link and report on its
        // target. A name that cannot be looked up is passed over as not there yet.
        struct stat st { };
        if (::lstat(QFile::encodeName(name).constData(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode))
            return QStringLiteral("%1: a symbolic link, not opened").arg(name);
        if (st.st_uid != ::geteuid())
            return QStringLiteral("%1: owned by uid %2, not by this user; not opened")
                .arg(name)
                .arg(st.st_uid);
    }
    return QString();
}

}  // namespace

// Opens and prepares the file; the caller holds the mutex. On failure db may stay set on purpose,
// so that openFirst() can read the error code from it, and openFirst() then closes it. For a
// writer the order is folders, ownership, open, WAL, quick check, tables, added columns, reserve.
bool PanelStore::openLocked(QString *error, bool readOnly)
{
    const QFileInfo info(file);
    if (!readOnly && !makeFolders(info.absolutePath())) {
        if (error)
            *error = QStringLiteral("%1: folder cannot be made").arg(info.absolutePath());
        return false;
    }
    if (!readOnly) {
        const QString foreign = foreignFile(file);
        if (!foreign.isEmpty()) {
            if (error)
                *error = foreign;
            return false;
        }
    }
    // A reader opens an existing file only (read-write when it may, so it can
    // take part in the WAL of a running panel; read-only otherwise).
    const int flags =
        readOnly ? SQLITE_OPEN_READWRITE : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    const QByteArray name = QFile::encodeName(file);
    // Has to be known before sqlite3_open_v2(), which may create the file. The clean-up further
    // down deletes the file only if it was not there before.
    const bool existed = info.exists();
    // SQLITE_OPEN_NOMUTEX turns off SQLite's own lock on the connection. The store's mutex takes
    // its place, so any new method that touches db must hold it.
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
        // An empty file, or one whose tables were never made, holds no history.
        Statement tables(db, "SELECT count(*) FROM sqlite_master WHERE name = 'history'");
        if (tables && sqlite3_step(tables.get()) == SQLITE_ROW &&
            sqlite3_column_int(tables.get(), 0) == 0) {
            noHistory = true;
            if (error)
                *error = QStringLiteral("%1: no history").arg(file);
            return false;
        }
        // Reading from the table proves that its pages can be reached, which the look into
        // sqlite_master does not.
        Statement check(db, "SELECT count(*) FROM history");
        if (!check || sqlite3_step(check.get()) != SQLITE_ROW) {
            if (error)
                *error = QStringLiteral("%1: %2").arg(file, lastError());
            return false;
        }
        // A file of an earlier version, not written by a panel of this one yet.
        historyDetail = bool(Statement(db, "SELECT user, via, state FROM history LIMIT 0"));
        return true;
    }
    // WAL, and every commit on the disk before it returns.
    if (!exec("PRAGMA journal_mode=WAL", error) || !exec("PRAGMA synchronous=FULL", error))
        return false;
    // Only the first row is looked at: a sound database answers with the single row "ok".
    Statement check(db, "PRAGMA quick_check");
    rc = check ? sqlite3_step(check.get()) : SQLITE_ERROR;
    if (rc != SQLITE_ROW ||
        qstrcmp(reinterpret_cast<const char *>(sqlite3_column_text(check.get(), 0)), "ok") != 0) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(file, lastError());
        return false;
    }
    // Every statement in Schema says IF NOT EXISTS, so running it on a file with data leaves its
    // rows alone.
    if (!exec(WalLimits, error) || !exec(Schema, error)) {
        // A new file without its tables is no database of ours: it goes, whatever filled
        // the folder.
        if (!existed) {
            // The connection is closed before its files are deleted. With db null, openFirst()
            // then sees no corruption code and does not try to move anything aside.
            closeLocked();
            for (const char *suffix : {"", "-wal", "-shm"})
                QFile::remove(file + QLatin1String(suffix));
        }
        return false;
    }
    // A file of an earlier version has no sending mark yet, nor the events' detail.
    for (const auto &column : AddedColumns) {
        // A probe that does not prepare means that the column is not there, so the ALTER TABLE
        // runs only once per file.
        if (!Statement(db, column.probe) && !exec(column.add, error))
            return false;
    }
    makeReserve();
    return true;
}

// Puts a 256 KiB file beside the database whose blocks can be given back when the disk is full.
// Failing to make it does not fail the open; the store then simply has no reserve. An existing one
// is kept, and one that was released is made again at the next open by a writer.
void PanelStore::makeReserve()
{
    const QByteArray path = QFile::encodeName(file + QLatin1String(".reserve"));
    if (::access(path.constData(), F_OK) == 0)
        return;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // Blocks of its own on the disk, not a sparse promise of them.
    const bool made = ::posix_fallocate(fd, 0, ReserveBytes) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    // A partly filled file must not stay, because the next open would find it by name and take it
    // for a full reserve.
    if (!made)
        ::unlink(path.constData());
}

// Returns true only when a file was really removed. writeLocked() retries on that answer, so false
// ends the attempt.
bool PanelStore::releaseReserve()
{
    const QString reserve = file + QLatin1String(".reserve");
    if (!QFile::remove(reserve))
        return false;
    qCWarning(logSms, "SMS outbox: %s is full; its reserve of %lld KiB released",
              qPrintable(QFileInfo(file).absolutePath()), ReserveBytes / 1024);
    return true;
}

// Writes the change in one transaction, then calls the listeners on the calling thread. Work from
// commitLater() goes first, in a transaction of its own. The result and error speak only of change
// itself.
bool PanelStore::commit(const Change &change, QString *error)
{
    // The callbacks are copied under the lock and called after it is released. They may therefore
    // call the store again, which would deadlock under the lock, and a setter on another thread
    // can replace the original meanwhile.
    std::function<void()> written;
    std::function<void(const std::vector<CentreEvent> &)> centre;
    bool ok = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!change.centre.empty())
            centre = centreWritten;
        if (!notOpen(error)) {
            if (!later.remove.empty() || !later.deliveredEpisodes.empty() ||
                !later.centreDone.empty()) {
                // The order matters: delivered marks name an episode by kind alone, so applied
                // after change they could mark an episode that change has just opened. If this
                // write fails, later keeps its content and the next commit tries again.
                if (writeLocked([this](QString *) { return applyLocked(later); }, nullptr))
                    later = Change{};
            }
            ok = writeLocked([this, &change](QString *) { return applyLocked(change); }, error);
            // Set only after a successful write, so the MQTT side is told of new rows once they
            // can be read.
            if (ok && mqttOn && !change.events.empty())
                written = mqttWritten;
        }
    }
    if (written)
        written();
    // Stored or not: the centre's events go from memory when the disk fails.
    if (centre)
        centre(change.centre);
    return ok;
}

// Runs inside the transaction of writeLocked(). After a failed step, ok stops the steps that
// follow, and the false result makes the caller roll everything back. The order of the blocks is
// part of the meaning: an entry put and removed in one change ends removed, and an episode opened
// and closed in one ends closed.
bool PanelStore::applyLocked(const Change &change)
{
    bool ok = true;
    // kind is the primary key, so each kind has one message owed at most, and a newer one replaces
    // the older.
    for (const OutboxEntry &e : change.put) {
        Statement st(db, "INSERT OR REPLACE INTO outbox(kind, raised, text, sending, phone)"
                         " VALUES(?, ?, ?, ?, ?)");
        if (st) {
            sqlite3_bind_int(st.get(), 1, e.kind);
            sqlite3_bind_int64(st.get(), 2, e.raisedMs);
            sqlite3_bind_blob(st.get(), 3, e.text.constData(), int(e.text.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_int(st.get(), 4, e.sending ? 1 : 0);
            // With nothing bound, the column is NULL, which outbox() reads back as an empty phone.
            if (!e.phone.isEmpty())
                sqlite3_bind_blob(st.get(), 5, e.phone.constData(), int(e.phone.size()),
                                  SQLITE_TRANSIENT);
        }
        ok = ok && step(st);
    }
    // The raise time guards a newer message of the same kind. With a stored row raised at 5000,
    // removing (kind, 4000) deletes nothing, while a negative time, as remove() passes, deletes
    // the row whatever its age. Deleting nothing still counts as success.
    for (const auto &[kind, raised] : change.remove) {
        Statement st(db, "DELETE FROM outbox WHERE kind = ? AND (? < 0 OR raised = ?)");
        if (st) {
            sqlite3_bind_int(st.get(), 1, kind);
            sqlite3_bind_int64(st.get(), 2, raised);
            sqlite3_bind_int64(st.get(), 3, raised);
        }
        ok = ok && step(st);
    }
    for (const Episode &e : change.openEpisodes) {
        Statement st(db, "INSERT OR REPLACE INTO episodes(kind, started, addr, delivered)"
                         " VALUES(?, ?, ?, ?)");
        if (st) {
            sqlite3_bind_int(st.get(), 1, e.kind);
            sqlite3_bind_int64(st.get(), 2, e.startedMs);
            sqlite3_bind_int(st.get(), 3, e.addr);
            sqlite3_bind_int(st.get(), 4, e.delivered ? 1 : 0);
        }
        ok = ok && step(st);
    }
    // An UPDATE that finds no row also ends in SQLITE_DONE, so marking an episode that is closed
    // already does no harm.
    for (int kind : change.deliveredEpisodes) {
        Statement st(db, "UPDATE episodes SET delivered = 1 WHERE kind = ?");
        if (st)
            sqlite3_bind_int(st.get(), 1, kind);
        ok = ok && step(st);
    }
    for (int kind : change.closeEpisodes) {
        Statement st(db, "DELETE FROM episodes WHERE kind = ?");
        if (st)
            sqlite3_bind_int(st.get(), 1, kind);
        ok = ok && step(st);
    }
    // When MQTT is on, the mqtt_owed trigger copies each of these rows in the same transaction, so
    // no code here writes them to mqtt_outbox.
    for (const Event &e : change.events) {
        Statement st(db, "INSERT INTO history(at, what, user, via, state) VALUES(?, ?, ?, ?, ?)");
        if (st) {
            const QByteArray what = e.what.toUtf8();
            sqlite3_bind_int64(st.get(), 1, e.atMs);
            sqlite3_bind_text(st.get(), 2, what.constData(), int(what.size()), SQLITE_TRANSIENT);
            bindText(st, 3, e.user);
            bindText(st, 4, e.via);
            bindText(st, 5, e.state);
        }
        ok = ok && step(st);
    }
    for (const CentreEvent &e : change.centre) {
        Statement st(db, "INSERT OR REPLACE INTO centre_outbox(serial, event, number, at)"
                         " VALUES(?, ?, ?, ?)");
        if (st) {
            sqlite3_bind_int64(st.get(), 1, e.serial);
            sqlite3_bind_text(st.get(), 2, e.event.constData(), int(e.event.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_int(st.get(), 3, e.number);
            sqlite3_bind_int64(st.get(), 4, e.atS);
        }
        ok = ok && step(st);
    }
    // A serial that is gone already is no error, so the same one may be reported as done twice.
    for (const int64_t serial : change.centreDone) {
        Statement st(db, "DELETE FROM centre_outbox WHERE serial = ?");
        if (st)
            sqlite3_bind_int64(st.get(), 1, serial);
        ok = ok && step(st);
    }
    // Optional: a change without a value leaves the stored number as it is. Row 0 is the only one
    // the table allows, so the new value replaces the old.
    if (change.centreReserved) {
        Statement st(db, "INSERT OR REPLACE INTO centre_serial(id, reserved) VALUES(0, ?)");
        if (st)
            sqlite3_bind_int64(st.get(), 1, *change.centreReserved);
        ok = ok && step(st);
    }
    // The table holds the current state only, as one row; the past states are in the history
    // events.
    if (change.arming) {
        const Arming &a = *change.arming;
        Statement st(db, "INSERT OR REPLACE INTO arming(id, state, since, user, via)"
                         " VALUES(0, ?, ?, ?, ?)");
        if (st) {
            const QByteArray state = a.state.toUtf8();
            sqlite3_bind_text(st.get(), 1, state.constData(), int(state.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(st.get(), 2, a.sinceMs);
            bindText(st, 3, a.user);
            bindText(st, 4, a.via);
        }
        ok = ok && step(st);
    }
    // Trims by id and not by counting rows. With a limit of 10000 and a newest id of 10050, ids up
    // to 50 go. AUTOINCREMENT keeps ids rising, so the newest events are the ones kept.
    if (ok && !change.events.empty()) {
        Statement trim(db, "DELETE FROM history WHERE id <= (SELECT max(id) FROM history) - ?");
        if (trim)
            sqlite3_bind_int(trim.get(), 1, historyLimit);
        ok = step(trim);
    }
    if (ok && mqttOn && !change.events.empty()) {
        // A broker away for long: the oldest owed events go, and the newest says so.
        Statement trim(db,
                       "DELETE FROM mqtt_outbox WHERE id <= (SELECT max(id) FROM mqtt_outbox) - ?");
        if (trim)
            sqlite3_bind_int(trim.get(), 1, MqttOwedLimit);
        ok = step(trim);
        // sqlite3_changes() belongs to the DELETE just stepped, so it has to be read before
        // another statement writes.
        if (const int dropped = ok ? sqlite3_changes(db) : 0) {
            Statement note(db, "INSERT INTO history(at, what) VALUES(?, ?)");
            const QByteArray what =
                QStringLiteral("%1 events owed to the MQTT broker dropped (at most %2 are kept)")
                    .arg(dropped)
                    .arg(MqttOwedLimit)
                    .toUtf8();
            if (note) {
                // The note goes into history rather than mqtt_outbox: the trigger copies it there,
                // and both tables hold it under one id. It takes the time of the last event in the
                // change.
                sqlite3_bind_int64(note.get(), 1, change.events.back().atMs);
                sqlite3_bind_text(note.get(), 2, what.constData(), int(what.size()),
                                  SQLITE_TRANSIENT);
            }
            ok = step(note);
        }
    }
    return ok;
}

// Turns the copying of events for the broker on or off. The switch is a trigger in the file, so it
// also catches events written by another process. Turning it off drops the events still owed.
bool PanelStore::setMqttOutbox(bool on, QString *error, std::function<void()> written)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!on && db) {
        // Off as it was: no write.
        Statement st(db, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"
                         " AND name = 'mqtt_owed'");
        if (st && sqlite3_step(st.get()) == SQLITE_ROW && sqlite3_column_int(st.get(), 0) == 0) {
            Statement owed(db, "SELECT count(*) FROM mqtt_outbox");
            if (owed && sqlite3_step(owed.get()) == SQLITE_ROW &&
                sqlite3_column_int(owed.get(), 0) == 0) {
                // Both the trigger and the owed rows must be gone to take this short way. Rows
                // left behind without a trigger still need the delete below.
                mqttOn = false;
                mqttWritten = {};
                return true;
            }
        }
    }
    const bool ok = writeLocked(
        [this, on](QString *) {
            return on ? exec(MqttTrigger, nullptr)
                      : exec("DROP TRIGGER IF EXISTS mqtt_owed; DELETE FROM mqtt_outbox", nullptr);
        },
        error);
    // When the write fails, the store treats MQTT as off and keeps no callback, whichever way the
    // switch was meant to go.
    mqttOn = ok && on;
    mqttWritten = mqttOn ? std::move(written) : std::function<void()>{};
    return ok;
}

void PanelStore::setCentreWritten(std::function<void(const std::vector<CentreEvent> &)> written)
{
    std::lock_guard<std::mutex> lock(mutex);
    centreWritten = std::move(written);
}

// Returns the events still owed, lowest serial first, and the highest serial known to be taken.
// reserved must not be null; it is 0 when nothing is stored.
std::vector<PanelStore::CentreEvent> PanelStore::centreOwed(int64_t *reserved, QString *error)
{
    std::vector<CentreEvent> result;
    *reserved = 0;
    std::lock_guard<std::mutex> lock(mutex);
    if (notOpen(error) || !hasTable("centre_outbox"))
        return result;
    {
        // An absent row is normal and leaves 0; it only means that no serial has been reserved
        // yet.
        Statement st(db, "SELECT reserved FROM centre_serial WHERE id = 0");
        if (st && sqlite3_step(st.get()) == SQLITE_ROW)
            *reserved = sqlite3_column_int64(st.get(), 0);
    }
    Statement st(db, "SELECT serial, event, number, at FROM centre_outbox ORDER BY serial");
    int rc = st ? SQLITE_ROW : SQLITE_ERROR;
    while (st && (rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        CentreEvent e;
        e.serial = sqlite3_column_int64(st.get(), 0);
        e.event = text(st, 1).toLatin1();
        e.number = sqlite3_column_int(st.get(), 2);
        e.atS = sqlite3_column_int64(st.get(), 3);
        *reserved = std::max(*reserved, e.serial);
        result.push_back(e);
    }
    if (rc != SQLITE_DONE && error)
        *error = QStringLiteral("%1: %2").arg(file, lastError());
    return result;
}

// Without the table there is nothing to clear, and that counts as success.
bool PanelStore::clearCentreOutbox(QString *error)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!hasTable("centre_outbox"))
        return true;
    return writeLocked([this](QString *) { return exec("DELETE FROM centre_outbox", nullptr); },
                       error);
}

// Reads in portions: pass the last id received to get the next ones. Rows stay owed until
// mqttDelivered() deletes them, so events not confirmed are returned again when read from a lower
// id.
std::vector<PanelStore::Event> PanelStore::mqttOwed(int64_t afterId, int limit, QString *error)
{
    std::vector<Event> result;
    std::lock_guard<std::mutex> lock(mutex);
    if (notOpen(error))
        return result;
    Statement st(db, "SELECT id, at, what, user, via, state FROM mqtt_outbox WHERE id > ?"
                     " ORDER BY id LIMIT ?");
    if (st) {
        sqlite3_bind_int64(st.get(), 1, afterId);
        sqlite3_bind_int(st.get(), 2, limit);
    }
    if (!eventRows(st, &result) && error)
        *error = QStringLiteral("%1: %2").arg(file, lastError());
    return result;
}

// Deletes all the ids in one transaction or none of them. Ids already gone are no error.
bool PanelStore::mqttDelivered(const std::vector<int64_t> &ids, QString *error)
{
    std::lock_guard<std::mutex> lock(mutex);
    return writeLocked(
        [this, &ids](QString *) {
            Statement st(db, "DELETE FROM mqtt_outbox WHERE id = ?");
            for (int64_t id : ids) {
                if (!st)
                    return false;
                // One prepared statement serves all ids. It has to be reset before each new
                // binding, as SQLite refuses to bind to a statement that has been stepped and not
                // reset.
                sqlite3_reset(st.get());
                sqlite3_bind_int64(st.get(), 1, id);
                if (sqlite3_step(st.get()) != SQLITE_DONE)
                    return false;
            }
            return true;
        },
        error);
}

bool PanelStore::put(const OutboxEntry &entry, QString *error)
{
    Change change;
    change.put.push_back(entry);
    return commit(change, error);
}

bool PanelStore::remove(int kind, QString *error)
{
    Change change;
    // -1 stands for any raise time, so the entry goes whichever alarm it came from.
    change.remove.emplace_back(kind, -1);
    return commit(change, error);
}

bool PanelStore::addEvent(int64_t atMs, const QString &what, QString *error)
{
    Change change;
    change.events.emplace_back(atMs, what);
    return commit(change, error);
}

bool PanelStore::addEvent(const Event &event, QString *error)
{
    Change change;
    change.events.push_back(event);
    return commit(change, error);
}

std::vector<PanelStore::OutboxEntry> PanelStore::outbox(QString *error)
{
    std::vector<OutboxEntry> entries;
    std::lock_guard<std::mutex> lock(mutex);
    // A closed store reads as an empty outbox and leaves error untouched, so check isOpen() where
    // the difference matters.
    if (!db)
        return entries;
    Statement st(db, "SELECT kind, raised, text, sending, phone FROM outbox ORDER BY raised");
    int rc = st ? SQLITE_ROW : SQLITE_ERROR;
    while (st && (rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        OutboxEntry e;
        e.kind = sqlite3_column_int(st.get(), 0);
        e.raisedMs = sqlite3_column_int64(st.get(), 1);
        // QByteArray copies the bytes here; the pointer SQLite returns is valid only until the
        // next step.
        e.text = QByteArray(static_cast<const char *>(sqlite3_column_blob(st.get(), 2)),
                            sqlite3_column_bytes(st.get(), 2));
        e.sending = sqlite3_column_int(st.get(), 3) != 0;
        e.phone = QByteArray(static_cast<const char *>(sqlite3_column_blob(st.get(), 4)),
                             sqlite3_column_bytes(st.get(), 4));
        entries.push_back(e);
    }
    // Entries read before a failed step are still returned, so a non-empty list does not prove
    // that it is complete.
    if (rc != SQLITE_DONE && error)
        *error = QStringLiteral("%1: %2").arg(file, lastError());
    return entries;
}

// Marks whether an entry is being sent right now, without waiting for the disk. The raise time
// must match, so a newer message under the same kind is not marked by mistake. True means that the
// statement ran, not that a row was changed.
bool PanelStore::markSending(int kind, int64_t raisedMs, bool sending)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!db)
        return false;
    // The WAL frame is written, not waited for: the program's crash keeps it, the next commit
    // puts it on the disk.
    exec("PRAGMA synchronous=NORMAL", nullptr);
    // A row marked already changes nothing, and nothing is written.
    Statement st(db, "UPDATE outbox SET sending = ?1 WHERE kind = ?2 AND raised = ?3"
                     " AND sending != ?1");
    if (st) {
        sqlite3_bind_int(st.get(), 1, sending ? 1 : 0);
        sqlite3_bind_int(st.get(), 2, kind);
        sqlite3_bind_int64(st.get(), 3, raisedMs);
    }
    const bool ok = step(st);
    // Must be set back before the mutex is released: commit() relies on FULL for its promise that
    // what it stored is on the disk.
    exec("PRAGMA synchronous=FULL", nullptr);
    return ok;
}

std::vector<PanelStore::Episode> PanelStore::episodes(QString *error)
{
    std::vector<Episode> open;
    std::lock_guard<std::mutex> lock(mutex);
    if (!db)
        return open;
    Statement st(db, "SELECT kind, started, addr, delivered FROM episodes ORDER BY kind");
    int rc = st ? SQLITE_ROW : SQLITE_ERROR;
    while (st && (rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        Episode e;
        e.kind = sqlite3_column_int(st.get(), 0);
        e.startedMs = sqlite3_column_int64(st.get(), 1);
        e.addr = sqlite3_column_int(st.get(), 2);
        e.delivered = sqlite3_column_int(st.get(), 3) != 0;
        open.push_back(e);
    }
    if (rc != SQLITE_DONE && error)
        *error = QStringLiteral("%1: %2").arg(file, lastError());
    return open;
}

// Returns the newest events since a time, in rising order. The inner query picks from the end and
// the outer one turns them round: with ids 1 to 5 and a limit of 2 the result is 4, 5.
std::vector<PanelStore::Event> PanelStore::events(int64_t sinceMs, int limit, QString *error)
{
    std::vector<Event> result;
    std::lock_guard<std::mutex> lock(mutex);
    if (!db)
        return result;
    // A reader of an earlier version's file finds no detail columns.
    Statement st(db, historyDetail
                         ? "SELECT id, at, what, user, via, state FROM (SELECT * FROM history"
                           " WHERE at >= ? ORDER BY id DESC LIMIT ?) ORDER BY id"
                         : "SELECT id, at, what, NULL, NULL, NULL FROM (SELECT * FROM history"
                           " WHERE at >= ? ORDER BY id DESC LIMIT ?) ORDER BY id");
    if (st) {
        sqlite3_bind_int64(st.get(), 1, sinceMs);
        // A negative LIMIT means no limit in SQLite, so zero or less asks for every event.
        sqlite3_bind_int(st.get(), 2, limit > 0 ? limit : -1);
    }
    if (!eventRows(st, &result) && error)
        *error = QStringLiteral("%1: %2").arg(file, lastError());
    return result;
}

bool PanelStore::notOpen(QString *error) const
{
    if (db)
        return false;
    if (error)
        *error = QStringLiteral("%1: not open").arg(file);
    return true;
}

// Needed for readers, which open a file without creating tables. It lets a table that is not there
// read as an empty list and not as an error. The caller holds the mutex.
bool PanelStore::hasTable(const char *name) const
{
    Statement st(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?");
    if (!st)
        return false;
    // SQLITE_STATIC skips the copy, which is fine as name outlives the statement.
    sqlite3_bind_text(st.get(), 1, name, -1, SQLITE_STATIC);
    return sqlite3_step(st.get()) == SQLITE_ROW && sqlite3_column_int(st.get(), 0) != 0;
}

std::vector<PanelStore::User> PanelStore::users(QString *error)
{
    std::vector<User> result;
    std::lock_guard<std::mutex> lock(mutex);
    if (notOpen(error))
        return result;
    if (!hasTable("users"))
        return result;
    // A file of an earlier version has no tags.
    Statement st(db, hasTable("tags")
                         ? "SELECT u.name, u.code, u.duress, t.tag, u.rowid FROM users u"
                           " LEFT JOIN tags t ON t.name = u.name ORDER BY u.name"
                         : "SELECT name, code, duress, NULL, rowid FROM users ORDER BY name");
    int rc = st ? SQLITE_ROW : SQLITE_ERROR;
    while (st && (rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        User u;
        u.name = text(st, 0);
        u.code = QByteArray(static_cast<const char *>(sqlite3_column_blob(st.get(), 1)),
                            sqlite3_column_bytes(st.get(), 1));
        u.duress = sqlite3_column_int(st.get(), 2) != 0;
        // A user without a tag comes out of the LEFT JOIN with NULL, which gives an empty tag
        // here.
        u.tag = QByteArray(static_cast<const char *>(sqlite3_column_blob(st.get(), 3)),
                           sqlite3_column_bytes(st.get(), 3));
        // The number is the row's id, capped at 999: row 12 gives 12, row 1200 gives 999. Beyond
        // that, users share a number. The minimum is taken in 64 bits, before the value is
        // narrowed to int.
        u.number = int(std::min<sqlite3_int64>(sqlite3_column_int64(st.get(), 4), 999));
        result.push_back(u);
    }
    if (rc != SQLITE_DONE && error)
        *error = QStringLiteral("%1: %2").arg(file, lastError());
    return result;
}

// Runs work in a transaction and rolls back unless all of it succeeds; the caller holds the mutex.
// work can fail in two ways: with reason set, it is a refusal for people and is reported as it
// stands; without it, SQLite's own error is reported. work may run twice, so it must not change
// anything outside the database that a second run would spoil.
bool PanelStore::writeLocked(const std::function<bool(QString *reason)> &work, QString *error)
{
    if (notOpen(error))
        return false;
    // A full folder gets the reserve once: what was started can end.
    for (bool again = true;; again = false) {
        QString refusal;
        // IMMEDIATE takes the write lock before work reads anything. What work checks, such as a
        // name being free, then still holds when it writes, even with another process using the
        // file.
        bool ok = exec("BEGIN IMMEDIATE", nullptr);
        ok = ok && work(&refusal);
        ok = ok && exec("COMMIT", nullptr);
        if (ok)
            return true;
        // Code and text are taken before ROLLBACK, which would overwrite both.
        const int code = sqlite3_extended_errcode(db);
        const QString reason = lastError();
        exec("ROLLBACK", nullptr);
        // A refusal comes first, since repeating the work would lead to the same answer.
        if (!refusal.isEmpty()) {
            if (error)
                *error = refusal;
            return false;
        }
        // A second pass needs three things: this was the first, the disk was full, and the reserve
        // was there to remove. Any other failure ends here, so the loop runs twice at most.
        if (!(again && (code & 0xff) == SQLITE_FULL && releaseReserve())) {
            if (error)
                *error = QStringLiteral("%1: %2").arg(file, reason);
            return false;
        }
    }
}

bool PanelStore::addUser(const User &user, QString *error)
{
    std::lock_guard<std::mutex> lock(mutex);
    return writeLocked(
        [&](QString *reason) {
            const int named = usersNamedLocked(user.name);
            // Returning with reason still empty makes writeLocked() report the SQLite error and
            // not a refusal.
            if (named < 0)
                return false;
            // Checked by hand for a clear message; the primary key alone would only give a
            // constraint error.
            if (named != 0) {
                *reason = QStringLiteral("user %1 exists").arg(user.name);
                return false;
            }
            Statement st(db, "INSERT INTO users(name, code, duress, added) VALUES(?, ?, ?, ?)");
            if (st) {
                bindText(st, 1, user.name);
                sqlite3_bind_blob(st.get(), 2, user.code.constData(), int(user.code.size()),
                                  SQLITE_TRANSIENT);
                sqlite3_bind_int(st.get(), 3, user.duress ? 1 : 0);
                sqlite3_bind_int64(st.get(), 4, QDateTime::currentMSecsSinceEpoch());
            }
            return step(st);
        },
        error);
}

// Returns -1 when the count cannot be read, so callers must test for that before taking the result
// as a number of users.
int PanelStore::usersNamedLocked(const QString &name) const
{
    Statement st(db, "SELECT count(*) FROM users WHERE name = ?");
    if (!st)
        return -1;
    bindText(st, 1, name);
    return sqlite3_step(st.get()) == SQLITE_ROW ? sqlite3_column_int(st.get(), 0) : -1;
}

// Removes a user and their tag, unless that would leave an armed panel without an ordinary code.
// The check and the deletes share one transaction, so the arming state cannot change between them.
bool PanelStore::removeUser(const QString &name, QString *error)
{
    std::lock_guard<std::mutex> lock(mutex);
    return writeLocked(
        [&](QString *reason) {
            // Whether the user is an ordinary one, how many ordinary ones there are, and the
            // stored arming state (NULL when none).
            Statement st(db, "SELECT (SELECT duress FROM users WHERE name = ?1),"
                             " (SELECT count(*) FROM users WHERE duress = 0),"
                             " (SELECT state FROM arming WHERE id = 0)");
            if (!st)
                return false;
            bindText(st, 1, name);
            if (sqlite3_step(st.get()) != SQLITE_ROW)
                return false;
            // The first subquery gives NULL when no row has the name, which tells an unknown user
            // from one whose duress is 0.
            if (sqlite3_column_type(st.get(), 0) == SQLITE_NULL) {
                *reason = QStringLiteral("no user %1").arg(name);
                return false;
            }
            const bool ordinary = sqlite3_column_int(st.get(), 0) == 0;
            const int ordinaryUsers = sqlite3_column_int(st.get(), 1);
            // No stored state counts as armed, the stricter reading, so the last ordinary user
            // cannot be removed then.
            const QString state = sqlite3_column_type(st.get(), 2) == SQLITE_NULL
                                      ? QStringLiteral("armed_away")
                                      : text(st, 2);
            // Duress users are not counted. With one ordinary and one duress user on an armed
            // panel, the ordinary one is refused and the duress one can go; with two ordinary
            // users, either can go.
            if (ordinary && ordinaryUsers == 1 && state != QLatin1String("disarmed")) {
                *reason = QStringLiteral("%1 is the last user who can disarm, and the panel is "
                                         "armed")
                              .arg(name);
                return false;
            }
            Statement del(db, "DELETE FROM users WHERE name = ?");
            if (del)
                bindText(del, 1, name);
            // Tags are tied to users by name only, with no foreign key. A tag left behind would
            // pass to the next user added under that name.
            Statement tag(db, "DELETE FROM tags WHERE name = ?");
            if (tag)
                bindText(tag, 1, name);
            return step(del) && step(tag);
        },
        error);
}

bool PanelStore::setTag(const QString &name, const QByteArray &tag, QString *error)
{
    std::lock_guard<std::mutex> lock(mutex);
    return writeLocked(
        [&](QString *reason) {
            const int named = usersNamedLocked(name);
            if (named < 0)
                return false;
            if (named == 0) {
                *reason = QStringLiteral("no user %1").arg(name);
                return false;
            }
            // The name is the key in tags, so a user has one tag at most and a new one replaces
            // the old.
            Statement st(db, "INSERT OR REPLACE INTO tags(name, tag, added) VALUES(?, ?, ?)");
            if (st) {
                bindText(st, 1, name);
                sqlite3_bind_blob(st.get(), 2, tag.constData(), int(tag.size()), SQLITE_TRANSIENT);
                sqlite3_bind_int64(st.get(), 3, QDateTime::currentMSecsSinceEpoch());
            }
            return step(st);
        },
        error);
}

bool PanelStore::removeTag(const QString &name, QString *error)
{
    std::lock_guard<std::mutex> lock(mutex);
    return writeLocked(
        [&](QString *reason) {
            Statement st(db, "SELECT (SELECT count(*) FROM users WHERE name = ?1),"
                             " (SELECT count(*) FROM tags WHERE name = ?1)");
            if (!st)
                return false;
            bindText(st, 1, name);
            if (sqlite3_step(st.get()) != SQLITE_ROW)
                return false;
            // An unknown user is reported ahead of an absent tag, as the second message would
            // mislead where the name is mistyped.
            if (sqlite3_column_int(st.get(), 0) == 0 || sqlite3_column_int(st.get(), 1) == 0) {
                *reason = sqlite3_column_int(st.get(), 0) == 0
                              ? QStringLiteral("no user %1").arg(name)
                              : QStringLiteral("%1 has no tag").arg(name);
                return false;
            }
            Statement del(db, "DELETE FROM tags WHERE name = ?");
            if (del)
                bindText(del, 1, name);
            return step(del);
        },
        error);
}

// Returns false both when no state is stored and when reading fails. Only a failure writes to
// error, and out is left as it was in either case.
bool PanelStore::arming(Arming *out, QString *error)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (notOpen(error))
        return false;
    if (!hasTable("arming"))
        return false;
    Statement st(db, "SELECT state, since, user, via FROM arming WHERE id = 0");
    const int rc = st ? sqlite3_step(st.get()) : SQLITE_ERROR;
    if (rc == SQLITE_ROW) {
        out->state = text(st, 0);
        out->sinceMs = sqlite3_column_int64(st.get(), 1);
        out->user = text(st, 2);
        out->via = text(st, 3);
        return true;
    }
    if (rc != SQLITE_DONE && error)
        *error = QStringLiteral("%1: %2").arg(file, lastError());
    return false;
}

std::vector<QString> PanelStore::smsSenders(QString *error)
{
    return numbers("sms_senders", error);
}

bool PanelStore::addSmsSender(const QString &number, int most, QString *error)
{
    return addNumber("sms_senders", number, most, error);
}

bool PanelStore::removeSmsSender(const QString &number, QString *error)
{
    return removeNumber("sms_senders", number, error);
}

std::vector<QString> PanelStore::smsRecipients(QString *error)
{
    return numbers("sms_recipients", error);
}

bool PanelStore::addSmsRecipient(const QString &number, int most, QString *error)
{
    return addNumber("sms_recipients", number, most, error);
}

bool PanelStore::removeSmsRecipient(const QString &number, QString *error)
{
    return removeNumber("sms_recipients", number, error);
}

// The table name is joined into the SQL because SQLite cannot bind identifiers. Pass fixed names
// from this code only, not text that came from outside; the same holds for addNumber() and
// removeNumber().
std::vector<QString> PanelStore::numbers(const char *table, QString *error)
{
    std::vector<QString> result;
    std::lock_guard<std::mutex> lock(mutex);
    if (notOpen(error) || !hasTable(table))
        return result;
    Statement st(db, QByteArray("SELECT number FROM ") + table + " ORDER BY number");
    int rc = st ? SQLITE_ROW : SQLITE_ERROR;
    while (st && (rc = sqlite3_step(st.get())) == SQLITE_ROW)
        result.push_back(text(st, 0));
    if (rc != SQLITE_DONE && error)
        *error = QStringLiteral("%1: %2").arg(file, lastError());
    return result;
}

bool PanelStore::addNumber(const char *table, const QString &number, int most, QString *error)
{
    std::lock_guard<std::mutex> lock(mutex);
    return writeLocked(
        [&](QString *reason) {
            const QByteArray name(table);
            // Left without its closing bracket so that it serves twice. For sms_senders the
            // statement becomes SELECT (SELECT count(*) FROM sms_senders WHERE number = ?),
            // (SELECT count(*) FROM sms_senders).
            const QByteArray count = "(SELECT count(*) FROM " + name;
            Statement st(db, "SELECT " + count + " WHERE number = ?), " + count + ")");
            if (!st)
                return false;
            bindText(st, 1, number);
            if (sqlite3_step(st.get()) != SQLITE_ROW)
                return false;
            // Tested before the limit, so a number already on a full list is reported as a
            // duplicate.
            if (sqlite3_column_int(st.get(), 0) != 0) {
                *reason = QStringLiteral("%1 is on the list already").arg(number);
                return false;
            }
            // most is the size the list may reach: with 5, a fifth number is taken while four are
            // stored, and a sixth is refused.
            if (sqlite3_column_int(st.get(), 1) >= most) {
                *reason = QStringLiteral("the list holds %1 numbers at most").arg(most);
                return false;
            }
            Statement add(db, "INSERT INTO " + name + "(number, added) VALUES(?, ?)");
            if (add) {
                bindText(add, 1, number);
                sqlite3_bind_int64(add.get(), 2, QDateTime::currentMSecsSinceEpoch());
            }
            return step(add);
        },
        error);
}

bool PanelStore::removeNumber(const char *table, const QString &number, QString *error)
{
    std::lock_guard<std::mutex> lock(mutex);
    return writeLocked(
        [&](QString *reason) {
            Statement st(db, QByteArray("DELETE FROM ") + table + " WHERE number = ?");
            if (st)
                bindText(st, 1, number);
            if (!step(st))
                return false;
            // A DELETE that matches nothing still succeeds in SQLite, so the count of changed rows
            // is what shows that the number was not there.
            if (sqlite3_changes(db) == 0) {
                *reason = QStringLiteral("%1 is not on the list").arg(number);
                return false;
            }
            return true;
        },
        error);
}
