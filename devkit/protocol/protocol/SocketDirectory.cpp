// A directory that another user could write to is never trusted: a socket there could impersonate an interface.
#include "SocketDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvelan::protocol {

QString interfaceSocketDirectory(bool create)
{
#ifdef Q_OS_UNIX
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QString path = !runtime.isEmpty()
        ? QString::fromLocal8Bit(runtime) + QStringLiteral("/orvelan")
        : QDir::tempPath() + QStringLiteral("/orvelan-%1").arg(getuid());
    if (create && !QFileInfo::exists(path)) {
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && !QFileInfo::exists(path))
            return {};
    }
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()
        || (info.st_mode & 0077) != 0)
        return {};
    return path;
#else
    Q_UNUSED(create)
    return QStringLiteral("orvelan");
#endif
}

} // namespace orvelan::protocol
