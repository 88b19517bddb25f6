// SPDX-License-Identifier: MIT
#include "phonestore.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char Key[] = "phone";

// fsync of a file or folder by name; false with errno's text in *error.
bool syncPath(const QString &path, QString *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    if (!ok)
        *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    return ok;
}

}  // namespace

PhoneStore::PhoneStore()
    : PhoneStore(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                 QLatin1String("/alarmpanel/alarmpanel.conf"))
{ }

PhoneStore::PhoneStore(const QString &fileName) : file(fileName) { }

QString PhoneStore::load() const
{
    if (!QFileInfo::exists(file))
        return QString();
    const QSettings settings(file, QSettings::NativeFormat);
    return settings.value(QLatin1String(Key)).toString();
}

bool PhoneStore::store(const QString &number, QString *error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    {
        QSettings settings(file, QSettings::NativeFormat);
        if (number.isEmpty())
            settings.remove(QLatin1String(Key));
        else
            settings.setValue(QLatin1String(Key), number);
        // Writes a temporary file beside the old one, flushes it to the disk
        // and renames it over the old one.
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            *error = settings.status() == QSettings::AccessError
                         ? QStringLiteral("%1: cannot write").arg(file)
                         : QStringLiteral("%1: bad format").arg(file);
            return false;
        }
    }
    const QString folder = QFileInfo(file).absolutePath();
    if (!QFileInfo::exists(folder))
        return number.isEmpty();  // nothing was ever stored and nothing is to be
    // The rename (or removal) and a folder made for the file are durable only
    // once their folders are flushed too.
    if (QFileInfo::exists(file) && !syncPath(file, error))
        return false;
    return syncPath(folder, error) && syncPath(QFileInfo(folder).absolutePath(), error);
}
