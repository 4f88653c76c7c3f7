// On POSIX systems with O_NOFOLLOW and O_NONBLOCK; elsewhere (Windows, where neither links nor FIFOs are planted
// in this way) Qt's own files.
#include "NamedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvelan::files {

namespace {

// The result is always false, so a caller can report the reason and leave in one return statement.
// A null error pointer means the caller does not want the text.
bool failWith(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

#ifdef Q_OS_UNIX
// Reads errno, so it has to run before another system call can overwrite the value left by the
// failed one.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}
#endif

} // namespace

// The outcome starts as Failed, so an early return that sets only the problem text reports a
// failure.
ReadResult readRegularFile(const QString& path, qint64 maxBytes)
{
    ReadResult result;
    QFile file;
#ifdef Q_OS_UNIX
    // O_NONBLOCK: opening a FIFO must not wait for a writer; O_NOFOLLOW: a link at the name fails with ELOOP.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        // A missing file is kept apart from a failure so that a caller can treat it as normal.
        // Permission denied, for example, ends up as Failed.
        result.outcome = errno == ENOENT ? ReadResult::Missing : errno == ELOOP ? ReadResult::Refused : ReadResult::Failed;
        result.problem = errno == ELOOP ? QStringLiteral("a symbolic link, which is not followed") : systemError();
        return result;
    }
    struct stat info;
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        result.outcome = ReadResult::Refused;
        result.problem = QStringLiteral("not a regular file");
        return result;
    }
    // A regular file never blocks; the flag goes, so that a slow disk is waited for rather than read short.
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    // Mode 0640 gives true through the group's read bit, 0600 gives false.
    result.othersMayRead = (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        result.problem = file.errorString();
        return result;
    }
#else
    file.setFileName(path);
    if (!QFileInfo(path).exists()) {
        result.outcome = ReadResult::Missing;
        result.problem = QStringLiteral("no such file");
        return result;
    }
    if (QFileInfo(path).isSymLink() || !QFileInfo(path).isFile()) {
        result.outcome = ReadResult::Refused;
        result.problem = QStringLiteral("not a regular file");
        return result;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        result.problem = file.errorString();
        return result;
    }
    result.othersMayRead = (file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)) != 0;
#endif
    // Asks for one byte more than allowed. With maxBytes 100, a file of 100 bytes yields 100 and
    // passes, while one of 5000 yields 101 and is known to be too large without reading the rest.
    result.bytes = file.read(maxBytes + 1);
    // read() returns an empty array for an error and for an empty file alike, so only the error
    // state tells them apart.
    if (file.error() != QFileDevice::NoError) {
        result.bytes.clear();
        result.problem = file.errorString();
        return result;
    }
    if (result.bytes.size() > maxBytes) {
        result.bytes.clear();
        result.outcome = ReadResult::TooLarge;
        result.problem = QStringLiteral("too large: more than %1 bytes").arg(maxBytes);
        return result;
    }
    result.outcome = ReadResult::Read;
    return result;
}

bool replaceFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions, QString* error)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return failWith(error, QStringLiteral("cannot create %1").arg(info.absolutePath()));
#ifdef Q_OS_UNIX
    // lstat() looks at the link itself where stat() would look at its target. If it fails, as for
    // a name not yet in use, the write goes on.
    struct stat existing;
    if (::lstat(QFile::encodeName(path).constData(), &existing) == 0) {
        if (S_ISLNK(existing.st_mode))
            return failWith(error, QStringLiteral("%1 is a symbolic link, which is not followed").arg(path));
        if (!S_ISREG(existing.st_mode))
            return failWith(error, QStringLiteral("%1 is not a regular file").arg(path));
    }
#else
    if (info.isSymLink() || (info.exists() && !info.isFile()))
        return failWith(error, QStringLiteral("%1 is not a regular file").arg(path));
#endif
    // The temporary file shares the target's directory because rename() works only within one file
    // system. For "show" the template is ".show.XXXXXX", whose last six characters are replaced to
    // make a unique name.
    QTemporaryFile file(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    if (!file.open())
        return failWith(error, file.errorString());
    // Set before the bytes go in, not after.
    file.setPermissions(permissions);
    // flush() hands Qt's buffer to the system; the fsync() below can only push out what has got
    // that far.
    bool written = file.write(bytes) == bytes.size() && file.flush();
#ifdef Q_OS_UNIX
    // The data must be on disk before the rename, or a crash could leave the name pointing at a
    // file with missing contents.
    written = written && ::fsync(file.handle()) == 0;
#endif
    if (!written)
        return failWith(error, file.errorString());
#ifdef Q_OS_UNIX
    // rename() replaces the name itself: a link planted there since the check is replaced, not followed.
    if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return failWith(error, systemError());
#else
    // QFile's rename does not overwrite, so an existing file has to be removed first.
    file.close();
    if (!(QFile::exists(path) ? QFile::remove(path) && file.rename(path) : file.rename(path)))
        return failWith(error, file.errorString());
#endif
    // Every failed return above leaves auto-removal on, so the temporary file goes with its
    // object. From here it is the finished file and must outlive it.
    file.setAutoRemove(false);
    return true;
}

} // namespace orvelan::files
